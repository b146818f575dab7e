// The embedded session: the parts of one connection to the file, put together: the SQLite handle,
// the catalog, the translation cache and the interpreter that runs what the caller sends.
#include "common/ado/embedded_provider.h"

#include <sys/stat.h>

#include "engine/catalog.h"
#include "engine/database.h"
#include "engine/functions.h"
#include "engine/interpreter.h"
#include "engine/translation_cache.h"

namespace tarn::ado::embedded {

namespace {

class EmbeddedSession : public Session {
 public:
  EmbeddedSession(const std::string& file, OpenMode mode)
      : database_(file, mode == OpenMode::Create),
        catalog_(registered(database_), file),
        interpreter_(database_, catalog_, cache_),
        file_(file),
        identity_(identityOf(file)) {}

  std::unique_ptr<Results> execute(std::string_view text) override {
    database_.requireOpen();
    database_.settle();
    Database::Deadline deadline(database_);
    return interpreter_.execute(text);
  }
  std::unique_ptr<Results> executeSource(TextSource& source) override {
    database_.requireOpen();
    database_.settle();
    Database::Deadline deadline(database_);
    return interpreter_.execute(source);
  }
  void check(std::string_view text) override {
    database_.requireOpen();
    database_.settle();
    Database::Deadline deadline(database_);
    interpreter_.check(text);
  }
  void beginTransaction() override { interpreter_.beginTransaction(); }
  void commit() override { interpreter_.commit(); }
  void rollback() override { interpreter_.rollback(); }
  void setCommandTimeout(int seconds) override { database_.setTimeout(seconds); }
  void close() override {
    if (!database_.isOpen()) return;
    catalog_.close();
    database_.close();
  }

  bool resetForReuse() override {
    if (!database_.isOpen()) return false;
    // A result still held (reading or read) would share the handle with the next user.
    if (database_.handle().use_count() != 1 || database_.handle()->active != nullptr) return false;
    if (database_.inTransaction()) return false;
    if (!catalog_.temporaryTables().empty() || hasTemporaryObjects()) return false;
    // The file named is still the one open: one put in its place (a new demo catalogue, a
    // restored copy) is opened afresh.
    if (identityOf(file_) != identity_) return false;
    interpreter_.resetSession();
    catalog_.refreshGeneration(true);
    return true;
  }

 private:
  // The engine's functions and collations are there before the catalog is read.
  static Database& registered(Database& database) {
    registerFunctions(database.db());
    return database;
  }

  // The device and inode of a file, or zeros when it is not there.
  static std::pair<dev_t, ino_t> identityOf(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
  }

  bool hasTemporaryObjects() {
    StmtHandle h;
    database_.prepare(h, "SELECT 1 FROM sqlite_temp_master LIMIT 1");
    return database_.rowFound(h.st);
  }

  Database database_;
  Catalog catalog_;
  TranslationCache cache_;
  Interpreter interpreter_;
  std::string file_;
  std::pair<dev_t, ino_t> identity_;
};

}  // namespace

std::unique_ptr<Session> openDatabase(const std::string& file, OpenMode mode) {
  return std::make_unique<EmbeddedSession>(file, mode);
}

}  // namespace tarn::ado::embedded
