// The machine-wide settings hive: keys below the local-machine root holding typed values, kept in
// one SQLite file so that every process of the machine sees the same settings. The components read
// and write single values through it; tarn-reg administers keys and values.
// A Hive may be shared between threads (calls are serialised inside); key handles belong to the
// Hive that gave them and stay valid until closed or until the Hive is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/process_default.h"

namespace tarn::platform {

// The kinds of value, numbered as the registry numbers them.
enum class ValueKind : std::uint32_t {
  None = 0,
  Sz = 1,        // text, stored as its bytes without a terminator
  ExpandSz = 2,  // text with %NAME% references (stored, never expanded here)
  Binary = 3,    // raw bytes
  Dword = 4,     // 32-bit number, four little-endian bytes
  MultiSz = 7,
  Qword = 11,
};

// The registry name of a kind ("REG_SZ", "REG_DWORD", ...); "REG_UNKNOWN(n)" for any other number.
std::string valueKindName(ValueKind kind);

// Access rights of a key handle.
namespace key_access {
inline constexpr std::uint32_t kQueryValue = 0x0001;
inline constexpr std::uint32_t kSetValue = 0x0002;
inline constexpr std::uint32_t kCreateSubKey = 0x0004;
inline constexpr std::uint32_t kEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kNotify = 0x0010;
inline constexpr std::uint32_t kCreateLink = 0x0020;
// 0x3F: every right above. The components open keys with it for reading and for writing.
inline constexpr std::uint32_t kAllValueRights = 0x003F;
// The rights that change the hive: a handle asking for any of them needs write access to the file.
inline constexpr std::uint32_t kWriteRights = kSetValue | kCreateSubKey | kCreateLink;
}  // namespace key_access

// Outcome of a hive call, numbered as the registry's status codes (0 is success).
enum class HiveStatus : std::int32_t {
  Success = 0,
  NotFound = 2,           // no such key or value (or no hive file at all)
  AccessDenied = 5,       // the handle lacks the right, or the caller may not write the hive file
  InvalidHandle = 6,      // 0, closed, or never given out
  InvalidParameter = 87,  // a malformed key path
  MoreData = 234,         // the buffer is smaller than the value
  HiveFailure = 1016,     // the hive file could not be read or written
  KeyDeleted = 1018,      // the key was deleted after it was opened
};

// A key handle; 0 is no key.
using HiveKey = std::uint64_t;

struct HiveValue {
  std::string name;
  ValueKind kind = ValueKind::None;
  std::vector<std::uint8_t> data;
};

// Key paths are the registry's: components separated by '\', compared without regard to case (ASCII
// letters); leading and trailing separators are ignored, an empty component is malformed. The empty
// path is the root itself. Value names compare without regard to case; "" is the key's default
// value.
class Hive {
 public:
  virtual ~Hive() = default;

  // ---- what the components use ------------------------------------------------------------
  // Opens an existing key with the rights `access`; *key is 0 unless Success.
  virtual HiveStatus openKey(std::string_view path, std::uint32_t access, HiveKey* key) = 0;
  // With data == nullptr: *kind and *size receive the value's kind and size in bytes. With a
  // buffer: *size holds its capacity on entry; the data is copied and *size receives its length,
  // or MoreData (nothing copied, *size the length needed) when the buffer is too small.
  // Needs kQueryValue on the handle.
  virtual HiveStatus queryValue(HiveKey key, std::string_view name, ValueKind* kind,
                                std::uint8_t* data, std::uint32_t* size) = 0;
  // Creates or replaces the value; needs kSetValue on the handle. One write is atomic and durable
  // when Success returns; concurrent writers in other processes lose nothing.
  virtual HiveStatus setValue(HiveKey key, std::string_view name, ValueKind kind,
                              const std::uint8_t* data, std::uint32_t size) = 0;
  virtual HiveStatus closeKey(HiveKey key) = 0;

