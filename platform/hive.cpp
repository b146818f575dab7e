#include "platform/hive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "common/runtime/conversions.h"

namespace tarn::platform {

namespace {

bool hasWriteRights(std::uint32_t access) {
  return (access & key_access::kWriteRights) != 0;
}

// Creates every missing folder of `folder` (mode 0755); false when one cannot be made.
bool makeFolders(const std::string& folder) {
  if (folder.empty()) return true;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    const std::string part = folder.substr(0, pos);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ---- the SQLite file ------------------------------------------------------------------------

// Keys form a tree below the root row (id 0); a value belongs to one key. Names keep the case
// they were created with and compare without regard to it (NOCASE folds ASCII letters).
// A key's id is never given out again once the key is deleted (AUTOINCREMENT): a handle still
// open on the deleted key would otherwise read and write the values of a key made after it.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS hive_keys ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES hive_keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " UNIQUE (parent, name));"
    "INSERT OR IGNORE INTO hive_keys (id, parent, name) VALUES (0, NULL, '');"
    "CREATE TABLE IF NOT EXISTS hive_values ("
    " key INTEGER NOT NULL REFERENCES hive_keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " kind INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY (key, name)) WITHOUT ROWID;";

// Long enough that many writers queued behind one another all get their turn.
constexpr int kBusyTimeoutMs = 30000;

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bindBlob(int index, const std::uint8_t* data, std::uint32_t size) {
    // A zero-length blob rather than NULL: the empty text is a value of size 0.
    static const std::uint8_t none = 0;
    sqlite3_bind_blob(stmt_, index, size ? data : &none, static_cast<int>(size), SQLITE_TRANSIENT);
  }
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::int64_t int64(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  std::vector<std::uint8_t> blob(int column) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteHive final : public Hive {
 public:
  SqliteHive(std::string path, bool createIfMissing)
      : path_(std::move(path)), createIfMissing_(createIfMissing) {}
  ~SqliteHive() override { closeDb(); }

  HiveStatus openKey(std::string_view path, std::uint32_t access, HiveKey* key) override {
    *key = 0;
    std::vector<std::string> parts;
    if (!splitKeyPath(path, &parts)) return HiveStatus::InvalidParameter;
    std::lock_guard lock(mutex_);
    const bool write = hasWriteRights(access);
    if (HiveStatus s = ensureOpen(write); s != HiveStatus::Success) return s;
    std::int64_t id = 0;
    if (HiveStatus s = resolve(parts, &id); s != HiveStatus::Success) return s;
    const HiveKey handle = nextHandle_++;
    handles_[handle] = Handle{id, access, generation_};
    *key = handle;
    return HiveStatus::Success;
  }

  HiveStatus queryValue(HiveKey key, std::string_view name, ValueKind* kind, std::uint8_t* data,
                        std::uint32_t* size) override {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(key);
    if (it == handles_.end()) return HiveStatus::InvalidHandle;
    if ((it->second.access & key_access::kQueryValue) == 0) return HiveStatus::AccessDenied;
    if (!db_ || it->second.generation != generation_) return HiveStatus::KeyDeleted;
    Statement q(db_, "SELECT kind, data FROM hive_values WHERE key = ?1 AND name = ?2");
    if (!q.ok()) return HiveStatus::HiveFailure;
    q.bind(1, it->second.keyId);
    q.bind(2, name);
    const int rc = q.step();
    if (rc == SQLITE_DONE) return HiveStatus::NotFound;
    if (rc != SQLITE_ROW) return HiveStatus::HiveFailure;
    const auto storedKind = static_cast<ValueKind>(q.int64(0));
    const std::vector<std::uint8_t> bytes = q.blob(1);
    return copyValueOut(storedKind, bytes, kind, data, size);
  }

  HiveStatus setValue(HiveKey key, std::string_view name, ValueKind kind, const std::uint8_t* data,
                      std::uint32_t size) override {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(key);
    if (it == handles_.end()) return HiveStatus::InvalidHandle;
    if ((it->second.access & key_access::kSetValue) == 0) return HiveStatus::AccessDenied;
    if (!db_ || it->second.generation != generation_) return HiveStatus::KeyDeleted;
    if (readOnlyDb_) return HiveStatus::AccessDenied;
    if (size != 0 && data == nullptr) return HiveStatus::InvalidParameter;
    const std::int64_t keyId = it->second.keyId;
    return writeTransaction([&]() -> HiveStatus {
      if (!keyExists(keyId)) return HiveStatus::KeyDeleted;
      Statement s(
          db_,
          "INSERT INTO hive_values (key, name, kind, data) VALUES (?1, ?2, ?3, ?4) "
          "ON CONFLICT (key, name) DO UPDATE SET kind = excluded.kind, data = excluded.data");
      if (!s.ok()) return HiveStatus::HiveFailure;
      s.bind(1, keyId);
      s.bind(2, name);
      s.bind(3, static_cast<std::int64_t>(kind));
      s.bindBlob(4, data, size);
      return s.step() == SQLITE_DONE ? HiveStatus::Success : HiveStatus::HiveFailure;
    });
  }

  HiveStatus closeKey(HiveKey key) override {
    std::lock_guard lock(mutex_);
    return handles_.erase(key) ? HiveStatus::Success : HiveStatus::InvalidHandle;
  }

  HiveStatus createKey(std::string_view path) override {
    std::vector<std::string> parts;
    if (!splitKeyPath(path, &parts)) return HiveStatus::InvalidParameter;
    std::lock_guard lock(mutex_);
    if (HiveStatus s = ensureOpen(true); s != HiveStatus::Success) return s;
    return writeTransaction([&]() -> HiveStatus {
      std::int64_t id = 0;
      for (const std::string& part : parts) {
        std::int64_t child = 0;
        HiveStatus s = findChild(id, part, &child);
        if (s == HiveStatus::NotFound) {
          Statement ins(db_, "INSERT INTO hive_keys (parent, name) VALUES (?1, ?2)");
          if (!ins.ok()) return HiveStatus::HiveFailure;
          ins.bind(1, id);
          ins.bind(2, part);
          if (ins.step() != SQLITE_DONE) return HiveStatus::HiveFailure;
          child = sqlite3_last_insert_rowid(db_);
        } else if (s != HiveStatus::Success) {
          return s;
        }
        id = child;
      }
      return HiveStatus::Success;
    });
  }

  HiveStatus deleteKey(std::string_view path) override {
    std::vector<std::string> parts;
    if (!splitKeyPath(path, &parts)) return HiveStatus::InvalidParameter;
    if (parts.empty()) return HiveStatus::AccessDenied;
    std::lock_guard lock(mutex_);
    if (HiveStatus s = ensureOpen(true); s != HiveStatus::Success) return s;
    return writeTransaction([&]() -> HiveStatus {
      std::int64_t id = 0;
      if (HiveStatus s = resolve(parts, &id); s != HiveStatus::Success) return s;
      Statement del(db_, "DELETE FROM hive_keys WHERE id = ?1");
      if (!del.ok()) return HiveStatus::HiveFailure;
      del.bind(1, id);
      return del.step() == SQLITE_DONE ? HiveStatus::Success : HiveStatus::HiveFailure;
    });
  }

  HiveStatus deleteValue(std::string_view path, std::string_view name) override {
    std::vector<std::string> parts;
    if (!splitKeyPath(path, &parts)) return HiveStatus::InvalidParameter;
    std::lock_guard lock(mutex_);
    if (HiveStatus s = ensureOpen(true); s != HiveStatus::Success) return s;
    return writeTransaction([&]() -> HiveStatus {
      std::int64_t id = 0;
      if (HiveStatus s = resolve(parts, &id); s != HiveStatus::Success) return s;
      Statement del(db_, "DELETE FROM hive_values WHERE key = ?1 AND name = ?2");
      if (!del.ok()) return HiveStatus::HiveFailure;
      del.bind(1, id);
      del.bind(2, name);
      if (del.step() != SQLITE_DONE) return HiveStatus::HiveFailure;
      return sqlite3_changes(db_) > 0 ? HiveStatus::Success : HiveStatus::NotFound;
    });
  }

  HiveStatus listValues(std::string_view path, std::vector<HiveValue>* values) override {
    values->clear();
    std::vector<std::string> parts;
    if (!splitKeyPath(path, &parts)) return HiveStatus::InvalidParameter;
    std::lock_guard lock(mutex_);
    if (HiveStatus s = ensureOpen(false); s != HiveStatus::Success) return s;
    std::int64_t id = 0;
    if (HiveStatus s = resolve(parts, &id); s != HiveStatus::Success) return s;
    Statement q(db_, "SELECT name, kind, data FROM hive_values WHERE key = ?1 ORDER BY name");
    if (!q.ok()) return HiveStatus::HiveFailure;
    q.bind(1, id);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      values->push_back(HiveValue{q.text(0), static_cast<ValueKind>(q.int64(1)), q.blob(2)});
    }
    return rc == SQLITE_DONE ? HiveStatus::Success : HiveStatus::HiveFailure;
  }

  HiveStatus listSubKeys(std::string_view path, std::vector<std::string>* names) override {
    names->clear();
    std::vector<std::string> parts;
    if (!splitKeyPath(path, &parts)) return HiveStatus::InvalidParameter;
    std::lock_guard lock(mutex_);
    if (HiveStatus s = ensureOpen(false); s != HiveStatus::Success) return s;
    std::int64_t id = 0;
    if (HiveStatus s = resolve(parts, &id); s != HiveStatus::Success) return s;
    Statement q(db_, "SELECT name FROM hive_keys WHERE parent = ?1 ORDER BY name");
    if (!q.ok()) return HiveStatus::HiveFailure;
    q.bind(1, id);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) names->push_back(q.text(0));
    return rc == SQLITE_DONE ? HiveStatus::Success : HiveStatus::HiveFailure;
  }

