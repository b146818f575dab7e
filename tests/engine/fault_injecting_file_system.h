// A file system for SQLite that fails one chosen operation: the n-th read, write, sync or
// truncate of any file opened through it returns an I/O error, every other one goes to the real
// file system. While alive it is SQLite's default, so every database the engine opens uses it.
// For the engine's fault tests; one at a time, from one thread.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace tarn::ado::embedded::testing {

// Wraps SQLite's default file system by registering a copy of its sqlite3_vfs with xOpen replaced,
// so each file opened through it gets a method table that forwards to the real file. Reads,
// writes, truncates and syncs first pass through one countdown shared by all files; the other
// methods forward directly. The static callbacks find this state through self_, which is why a
// single instance may live at a time. Create it before opening databases and destroy it after they
// are closed, because their files keep pointing at the method table held in this object.
class FaultInjectingFileSystem {
 public:
  FaultInjectingFileSystem() {
    real_ = sqlite3_vfs_find(nullptr);
    // A second instance would find the first as the default and take over self_, so it is refused.
    // The throw comes before self_ is assigned, which leaves the first instance working.
    if (!real_ || self_) throw std::logic_error("no file system to wrap");
    self_ = this;
    // Members not replaced below, such as those that delete files or resolve paths, stay the real
    // functions, and the copied pAppData gives them the data they expect.
    vfs_ = *real_;
    vfs_.zName = "tarn-faults";
    // SQLite allocates this many bytes per open file: our File, then directly behind it the space
    // the real file system needs for its own.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = open;
    vfs_.pNext = nullptr;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FaultInjectingFileSystem() {
    sqlite3_vfs_unregister(&vfs_);
    // Registering a known file system again with 1 makes it the default once more.
    sqlite3_vfs_register(real_, 1);
    self_ = nullptr;
  }
  FaultInjectingFileSystem(const FaultInjectingFileSystem&) = delete;
  FaultInjectingFileSystem& operator=(const FaultInjectingFileSystem&) = delete;

  // The n-th operation from now fails (n >= 1); 0 fails none.
  void failAt(long n) {
    countdown_ = n;
    fired_ = false;
  }
  bool fired() const { return fired_; }

 private:
  // The base must stay the first member: SQLite hands back a sqlite3_file pointer, which is cast
  // to File.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };

  static sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  // True when this operation is the one to fail.
  static bool failsNow() {
    // At zero the countdown is off. After failAt(3) two operations pass (3 to 2, 2 to 1), the
    // third reaches 0 and fails, and later ones pass again.
    if (self_->countdown_ <= 0) return false;
    if (--self_->countdown_ > 0) return false;
    self_->fired_ = true;
    return true;
  }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* outFlags) {
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    // SQLite calls xClose on a file whose pMethods is set, even after a failed open, so it stays
    // null until the real open has succeeded.
    f->base.pMethods = nullptr;
    int rc = self_->real_->xOpen(self_->real_, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK || !f->real->pMethods) return rc;
    // Starting from the real table keeps its iVersion, which tells SQLite which later methods
    // exist; the shared-memory and mapping forwarders are installed just for versions that have
    // them.
    self_->methods_ = *f->real->pMethods;
    self_->methods_.xClose = close;
    self_->methods_.xRead = read;
    self_->methods_.xWrite = write;
    self_->methods_.xTruncate = truncate;
    self_->methods_.xSync = sync;
    self_->methods_.xFileSize = fileSize;
    self_->methods_.xLock = lock;
    self_->methods_.xUnlock = unlock;
    self_->methods_.xCheckReservedLock = checkReservedLock;
    self_->methods_.xFileControl = fileControl;
    self_->methods_.xSectorSize = sectorSize;
    self_->methods_.xDeviceCharacteristics = deviceCharacteristics;
    if (self_->methods_.iVersion >= 2) {
      self_->methods_.xShmMap = shmMap;
      self_->methods_.xShmLock = shmLock;
      self_->methods_.xShmBarrier = shmBarrier;
      self_->methods_.xShmUnmap = shmUnmap;
    }
    if (self_->methods_.iVersion >= 3) {
      self_->methods_.xFetch = fetch;
      self_->methods_.xUnfetch = unfetch;
    }
    f->base.pMethods = &self_->methods_;
    return SQLITE_OK;
  }

  static int close(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
  static int read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
    if (failsNow()) return SQLITE_IOERR_READ;
    return realOf(f)->pMethods->xRead(realOf(f), buf, n, at);
  }
  static int write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
    // The real file is not touched when the fault fires, so a failed write leaves no partial data
    // behind.
    if (failsNow()) return SQLITE_IOERR_WRITE;
    return realOf(f)->pMethods->xWrite(realOf(f), buf, n, at);
  }
  static int truncate(sqlite3_file* f, sqlite3_int64 size) {
    if (failsNow()) return SQLITE_IOERR_TRUNCATE;
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
  }
  static int sync(sqlite3_file* f, int flags) {
    if (failsNow()) return SQLITE_IOERR_FSYNC;
    return realOf(f)->pMethods->xSync(realOf(f), flags);
  }
  static int fileSize(sqlite3_file* f, sqlite3_int64* size) {
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
  }
  static int lock(sqlite3_file* f, int level) {
    return realOf(f)->pMethods->xLock(realOf(f), level);
  }
  static int unlock(sqlite3_file* f, int level) {
    return realOf(f)->pMethods->xUnlock(realOf(f), level);
  }
  static int checkReservedLock(sqlite3_file* f, int* out) {
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
  }
  static int fileControl(sqlite3_file* f, int op, void* arg) {
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
  }
  static int sectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
  static int deviceCharacteristics(sqlite3_file* f) {
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
  }
  static int shmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
  }
  static int shmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
  }
  static void shmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
  static int shmUnmap(sqlite3_file* f, int deleteFlag) {
    return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
  }
  static int fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
    return realOf(f)->pMethods->xFetch(realOf(f), at, n, out);
  }
  static int unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
    return realOf(f)->pMethods->xUnfetch(realOf(f), at, p);
  }

  static inline FaultInjectingFileSystem* self_ = nullptr;
  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  long countdown_ = 0;
  bool fired_ = false;
};

}  // namespace tarn::ado::embedded::testing
