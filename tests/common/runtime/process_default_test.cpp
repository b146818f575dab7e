// The process-wide default with a scoped override: made once on first use, replaced and restored
// by scopes, kept alive for a reader that holds it, and the same in a loaded library's copy.
#include "common/runtime/process_default.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/identity.h"
#include "platform/log_appender.h"
#include "tests/support/capturing_appender.h"
#include "tests/support/components.h"
#include "tests/support/doubles.h"
#include "tests/support/temp_folder.h"

namespace tarn::platform {

using runtime::ProcessDefault;
namespace {

struct Counter {
  explicit Counter(int v) : value(v) {}
  int value;
};

std::atomic<int> defaultsMade{0};

struct CounterDefault {
  using Service = Counter;
  static constexpr const char* kName = "test counter";
  static std::shared_ptr<Counter> makeDefault() {
    ++defaultsMade;
    return std::make_shared<Counter>(0);
  }
};
using Counters = ProcessDefault<CounterDefault>;

struct NoDefault {
  using Service = Counter;
  static constexpr const char* kName = "test counter without default";
};

TEST(ProcessDefault, TheDefaultIsMadeOnceOnFirstUseAndScopesNestAndRestore) {
  EXPECT_LE(defaultsMade, 1);  // another test may have asked first
  const std::shared_ptr<Counter> fallback = Counters::current();
  EXPECT_EQ(defaultsMade, 1);
  EXPECT_EQ(Counters::current(), fallback);
  {
    Counters::Scoped outer(std::make_shared<Counter>(1));
    EXPECT_EQ(Counters::current()->value, 1);
    Counter inner(2);
    {
      Counters::Scoped scope(inner);  // not owned
      EXPECT_EQ(Counters::current().get(), &inner);
    }
    EXPECT_EQ(Counters::current()->value, 1);
  }
  EXPECT_EQ(Counters::current(), fallback);
  EXPECT_EQ(defaultsMade, 1);
}

// Two threads each fixing a service for a while (a page thread and a test, say) end their scopes
// in the order they finish, not the reverse of their start: the one still open stays in force,
// and an ended one is never put back, which for a service given by reference would be a
// dangling one.
TEST(ProcessDefault, ScopesEndingOutOfOrderLeaveTheLatestOpenOneAndNeverAnEndedOne) {
  const std::shared_ptr<Counter> fallback = Counters::current();
  std::optional<Counter> first(std::in_place, 1);
  Counter second(2);
  std::optional<Counters::Scoped> firstScope(std::in_place, *first);
  {
    Counters::Scoped secondScope(second);
    EXPECT_EQ(Counters::current().get(), &second);
    firstScope.reset();
    first.reset();
    EXPECT_EQ(Counters::current().get(), &second);
  }
  EXPECT_EQ(Counters::current(), fallback);

  // The same across threads: a scope ended on another thread takes out only its own service.
  Counter mine(3);
  Counters::Scoped mineScope(mine);
  std::thread([] { Counters::Scoped other(std::make_shared<Counter>(4)); }).join();
  EXPECT_EQ(Counters::current().get(), &mine);
  {
    // A scope that installs nothing stands for the default while it is open.
    Counters::Scoped none(std::shared_ptr<Counter>{});
    EXPECT_EQ(Counters::current(), fallback);
  }
  EXPECT_EQ(Counters::current().get(), &mine);
}

TEST(ProcessDefault, WithoutADefaultOnlyAnInstalledServiceIsThere) {
  EXPECT_EQ(ProcessDefault<NoDefault>::current(), nullptr);
  {
    ProcessDefault<NoDefault>::Scoped scope(std::make_shared<Counter>(7));
    EXPECT_EQ(ProcessDefault<NoDefault>::current()->value, 7);
  }
  EXPECT_EQ(ProcessDefault<NoDefault>::current(), nullptr);
}

TEST(ProcessDefault, AReaderKeepsTheServiceItGotAfterTheScopeEnds) {
  std::shared_ptr<Counter> held;
  std::weak_ptr<Counter> watch;
  {
    auto installed = std::make_shared<Counter>(5);
    watch = installed;
    Counters::Scoped scope(std::move(installed));
    held = Counters::current();
  }
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(held->value, 5);
  held.reset();
  EXPECT_TRUE(watch.expired());
}

// Worker threads read while the main thread opens and closes scopes, as a page thread of the
// console reads the clock while a test fixes it: every read sees a whole service.
TEST(ProcessDefault, ThreadsReadWhileScopesComeAndGo) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const auto c = Counters::current();
        if (!c || c->value < 0 || c->value > 1000) ++bad;
      }
    });
  }
  for (int round = 1; round <= 1000; ++round) {
    Counters::Scoped outer(std::make_shared<Counter>(round));
    Counters::Scoped inner(std::make_shared<Counter>(round));
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(Counters::current()->value, 0);
}

// The program exports its symbols (as tarn-host and tarn-console do) and loads a library that
// carries its own copy of the platform layer: the clock, identity and log appender the program
// installs are the library's too.
TEST(ProcessDefault, ALoadedLibrarysCopySeesWhatTheProgramInstalled) {
  const std::string lib = test::testComponentFolder() + "/libTarnDefaultsProbe.so";
  void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto serial = reinterpret_cast<double (*)()>(::dlsym(handle, "tarn_probe_clock_serial"));
  auto revert = reinterpret_cast<bool (*)()>(::dlsym(handle, "tarn_probe_revert_to_self"));
  auto log =
      reinterpret_cast<void (*)(const char*, const char*)>(::dlsym(handle, "tarn_probe_log"));
  ASSERT_TRUE(serial && revert && log);

  test::FixedClock fixed(runtime::Date{36957.5});
  auto identity = std::make_shared<test::FakeIdentity>(false);
  test::CapturingAppender capture;
  test::TempFolder folder;
  const std::string logFile = folder.file("probe.log");
  {
    ScopedClock clockScope(fixed);
    ScopedIdentity identityScope(identity);
    ScopedLogAppender logScope(capture);
    EXPECT_EQ(serial(), 36957.5);
    EXPECT_FALSE(revert());
    log(logFile.c_str(), "line\none");
  }
  EXPECT_EQ(identity->calls(), 1);
  EXPECT_EQ(capture.paths, std::vector<std::string>{logFile});
  EXPECT_FALSE(test::exists(logFile));  // the line went to the program's appender only
  EXPECT_EQ(capture.lines, std::vector<std::string>{"line\\none"});
  EXPECT_NE(serial(), 36957.5);  // the system clock again
  // Stays loaded, as component libraries do: the default the library's copy may have made is the
  // process's from now on.
}

}  // namespace
}  // namespace tarn::platform
