// TarnProbe: a component that exists only for the tests. It exercises what real components do
// through the host: write to the page, read the request and application, raise errors, take
// arguments by reference, hold a property, and return every kind of value.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "common/com/object.h"
#include "common/page/page.h"
#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "platform/module_path.h"

namespace {

using tarn::com::MemberTable;
using tarn::runtime::RuntimeError;
using tarn::runtime::Variant;
using Args = MemberTable::Args;

// Handlers capture nothing and work on the probe passed to them. Page state lives in context_,
// which OnStartPage sets and OnEndPage drops, so members that go through page() need OnStartPage
// first and otherwise raise error 91. Others, such as Echo, Twice and Kinds, work without a page.
class cProbe : public tarn::com::Object {
 public:
  std::string progId() const override { return "TarnProbe.cProbe"; }

  const MemberTable& memberTable() const override {
    // Built once, on the first call, and shared by all probes, which is why each handler is given
    // the instance as p. The two numbers after a method's name are its fewest and most arguments:
    // WriteText takes one or two.
    static const MemberTable table =
        MemberTable::Builder<cProbe>()
            .method("OnStartPage", 1, 1,
                    [](cProbe& p, Args a) {
                      // Ownership is shared until OnEndPage resets it; a second OnStartPage
                      // replaces the context.
                      p.context_ = tarn::page::contextFrom(a[0]);
                      p.context_->Response()->Write("[start]");
                      return Variant();
                    })
            .method("OnEndPage", 0, 0,
                    [](cProbe& p, Args) {
                      p.page().Response()->Write("[end]");
                      // Raised after "[end]" is written but before the reset, so a probe told to
                      // fail still holds its context afterwards.
                      if (p.failAtEnd_) throw RuntimeError(5, "Invalid procedure call or argument");
                      p.context_.reset();
                      return Variant();
                    })
            .method("WriteText", 1, 2,
                    [](cProbe& p, Args a) {
                      p.page().Response()->Write(tarn::runtime::toText(a[0]));
                      // The second argument is optional, so the size is checked before a[1] is
                      // read.
                      if (a.size() > 1) p.page().Response()->Write(tarn::runtime::toText(a[1]));
                      return Variant();
                    })
            .method("Field", 1, 1,
                    [](cProbe& p, Args a) {
                      return Variant(p.page().Request()->Item(tarn::runtime::toText(a[0])));
                    })
            .method("AuthUser", 0, 0,
                    [](cProbe& p, Args) {
                      return Variant(p.page().Request()->ServerVariables("AUTH_USER"));
                    })
            .method("AppValue", 1, 1,
                    [](cProbe& p, Args a) {
                      return p.page().Application()->Contents(tarn::runtime::toText(a[0]));
                    })
            .method("Encode", 1, 1,
                    [](cProbe& p, Args a) {
                      return Variant(p.page().Server()->URLEncode(tarn::runtime::toText(a[0])));
                    })
            .method("Fail", 2, 2,
                    [](cProbe&, Args a) -> Variant {
                      // The body only throws, so the lambda has to spell out Variant as its return
                      // type; deduction would give void.
                      throw RuntimeError(tarn::runtime::toLong(a[0]), tarn::runtime::toText(a[1]));
                    })
            .method("Crash", 0, 0,
                    [](cProbe&, Args) -> Variant { throw std::logic_error("probe fault"); })
            .method("Echo", 1, 1, [](cProbe&, Args a) { return a[0]; })
            .method("KindOf", 1, 1,
                    [](cProbe&, Args a) { return Variant(tarn::runtime::typeName(a[0].kind())); })
            .method("Twice", 1, 1,
                    [](cProbe&, Args a) {
                      // By reference: the caller's variable is doubled as well as returned.
                      a[0] = Variant(tarn::runtime::toLong(a[0]) * 2);
                      // Reads back the element just assigned, so both results agree: 21 leaves 42
                      // in the caller's variable and returns 42.
                      return a[0];
                    })
            .method("Kinds", 0, 0, [](cProbe&, Args) { return allKinds(); })
            .method("Itself", 0, 0,
                    [](cProbe& p, Args) {
                      // Needs a probe already owned by a shared_ptr, which the make_shared in the
                      // registration ensures. The result joins that ownership instead of starting
                      // a second one.
                      return Variant(tarn::runtime::ObjectRef(p.shared_from_this()));
                    })
            .method("FailAtEnd", 0, 0,
                    [](cProbe& p, Args) {
                      // Only arms the failure; the error comes when OnEndPage runs. The flag is
                      // not cleared again, so each later OnEndPage of this probe fails too.
                      p.failAtEnd_ = true;
                      return Variant();
                    })
            .method("SharesRegistry", 0, 0,
                    [](cProbe&, Args) {
                      // True when this library's registry is the one its classes were registered
                      // in, i.e. the loader and the library see one registry.
                      return Variant(
                          tarn::com::ClassRegistry::instance().isRegistered("TarnProbe.cProbe"));
                    })
            .method("StateOf", 1, 1,
                    [](cProbe&, Args a) {
                      // Late-bound, as a component uses what a page hands it.
                      return tarn::com::invoke(a[0], "State", tarn::com::CallKind::PropertyGet, {});
                    })
            .method("FieldOf", 2, 2,
                    [](cProbe&, Args a) {
                      using tarn::com::CallKind;
                      // Follows a[0].Fields.Item(a[1]).Value one link at a time, each result being
                      // the target of the next call.
                      const Variant fields =
                          tarn::com::invoke(a[0], "Fields", CallKind::PropertyGet, {});
                      // Passes on just the second argument: of (object, "Id"), Item receives only
                      // "Id".
                      const Variant field =
                          tarn::com::invoke(fields, "Item", CallKind::Method, a.subspan(1, 1));
                      return tarn::com::invoke(field, "Value", CallKind::PropertyGet, {});
                    })
            .method("OwnFolder", 0, 0,
                    [](cProbe&, Args) { return Variant(tarn::platform::thisModuleFolder()); })
            .method("ChangeFolder", 1, 1,
                    [](cProbe&, Args a) {
                      // A component may change the process's folder (the web host does too).
                      return Variant(::chdir(tarn::runtime::toText(a[0]).c_str()) == 0);
                    })
            .property(
                "Name", [](cProbe& p) { return Variant(p.name_); },
                [](cProbe& p, const Variant& v) { p.name_ = tarn::runtime::toText(v); })
            .property("ReadOnly", [](cProbe&) { return Variant(std::int32_t{7}); }, {})
            .build();
    return table;
  }

