#include "common/com/object.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"

namespace tarn::com {

using runtime::RuntimeError;
using runtime::toLowerAscii;
namespace err = runtime::err;

namespace {

// A library name becomes part of a file name and of a symbol name, so only the characters an
// identifier may hold are accepted: nothing in a page's identifier can reach another folder.
bool isIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

thread_local std::string lastFailure;

// Raises 429; `why` is kept for the administrator (creationFailureReason), never shown to a page.
[[noreturn]] void cantCreate(std::string why) {
  lastFailure = std::move(why);
  runtime::raise(err::kCantCreateObject);
}

std::string programFolder() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return ".";
  buffer.resize(static_cast<std::size_t>(n));
  const auto slash = buffer.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : buffer.substr(0, slash);
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The loader keeps the name a library was opened by, and a library finds its own folder (for its
// log) from that name: a relative one would point elsewhere once the process changes folder.
std::string absolutePath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace

// ---- MemberTable ----------------------------------------------------------------------------

MemberTable::MemberTable(std::vector<Member> members) : members_(std::move(members)) {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (!index_.emplace(toLowerAscii(members_[i].name), i).second)
      throw std::logic_error("member defined twice: " + members_[i].name);
  }
}

const Member* MemberTable::find(std::string_view name) const {
  const auto it = index_.find(toLowerAscii(name));
  return it == index_.end() ? nullptr : &members_[it->second];
}

// ---- Object -----------------------------------------------------------------------------------

Variant Object::invoke(std::string_view name, CallKind kind, std::span<Variant> args) {
  const Member* member = memberTable().find(name);
  if (member == nullptr) runtime::raise(err::kNotSupported);
  const auto argc = static_cast<int>(args.size());

  auto callMethod = [&]() -> Variant {
    if (argc < member->minArgs || argc > member->maxArgs) runtime::raise(err::kWrongArgs);
    return member->method(*this, args);
  };

  switch (kind) {
    case CallKind::Method:
    case CallKind::PropertyGet:
      // A page reads a function's result and calls a property alike, so either form reaches
      // either kind of member; a property takes no arguments.
      if (member->method) return callMethod();
      if (member->get) {
        if (argc != 0) runtime::raise(err::kWrongArgs);
        return member->get(*this);
      }
      runtime::raise(err::kNotSupported);
    case CallKind::PropertyLet:
      if (!member->let) runtime::raise(err::kNotSupported);
      if (argc != 1) runtime::raise(err::kWrongArgs);
      member->let(*this, args[0]);
      return Variant();
  }
  runtime::raise(err::kNotSupported);
}

Variant Object::call(std::string_view name, std::vector<Variant> args) {
  return invoke(name, CallKind::Method, args);
}

Variant Object::get(std::string_view name) {
  return invoke(name, CallKind::PropertyGet, {});
}

void Object::let(std::string_view name, const Variant& value) {
  Variant arg = value;
  invoke(name, CallKind::PropertyLet, std::span<Variant>(&arg, 1));
}

Variant invoke(const Variant& target, std::string_view name, CallKind kind,
               std::span<Variant> args) {
  const auto* object = target.getIf<runtime::ObjectRef>();
  if (object == nullptr || *object == nullptr) runtime::raise(err::kObjectRequired);
  // Keep the object alive for the call even if the call releases the caller's reference.
  const runtime::ObjectRef keep = *object;
  return keep->invoke(name, kind, args);
}

// ---- ClassRegistry ----------------------------------------------------------------------------

struct ClassRegistry::Impl {
  mutable std::mutex mutex;                          // guards classes
  std::unordered_map<std::string, Factory> classes;  // lower-case progId -> factory
  // Serializes loading; recursive because a registration function may itself register classes
  // of a library it depends on. Loaded libraries stay loaded: their factories live in them.
  std::recursive_mutex loading;
  std::unordered_map<std::string, void*> libraries;  // lower-case library name -> handle

