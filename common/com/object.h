// The component model: objects whose members are called by name at run time (the way pages call
// components), and creation of objects by programmatic identifier "Library.Class".
// Each class keeps ordinary C++ methods for typed callers and a member table for late-bound ones.
// Objects are used from one thread at a time; the class registry may be used from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/variant.h"

namespace tarn::com {

using runtime::Variant;

enum class CallKind { Method, PropertyGet, PropertyLet };

// One late-bound member. Arguments arrive by reference: a member may assign to them.
// A call with fewer than minArgs or more than maxArgs arguments raises 450 before the member runs.
struct Member {
  std::string name;  // as the class spells it
  int minArgs = 0;
  int maxArgs = 0;
  std::function<Variant(Object&, std::span<Variant>)> method;  // for CallKind::Method
  std::function<Variant(Object&)> get;  // property get (also callable as a method without args)
  std::function<void(Object&, const Variant&)> let;  // property let
};

// The members of one class, matched without regard to case. Built once per class:
//
//   static const MemberTable& table() {
//     static const MemberTable t = MemberTable::Builder<Reports>()
//         .method("CreateReportSP", 0, 0, [](Reports& r, Args a) { return r.CreateReportSP(); })
//         .property("RowCount", &getter, &setter)
//         .build();
//     return t;
//   }
class MemberTable {
 public:
  using Args = std::span<Variant>;

  const Member* find(std::string_view name) const;
  const std::vector<Member>& members() const { return members_; }  // in interface order

  template <class T>
  class Builder {
   public:
    Builder& method(std::string name, int minArgs, int maxArgs,
                    std::function<Variant(T&, Args)> fn) {
      Member m;
      m.name = std::move(name);
      m.minArgs = minArgs;
      m.maxArgs = maxArgs;
      m.method = [fn = std::move(fn)](Object& o, Args a) { return fn(static_cast<T&>(o), a); };
      members_.push_back(std::move(m));
      return *this;
    }
    // get or let may be empty for a read-only or write-only property.
    Builder& property(std::string name, std::function<Variant(T&)> get,
                      std::function<void(T&, const Variant&)> let) {
      Member m;
      m.name = std::move(name);
      if (get) m.get = [get = std::move(get)](Object& o) { return get(static_cast<T&>(o)); };
      if (let)
        m.let = [let = std::move(let)](Object& o, const Variant& v) { let(static_cast<T&>(o), v); };
      members_.push_back(std::move(m));
      return *this;
    }
    MemberTable build() { return MemberTable(std::move(members_)); }

   private:
    std::vector<Member> members_;
  };

 private:
  explicit MemberTable(std::vector<Member> members);
  std::vector<Member> members_;
  std::map<std::string, std::size_t> index_;  // lower-case name -> position
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;

  // The class's identifier, e.g. "TarnReports.Reports" (for messages and the host's output).
  virtual std::string progId() const = 0;
  virtual const MemberTable& memberTable() const = 0;

  // Late-bound call. Unknown member or a kind it does not have: 438 "Object doesn't support this
  // property or method"; wrong argument count or a let without value: 450. Raised as RuntimeError.
  Variant invoke(std::string_view name, CallKind kind, std::span<Variant> args);

  // Conveniences over invoke.
  Variant call(std::string_view name, std::vector<Variant> args = {});
  Variant get(std::string_view name);
  void let(std::string_view name, const Variant& value);
};

// Late-bound call on a Variant that must hold an object: 424 "Object required" otherwise.
Variant invoke(const Variant& target, std::string_view name, CallKind kind,
               std::span<Variant> args);

// ---- creation by programmatic identifier -------------------------------------------------
using Factory = std::function<std::shared_ptr<Object>()>;

class ClassRegistry {
 public:
  static ClassRegistry& instance();

  void registerClass(std::string progId, Factory factory);
  bool isRegistered(std::string_view progId) const;

  // Creates "Library.Class". A class not yet registered makes the registry load lib<Library>.so
  // from the component folder and call its exported registration function. Anything that stops
  // the creation raises 429 "ActiveX component can't create object"; an error the class's own
  // construction raises reaches the caller unchanged.
  std::shared_ptr<Object> create(std::string_view progId);

  // The folder component libraries are loaded from: TARN_COMPONENT_PATH when set, else lib/ beside
  // the running program's bin/ folder.
  static std::string componentFolder();

 private:
  ClassRegistry();
  struct Impl;
  std::shared_ptr<Impl> impl() const;
  // The registry's state lives in the object, not in a static of this translation unit: a
  // component library that carries its own copy of this code still fills the registry it was
  // handed by the loader.
  std::shared_ptr<Impl> impl_;
};

// Why the last 429 "ActiveX component can't create object" raised on this thread was raised
// (library missing, loader message, registration failed...), for hosts to show an administrator;
// a page only ever sees the error itself. Empty after a creation that succeeded.
std::string creationFailureReason();

// Convenience: ClassRegistry::instance().create(progId).
std::shared_ptr<Object> createObject(std::string_view progId);

}  // namespace tarn::com

// Every component library lib<Library>.so exports one registration function named
// tarn_register_<Library> (for example tarn_register_TarnReports), declared with this macro:
//
//   TARN_COMPONENT_LIBRARY(TarnReports) { registry.registerClass("TarnReports.Reports", ...); }
//
// The loader calls it once after loading. A program that links the library directly calls the same
// function (or registerClass) itself. Distinct names keep libraries linked together from clashing.
#define TARN_COMPONENT_LIBRARY(Library)                                           \
  extern "C" __attribute__((visibility("default"))) void tarn_register_##Library( \
      tarn::com::ClassRegistry& registry)
