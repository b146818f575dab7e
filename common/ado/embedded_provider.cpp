// The embedded session: the parts of one connection to the file, put together: the SQLite handle,
// the catalog, the translation cache and the interpreter that runs what the caller sends.
#include "common/ado/embedded_provider.h"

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
        interpreter_(database_, catalog_, cache_) {}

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
  void beginTransaction() override { interpreter_.beginTransaction(); }
  void commit() override { interpreter_.commit(); }
  void rollback() override { interpreter_.rollback(); }
  void setCommandTimeout(int seconds) override { database_.setTimeout(seconds); }
  void close() override {
    if (!database_.isOpen()) return;
    catalog_.close();
    database_.close();
  }

 private:
  // The engine's functions and collations are there before the catalog is read.
  static Database& registered(Database& database) {
    registerFunctions(database.db());
    return database;
  }

  Database database_;
  Catalog catalog_;
  TranslationCache cache_;
  Interpreter interpreter_;
};

}  // namespace

std::unique_ptr<Session> openDatabase(const std::string& file, OpenMode mode) {
  return std::make_unique<EmbeddedSession>(file, mode);
}

}  // namespace tarn::ado::embedded
