// Late-bound dispatch by name and creation by programmatic identifier, including the loading of
// component libraries from the component folder.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/com/object.h"
#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "tests/support/components.h"
#include "tests/support/temp_folder.h"

namespace {

using tarn::com::CallKind;
using tarn::com::ClassRegistry;
using tarn::com::MemberTable;
using tarn::com::Object;
using tarn::runtime::RuntimeError;
using tarn::runtime::Variant;
using Args = MemberTable::Args;

// Every test here loads the test-only component libraries.
class TestComponents : public ::testing::Environment {
 public:
  // The framework runs this before the first test, so the folder is known before any library is
  // looked for. The final 1 replaces a value already in the environment.
  void SetUp() override {
    ::setenv("TARN_COMPONENT_PATH", tarn::test::testComponentFolder().c_str(), 1);
  }
};
// Initialised before main, which registers the environment before the tests are run. The framework
// takes ownership of the pointer, so nothing here deletes it.
const ::testing::Environment* const kTestComponents =
    ::testing::AddGlobalTestEnvironment(new TestComponents);

// Tests compare these texts in full, after the error number and a space, so a change in wording
// breaks them.
const char* const kNotSupported = "Object doesn't support this property or method";
const char* const kWrongArgs = "Wrong number of arguments or invalid property assignment";
const char* const kCantCreate = "ActiveX component can't create object";

// A small object with one member of each shape the dispatcher must tell apart: a method with an
// optional argument, a method that changes its arguments, and properties that are read-write,
// read-only and write-only. An empty accessor in the table marks the direction that is not
// supported.
class Counter : public Object {
 public:
  std::string progId() const override { return "ComTest.Counter"; }
  const MemberTable& memberTable() const override {
    // Built once and shared by all counters, so the handlers capture nothing and receive the
    // object they act on as a parameter.
    static const MemberTable table =
        MemberTable::Builder<Counter>()
            .method("Add", 1, 2,
                    [](Counter& c, Args a) {
                      c.value += tarn::runtime::toLong(a[0]);
                      // The table admits one or two arguments, so the second may be read only
                      // after checking the count.
                      if (a.size() == 2) c.value += tarn::runtime::toLong(a[1]);
                      return Variant(c.value);
                    })
            .method("Swap", 2, 2,
                    [](Counter&, Args a) {
                      // Swaps the caller's own values, which shows whether arguments arrive by
                      // reference.
                      std::swap(a[0], a[1]);
                      return Variant();
                    })
            .property(
                "Value", [](Counter& c) { return Variant(c.value); },
                [](Counter& c, const Variant& v) { c.value = tarn::runtime::toLong(v); })
            .property("Kind", [](Counter&) { return Variant("counter"); }, {})
            .property("Sink", {}, [](Counter& c, const Variant& v) { c.sink = v; })
            .build();
    return table;
  }
  std::int32_t value = 0;
  Variant sink;
};

// Runs fn and returns the number and description it raised ("" when it raised nothing).
template <class Fn>
std::string raised(Fn&& fn) {
  // Only RuntimeError becomes text; any other exception escapes and fails the test. Error 424 with
  // "Object required" gives "424 Object required".
  try {
    fn();
  } catch (const RuntimeError& e) {
    return std::to_string(e.number()) + " " + e.description();
  }
  return "";
}

TEST(Dispatch, MembersAreFoundWithoutRegardToCase) {
  Counter c;
  std::int32_t expected = 0;
  // One counter serves all four spellings, so the results must run 1, 2, 3, 4. A spelling that
  // reached another member would break the sequence.
  for (const char* name : {"Add", "add", "ADD", "aDd"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(c.call(name, {Variant(std::int32_t{1})}), Variant(++expected));
  }
  EXPECT_EQ(c.value, 4);
  // The text "10" is converted by the setter, so reading it back gives the number 10.
  c.let("VALUE", Variant("10"));
  EXPECT_EQ(c.get("value"), Variant(std::int32_t{10}));
}

TEST(Dispatch, KindsAndArgumentCounts) {
  // The table separates two errors. A missing member, or one without the accessor asked for, gives
  // 438; a member that exists but gets the wrong number of arguments gives 450. Thus letting Add
  // gives 438 even with one argument, while letting Value with two gives 450.
  struct Case {
    const char* name;
    CallKind kind;
    int argc;
    std::string expected;  // "" when the call succeeds
  } cases[] = {
      {"Nothing", CallKind::Method, 0, "438 " + std::string(kNotSupported)},
      {"Nothing", CallKind::PropertyLet, 1, "438 " + std::string(kNotSupported)},
      {"Add", CallKind::Method, 0, "450 " + std::string(kWrongArgs)},
      {"Add", CallKind::Method, 1, ""},
      {"Add", CallKind::Method, 2, ""},
      {"Add", CallKind::Method, 3, "450 " + std::string(kWrongArgs)},
      {"Add", CallKind::PropertyGet, 1, ""},  // a function's result read as a property
      {"Add", CallKind::PropertyLet, 1, "438 " + std::string(kNotSupported)},
      {"Value", CallKind::PropertyGet, 0, ""},
      {"Value", CallKind::Method, 0, ""},  // a property read called as a method
      {"Value", CallKind::Method, 1, "450 " + std::string(kWrongArgs)},
      {"Value", CallKind::PropertyLet, 1, ""},
      {"Value", CallKind::PropertyLet, 0, "450 " + std::string(kWrongArgs)},
      {"Value", CallKind::PropertyLet, 2, "450 " + std::string(kWrongArgs)},
      {"Kind", CallKind::PropertyLet, 1, "438 " + std::string(kNotSupported)},
      {"Sink", CallKind::PropertyGet, 0, "438 " + std::string(kNotSupported)},
      {"Sink", CallKind::PropertyLet, 1, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " kind " + std::to_string(static_cast<int>(k.kind)) +
                 " argc " + std::to_string(k.argc));
    // A fresh object for each case, so no case depends on what an earlier one stored.
    Counter c;
    // Filled with ones, which convert to a number, so a failure comes from the kind or the count
    // and not from a value.
    std::vector<Variant> args(k.argc, Variant(std::int32_t{1}));
    EXPECT_EQ(raised([&] { c.invoke(k.name, k.kind, args); }), k.expected);
  }
}

TEST(Dispatch, ArgumentsArePassedByReference) {
  Counter c;
  // The two values differ in type as well as content, so the swap must move whole variants.
  std::vector<Variant> args{Variant("a"), Variant(std::int16_t{2})};
  c.invoke("swap", CallKind::Method, args);
  EXPECT_EQ(args[0], Variant(std::int16_t{2}));
  EXPECT_EQ(args[1], Variant("a"));
}

TEST(Dispatch, ACallOnAValueThatIsNoObjectRaises424) {
  std::vector<Variant> none;
  // Covers a default variant, null, text and an object reference that refers to nothing. The last
  // has an object's type but must still raise the same error.
  for (const Variant& v :
       {Variant(), Variant::null(), Variant("Counter"), Variant(tarn::runtime::ObjectRef())}) {
    EXPECT_EQ(raised([&] { tarn::com::invoke(v, "Value", CallKind::PropertyGet, none); }),
              "424 Object required");
  }
  auto counter = std::make_shared<Counter>();
  counter->value = 3;
  EXPECT_EQ(tarn::com::invoke(Variant(tarn::runtime::ObjectRef(counter)), "Value",
                              CallKind::PropertyGet, none),
            Variant(std::int32_t{3}));
}

TEST(Registry, RegisteredClassesAreCreatedByIdentifierWithoutRegardToCase) {
  auto& registry = ClassRegistry::instance();
  // The registry is shared by the whole program and the class stays registered after this test,
  // hence the ComTest prefix that keeps these names apart.
  registry.registerClass("ComTest.Counter", [] { return std::make_shared<Counter>(); });
  EXPECT_TRUE(registry.isRegistered("comtest.COUNTER"));
  auto object = tarn::com::createObject("COMTEST.counter");
  ASSERT_NE(object, nullptr);
  // The object reports its own spelling, not the one used to ask for it.
  EXPECT_EQ(object->progId(), "ComTest.Counter");
  EXPECT_NE(tarn::com::createObject("ComTest.Counter"), object);  // a new object every time
}

TEST(Registry, AConstructorsOwnErrorPassesThroughAndANullObjectIs429) {
  auto& registry = ClassRegistry::instance();
  // The return type is spelled out because the body only throws; otherwise it would be deduced as
  // void and yield no object pointer.
  registry.registerClass("ComTest.Refuses", []() -> std::shared_ptr<Object> {
    throw RuntimeError(-2147467259, "Unspecified error");
  });
  // Returning no object is a failure too, but one without an error of its own, so the registry
  // supplies 429.
  registry.registerClass("ComTest.Nothing", [] { return std::shared_ptr<Object>(); });
  EXPECT_EQ(raised([] { tarn::com::createObject("ComTest.Refuses"); }),
            "-2147467259 Unspecified error");
  EXPECT_EQ(raised([] { tarn::com::createObject("ComTest.Nothing"); }),
            "429 " + std::string(kCantCreate));
}

TEST(Registry, LoadsComponentLibrariesFromTheComponentFolder) {
  // No code in this program registers the class, so creating it requires loading its library
  // first.
  auto object = tarn::com::createObject("TarnProbe.cProbe");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->progId(), "TarnProbe.cProbe");
  // The library registered into this program's registry and, bound to this program's copy of the
  // component model, sees the same one.
  EXPECT_EQ(object->call("SharesRegistry"), Variant(true));
  // Its errors are this program's RuntimeError.
  EXPECT_EQ(raised([&] { object->call("Fail", {Variant(std::int32_t{7}), Variant("x")}); }), "7 x");
  EXPECT_EQ(raised([] { tarn::com::createObject("TarnProbe.cBroken"); }),
            "-2147217843 Login failed for user 'probe'.");
}

TEST(Registry, IdentifiersThatCannotBeCreatedRaise429) {
  // Mixes well-formed names that cannot be satisfied with malformed ones: empty, no point, an
  // empty half, a path, a blank and a second point. All must end in the same error, and the text
  // of the reason tells them apart.
  for (const char* progId :
       {"NoSuchLibrary.cInterface", "TarnProbe.cMissing", "TarnNoRegister.cInterface",
        "TarnBadRegister.cInterface", "", "NoPoint", ".cProbe", "TarnProbe.",
        "../lib/TarnProbe.cProbe", "Tarn Probe.cProbe", "TarnProbe.c.Probe"}) {
    SCOPED_TRACE(progId);
    EXPECT_EQ(raised([&] { tarn::com::createObject(progId); }), "429 " + std::string(kCantCreate));
    EXPECT_NE(tarn::com::creationFailureReason(), "");
  }
  struct Reason {
    const char* progId;
    std::string start;
  } reasons[] = {
      {"NoPoint", "\"NoPoint\" is not of the form Library.Class"},
      {"NoSuchLibrary.cInterface", "no libNoSuchLibrary.so in "},
      {"TarnProbe.cMissing", "library TarnProbe has no class \"TarnProbe.cMissing\""},
      {"TarnBadRegister.cInterface", "tarn_register_TarnBadRegister failed: registration refused"},
  };
  for (const Reason& r : reasons) {
    SCOPED_TRACE(r.progId);
    EXPECT_THROW(tarn::com::createObject(r.progId), RuntimeError);
    // Searching backwards from position 0 can match only at the start. The rest of the text, such
    // as the folder that was searched, may vary.
    EXPECT_EQ(tarn::com::creationFailureReason().rfind(r.start, 0), 0u)
        << tarn::com::creationFailureReason();
  }
  EXPECT_NE(tarn::com::createObject("TarnProbe.cProbe"), nullptr);
  // A successful creation clears the reason left by the last failure.
  EXPECT_EQ(tarn::com::creationFailureReason(), "");

  // A constructor that tried a class it could not have and carried on still created its object.
  ClassRegistry::instance().registerClass("ComTest.Fallback", [] {
    try {
      tarn::com::createObject("NoSuchLibrary.cOptional");
    } catch (const RuntimeError&) {
    }
    return std::make_shared<Counter>();
  });
  EXPECT_NE(tarn::com::createObject("ComTest.Fallback"), nullptr);
  // The inner failure set a reason, but the outer creation succeeded, so it must be gone.
  EXPECT_EQ(tarn::com::creationFailureReason(), "");
}

// A component linked into the program: found through the same registration function.
class Linked : public Object {
 public:
  std::string progId() const override { return "ComTestLinked.cThing"; }
  const MemberTable& memberTable() const override {
    static const MemberTable table = MemberTable::Builder<Linked>().build();
    return table;
  }
};

}  // namespace