 private:
  struct Handle {
    std::int64_t keyId = 0;
    std::uint32_t access = 0;
    std::uint64_t generation = 0;
  };

  // The effective user's right to change the file, asked of the system each time so that a
  // change of the file's permissions applies to the next open.
  bool mayWriteFile() const { return ::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) == 0; }

  // Handles opened on a connection that is closed now name keys of a file no longer in use;
  // the generation makes them fail rather than reach a key of the same number in the new one.
  void closeDb() {
    if (db_) {
      sqlite3_close_v2(db_);
      ++generation_;
    }
    db_ = nullptr;
  }

  HiveStatus ensureOpen(bool write) {
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (!exists) {
      // The file was removed (or never there): a connection to what was unlinked would swallow
      // every later write, so it is dropped.
      closeDb();
      if (!createIfMissing_) return HiveStatus::NotFound;
      if (!makeFolders(folderOf(path_))) return HiveStatus::HiveFailure;
    } else {
      // Replaced by another file (a restore, say): the open connection is to the old one.
      if (db_ && (st.st_dev != openDevice_ || st.st_ino != openInode_)) closeDb();
      if (write && !mayWriteFile()) return HiveStatus::AccessDenied;
      if (db_ && (!write || !readOnlyDb_)) return HiveStatus::Success;
    }
    const bool readWrite = !exists || mayWriteFile();
    closeDb();
    const int flags = readWrite ? (SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE))
                                : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path_.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
      closeDb();
      return HiveStatus::HiveFailure;
    }
    readOnlyDb_ = !readWrite;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    if (readWrite) {
      // A rollback journal rather than a write-ahead log: a user who may only read the file
      // (the web server's account, typically) can still open it, which a write-ahead log's
      // shared-memory file would refuse. Writers queue on the file lock (IMMEDIATE transactions,
      // busy timeout), so none of them is lost; FULL makes every commit durable.
      sqlite3_exec(db_, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
      sqlite3_exec(db_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
      const HiveStatus s = writeTransaction([&]() -> HiveStatus {
        return sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK
                   ? HiveStatus::Success
                   : HiveStatus::HiveFailure;
      });
      if (s != HiveStatus::Success) {
        closeDb();
        return s;
      }
      if (!exists) ::chmod(path_.c_str(), 0644);
    }
    struct stat opened {};
    if (::stat(path_.c_str(), &opened) == 0) {
      openDevice_ = opened.st_dev;
      openInode_ = opened.st_ino;
    }
    return HiveStatus::Success;
  }

  // Runs `body` inside an IMMEDIATE transaction (the write lock is taken at the start, so two
  // writers queue instead of failing on upgrade); commits on Success, rolls back otherwise.
  template <class Body>
  HiveStatus writeTransaction(Body body) {
    if (readOnlyDb_) return HiveStatus::AccessDenied;
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return HiveStatus::HiveFailure;
    }
    const HiveStatus s = body();
    if (s == HiveStatus::Success &&
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
      return HiveStatus::Success;
    }
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return s == HiveStatus::Success ? HiveStatus::HiveFailure : s;
  }

  HiveStatus findChild(std::int64_t parent, const std::string& name, std::int64_t* child) {
    Statement q(db_, "SELECT id FROM hive_keys WHERE parent = ?1 AND name = ?2");
    if (!q.ok()) return HiveStatus::HiveFailure;
    q.bind(1, parent);
    q.bind(2, name);
    const int rc = q.step();
    if (rc == SQLITE_ROW) {
      *child = q.int64(0);
      return HiveStatus::Success;
    }
    return rc == SQLITE_DONE ? HiveStatus::NotFound : HiveStatus::HiveFailure;
  }

  HiveStatus resolve(const std::vector<std::string>& parts, std::int64_t* id) {
    std::int64_t current = 0;
    for (const std::string& part : parts) {
      if (HiveStatus s = findChild(current, part, &current); s != HiveStatus::Success) return s;
    }
    *id = current;
    return HiveStatus::Success;
  }

  bool keyExists(std::int64_t id) {
    Statement q(db_, "SELECT 1 FROM hive_keys WHERE id = ?1");
    if (!q.ok()) return false;
    q.bind(1, id);
    return q.step() == SQLITE_ROW;
  }

  const std::string path_;
  const bool createIfMissing_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  bool readOnlyDb_ = false;
  dev_t openDevice_ = 0;
  ino_t openInode_ = 0;
  std::uint64_t generation_ = 0;
  std::map<HiveKey, Handle> handles_;
  HiveKey nextHandle_ = 1;
};