  // ---- administration (tarn-reg) ------------------------------------------------------------
  // Creates the key and any missing parents; Success when it exists already.
  virtual HiveStatus createKey(std::string_view path) = 0;
  // Deletes the key with every key and value below it. The root cannot be deleted.
  virtual HiveStatus deleteKey(std::string_view path) = 0;
  virtual HiveStatus deleteValue(std::string_view path, std::string_view name) = 0;
  // The key's values in name order (without regard to case), and the names of its direct sub-keys.
  virtual HiveStatus listValues(std::string_view path, std::vector<HiveValue>* values) = 0;
  virtual HiveStatus listSubKeys(std::string_view path, std::vector<std::string>* names) = 0;
};

// The text of the REG_SZ or REG_EXPAND_SZ value `name` of an open key (needs kQueryValue), without
// the terminators another writer may have stored; empty when it is missing or not text.
std::string textValue(Hive& hive, HiveKey key, std::string_view name);

// Splits a key path into its components; false when it is malformed (an empty component).
bool splitKeyPath(std::string_view path, std::vector<std::string>* components);

// Where the machine's hive lives: TARN_HIVE when set and not empty, else kDefaultHivePath.
inline constexpr const char* kDefaultHivePath = "/var/lib/tarn/hive.db";
std::string hivePath();

// The hive in the SQLite file `path`. The file is opened on first use, and again when it has been
// removed or replaced since (an administrator may create or restore it while the web server
// runs; handles opened on the old file then fail). Unless `createIfMissing`, a missing file is
// reported as NotFound and never created; with it, the file (and its folders) is created on first
// use with permissions 0644. Write rights on a key need write access to the file for the effective
// user, checked on every open so a change of the file's permissions applies at once; a user who
// may only read the file can only read. Writers also need write access to the file's folder,
// where the commit journal is kept beside the file.
std::shared_ptr<Hive> openSqliteHive(const std::string& path, bool createIfMissing = false);

// What queryValue does with a stored value, for every Hive: its kind and size go to *kind and
// *size, its bytes to `data` when a buffer is given and large enough (MoreData when it is not).
HiveStatus copyValueOut(ValueKind storedKind, const std::vector<std::uint8_t>& bytes,
                        ValueKind* kind, std::uint8_t* data, std::uint32_t* size);

// Forwards every call; a test overrides the calls it wants to fail.
class HiveWrapper : public Hive {
 public:
  explicit HiveWrapper(std::shared_ptr<Hive> target) : target_(std::move(target)) {}
  HiveStatus openKey(std::string_view path, std::uint32_t access, HiveKey* key) override {
    return target_->openKey(path, access, key);
  }
  HiveStatus queryValue(HiveKey key, std::string_view name, ValueKind* kind, std::uint8_t* data,
                        std::uint32_t* size) override {
    return target_->queryValue(key, name, kind, data, size);
  }
  HiveStatus setValue(HiveKey key, std::string_view name, ValueKind kind, const std::uint8_t* data,
                      std::uint32_t size) override {
    return target_->setValue(key, name, kind, data, size);
  }
  HiveStatus closeKey(HiveKey key) override { return target_->closeKey(key); }
  HiveStatus createKey(std::string_view path) override { return target_->createKey(path); }
  HiveStatus deleteKey(std::string_view path) override { return target_->deleteKey(path); }
  HiveStatus deleteValue(std::string_view path, std::string_view name) override {
    return target_->deleteValue(path, name);
  }
  HiveStatus listValues(std::string_view path, std::vector<HiveValue>* values) override {
    return target_->listValues(path, values);
  }
  HiveStatus listSubKeys(std::string_view path, std::vector<std::string>* names) override {
    return target_->listSubKeys(path, names);
  }

 private:
  std::shared_ptr<Hive> target_;
};

// The process's hive: the file hivePath() names (opened once per distinct path, never created by
// this call), unless a ScopedHive is active.
std::shared_ptr<Hive> defaultHive();

// A hive installed for the process; without one, defaultHive() follows hivePath().
struct HiveDefault {
  using Service = Hive;
  static constexpr const char* kName = "hive";
};

// Installs a hive as the process's hive for the lifetime of this object, then restores the
// previous one. Scopes nest; meant for tests.
using ScopedHive = runtime::ProcessDefault<HiveDefault>::Scoped;

// Closes a key handle when it goes out of scope.
class KeyCloser {
 public:
  KeyCloser(Hive& hive, HiveKey key) : hive_(hive), key_(key) {}
  ~KeyCloser() {
    if (key_ != 0) hive_.closeKey(key_);
  }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  Hive& hive_;
  HiveKey key_;
};

}  // namespace tarn::platform