TARN_COMPONENT_LIBRARY(ComTestLinked) {
  // The registry comes from the macro, so the class lands in whichever one the caller hands over.
  registry.registerClass("ComTestLinked.cThing", [] { return std::make_shared<Linked>(); });
}

namespace {

TEST(Registry, ALibraryLinkedIntoTheProgramRegistersTheSameWay) {
  // No test registers this class directly, so creation has to go through the registration function
  // above.
  auto object = tarn::com::createObject("ComTestLinked.cThing");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->progId(), "ComTestLinked.cThing");
}

TEST(Registry, ConcurrentFirstCreationsLoadTheLibraryOnce) {
  // TarnCounted is loaded by no other test: the threads race for its first load, while others
  // register and create classes that are already known.
  std::atomic<int> waiting{8};
  std::atomic<int> created{0};
  // Sized in advance so that each thread writes its own slot and the vector never grows while they
  // run.
  std::vector<std::shared_ptr<Object>> objects(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // A starting gate: each thread counts down from 8 and waits for zero, so the first loads
      // happen as close together as possible.
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      // Even threads use another spelling, which must be recognised as the same library and not
      // loaded a second time.
      objects[i] = tarn::com::createObject(i % 2 ? "TarnCounted.cCounted" : "tarncounted.CCOUNTED");
      for (int j = 0; j < 20; ++j) {
        // Each thread registers its own name again on every pass, mixing writes to the registry
        // with the lookups and loads of the others.
        ClassRegistry::instance().registerClass("ComTest.Counter" + std::to_string(i),
                                                [] { return std::make_shared<Counter>(); });
        if (tarn::com::createObject("ComTest.Counter" + std::to_string(i)) != nullptr) ++created;
      }
    });
  for (auto& t : threads) t.join();
  // Eight threads with twenty creations each make 160. The joins above ensure that all of them
  // have finished.
  EXPECT_EQ(created.load(), 160);
  for (const auto& object : objects) {
    ASSERT_NE(object, nullptr);
    // The count is kept by the library itself, so 1 proves that its registration function ran once
    // despite eight racing requests.
    EXPECT_EQ(object->call("Registrations"), Variant(std::int32_t{1}));
  }
}

TEST(Registry, ComponentFolderComesFromTheSettingOrBesideTheProgram) {
  tarn::test::ScopedEnv setting("TARN_COMPONENT_PATH", "/opt/tarn/components");
  EXPECT_EQ(ClassRegistry::componentFolder(), "/opt/tarn/components");
  // Without the setting, the folder is derived from where the program lies.
  setting.unset();
  const std::string folder = ClassRegistry::componentFolder();
  // The expected ending is 13 characters long. Only the ending is compared, since the path before
  // it depends on the build folder.
  EXPECT_EQ(folder.substr(folder.size() - 13), "/tests/../lib") << folder;
}

}  // namespace