// ---- the process's hive ---------------------------------------------------------------------

// The hive files the process has opened, one per path, shared by every copy of this code.
class HiveFiles {
 public:
  std::shared_ptr<Hive> open(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto& hive = byPath_[path];
    if (!hive) hive = openSqliteHive(path, false);
    return hive;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Hive>> byPath_;
};

struct HiveFilesDefault {
  using Service = HiveFiles;
  static constexpr const char* kName = "hive files";
  static std::shared_ptr<HiveFiles> makeDefault() { return std::make_shared<HiveFiles>(); }
};

}  // namespace

std::string valueKindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::None:
      return "REG_NONE";
    case ValueKind::Sz:
      return "REG_SZ";
    case ValueKind::ExpandSz:
      return "REG_EXPAND_SZ";
    case ValueKind::Binary:
      return "REG_BINARY";
    case ValueKind::Dword:
      return "REG_DWORD";
    case ValueKind::MultiSz:
      return "REG_MULTI_SZ";
    case ValueKind::Qword:
      return "REG_QWORD";
  }
  return "REG_UNKNOWN(" + std::to_string(static_cast<std::uint32_t>(kind)) + ")";
}

bool splitKeyPath(std::string_view path, std::vector<std::string>* components) {
  components->clear();
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) {
      components->clear();
      return false;
    }
    components->emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