 private:
  // The order is fixed, and a caller that reads the array by position depends on it.
  static Variant allKinds() {
    tarn::runtime::VariantArray items;
    // A default-constructed element is Empty, which must stay distinct from the Null after it.
    items.emplace_back();
    items.push_back(Variant::null());
    items.emplace_back(std::string("text"));
    items.emplace_back(std::int16_t{-5});
    // Too large for the 16-bit kind above, whose limit is 32767.
    items.emplace_back(std::int32_t{70000});
    // A single: widened to double it is about 0.1000000015, not the double 0.1, so the two kinds
    // can be told apart.
    items.emplace_back(0.1f);
    items.emplace_back(2.5);
    items.emplace_back(true);
    items.emplace_back(tarn::runtime::makeDate({2001, 3, 7, 14, 5, 9}));
    // Holds a line feed, a byte that is not valid UTF-8 and a zero; handled as a C string it would
    // lose its last byte.
    items.emplace_back(tarn::runtime::Bytes{0x0A, 0xFF, 0x00});
    items.emplace_back(tarn::runtime::VariantArray{Variant(std::int32_t{1}), Variant("x")});
    return Variant(std::move(items));
  }

  // Turns a missing context, before OnStartPage or after an OnEndPage that completed, into error
  // 91 instead of a null dereference. The reference is good only while context_ keeps the page
  // alive.
  tarn::page::ScriptingContext& page() {
    if (!context_) throw RuntimeError(91, "Object variable or With block variable not set");
    return *context_;
  }

  std::shared_ptr<tarn::page::ScriptingContext> context_;
  std::string name_ = "probe";
  bool failAtEnd_ = false;
};

// The constructor throws, so the factory never yields an object and the error surfaces from
// creation itself, not from a later call.
class cBroken : public tarn::com::Object {
 public:
  cBroken() { throw RuntimeError(-2147217843, "Login failed for user 'probe'."); }
  std::string progId() const override { return "TarnProbe.cBroken"; }
  const MemberTable& memberTable() const override {
    static const MemberTable table = MemberTable::Builder<cBroken>().build();
    return table;
  }
};

}  // namespace

// The identifiers repeat the strings in progId() and SharesRegistry, so a rename has to touch them
// all. The factories must keep using shared ownership, because Itself relies on it.
TARN_COMPONENT_LIBRARY(TarnProbe) {
  registry.registerClass("TarnProbe.cProbe", [] { return std::make_shared<cProbe>(); });
  registry.registerClass("TarnProbe.cBroken", [] { return std::make_shared<cBroken>(); });
}