  Factory find(std::string_view progId) const {
    std::lock_guard lock(mutex);
    const auto it = classes.find(toLowerAscii(progId));
    return it == classes.end() ? Factory() : it->second;
  }
};

ClassRegistry::ClassRegistry() : impl_(std::make_shared<Impl>()) {}

std::shared_ptr<ClassRegistry::Impl> ClassRegistry::impl() const {
  return impl_;
}

ClassRegistry& ClassRegistry::instance() {
  static ClassRegistry registry;
  return registry;
}

void ClassRegistry::registerClass(std::string progId, Factory factory) {
  if (!factory) throw std::invalid_argument("registerClass without a factory: " + progId);
  std::lock_guard lock(impl_->mutex);
  impl_->classes[toLowerAscii(progId)] = std::move(factory);
}

bool ClassRegistry::isRegistered(std::string_view progId) const {
  return static_cast<bool>(impl_->find(progId));
}

std::string ClassRegistry::componentFolder() {
  if (const char* path = std::getenv("TARN_COMPONENT_PATH"); path != nullptr && *path != '\0')
    return path;
  return programFolder() + "/../lib";
}

namespace {

using RegisterFn = void (*)(ClassRegistry&);

// The file of library `name` in `folder`: lib<name>.so, or, since identifiers do not tell case
// apart, the one file whose name matches it without regard to case. Empty when there is none.
std::string findLibraryFile(const std::string& folder, const std::string& name,
                            std::string* spelledName) {
  const std::string wanted = "lib" + name + ".so";
  if (isRegularFile(folder + "/" + wanted)) {
    *spelledName = name;
    return absolutePath(folder + "/" + wanted);
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    if (runtime::equalsNoCase(file, wanted) && isRegularFile(folder + "/" + file)) {
      found = absolutePath(folder + "/" + file);
      *spelledName = file.substr(3, file.size() - 6);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::shared_ptr<Object> ClassRegistry::create(std::string_view progId) {
  lastFailure.clear();
  Factory factory = impl_->find(progId);
  if (!factory) {
    const auto point = progId.find('.');
    if (point == std::string_view::npos)
      cantCreate("\"" + std::string(progId) + "\" is not of the form Library.Class");
    const std::string library(progId.substr(0, point));
    if (!isIdentifier(library) || !isIdentifier(progId.substr(point + 1)))
      cantCreate("\"" + std::string(progId) + "\" is not of the form Library.Class");

    {
      std::lock_guard lock(impl_->loading);
      factory = impl_->find(progId);
      if (!factory && impl_->libraries.find(toLowerAscii(library)) == impl_->libraries.end()) {
        // A library linked into the program registers through the same function; look there
        // before loading a second copy from the component folder.
        std::string symbol = "tarn_register_" + library;
        void* handle = nullptr;
        auto fn = reinterpret_cast<RegisterFn>(::dlsym(RTLD_DEFAULT, symbol.c_str()));
        if (fn == nullptr) {
          std::string spelled;
          const std::string file = findLibraryFile(componentFolder(), library, &spelled);
          if (file.empty()) cantCreate("no lib" + library + ".so in " + componentFolder());
          handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
          if (handle == nullptr) {
            const char* error = ::dlerror();
            cantCreate(error ? error : "cannot load " + file);
          }
          symbol = "tarn_register_" + spelled;
          fn = reinterpret_cast<RegisterFn>(::dlsym(handle, symbol.c_str()));
          if (fn == nullptr) {
            ::dlclose(handle);
            cantCreate(file + " has no function " + symbol);
          }
        }
        try {
          fn(*this);
        } catch (const std::exception& e) {
          // A library that cannot register is as good as missing; it may be retried later.
          cantCreate(symbol + " failed: " + e.what());
        } catch (...) {
          cantCreate(symbol + " failed");
        }
        impl_->libraries.emplace(toLowerAscii(library), handle);
        factory = impl_->find(progId);
      }
    }
    if (!factory)
      cantCreate("library " + library + " has no class \"" + std::string(progId) + "\"");
  }
  // Outside every lock: a constructor may create other objects by identifier. Its own errors
  // reach the caller unchanged.
  std::shared_ptr<Object> object = factory();
  if (object == nullptr) cantCreate("the class \"" + std::string(progId) + "\" gave no object");
  // A constructor may have tried other classes that could not be created and carried on.
  lastFailure.clear();
  return object;
}

std::string creationFailureReason() {
  return lastFailure;
}

std::shared_ptr<Object> createObject(std::string_view progId) {
  return ClassRegistry::instance().create(progId);
}

}  // namespace tarn::com