std::string hivePath() {
  const char* env = std::getenv("TARN_HIVE");
  return env && *env ? std::string(env) : std::string(kDefaultHivePath);
}

std::shared_ptr<Hive> openSqliteHive(const std::string& path, bool createIfMissing) {
  return std::make_shared<SqliteHive>(path, createIfMissing);
}

std::string textValue(Hive& hive, HiveKey key, std::string_view name) {
  ValueKind kind = ValueKind::None;
  std::uint32_t size = 0;
  if (hive.queryValue(key, name, &kind, nullptr, &size) != HiveStatus::Success) return {};
  if ((kind != ValueKind::Sz && kind != ValueKind::ExpandSz) || size == 0) return {};
  std::string text(size, '\0');
  if (hive.queryValue(key, name, &kind, reinterpret_cast<std::uint8_t*>(text.data()), &size) !=
      HiveStatus::Success)
    return {};
  text.resize(size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

HiveStatus copyValueOut(ValueKind storedKind, const std::vector<std::uint8_t>& bytes,
                        ValueKind* kind, std::uint8_t* data, std::uint32_t* size) {
  if (kind) *kind = storedKind;
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (data == nullptr) {
    if (size) *size = length;
    return HiveStatus::Success;
  }
  if (size == nullptr) return HiveStatus::InvalidParameter;
  if (*size < length) {
    *size = length;
    return HiveStatus::MoreData;
  }
  std::copy(bytes.begin(), bytes.end(), data);
  *size = length;
  return HiveStatus::Success;
}

std::shared_ptr<Hive> defaultHive() {
  if (auto installed = runtime::ProcessDefault<HiveDefault>::current()) return installed;
  return runtime::ProcessDefault<HiveFilesDefault>::current()->open(hivePath());
}

}  // namespace tarn::platform
