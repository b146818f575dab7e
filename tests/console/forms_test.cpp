// The report forms cSynchronize writes into a page, compared byte for byte with the pages the
// console expects, for ordinary report names and for names that carry markup; the failure texts
// and the old-folders page's web-site setting.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/page/page.h"
#include "common/runtime/error.h"
#include "console/bas_synchronize.h"
#include "console/c_security.h"
#include "console/c_synchronize.h"
#include "platform/hive.h"
#include "platform/identity.h"
#include "tests/console/expected_forms.h"
#include "tests/support/memory_hive.h"
#include "tests/support/temp_folder.h"
#include "tests/support/doubles.h"

namespace tarn::console {
namespace {

using runtime::Variant;

// Gives each test a cSynchronize already started on a page. Tests that loop over several cases
// start the same object again on a local context and read that one, because page() looks only at
// the fixture's own.
class Forms : public ::testing::Test {
 protected:
  Forms() : sync_(folder_.path()) {
    context_ = std::make_shared<page::ScriptingContext>();
    sync_.OnStartPage(Variant(runtime::ObjectRef(context_)));
  }

  std::string page() const { return context_->Response()->text(); }

  // Must stay ahead of sync_: members are built in declaration order, and sync_ takes its path
  // from this folder.
  test::TempFolder folder_;
  std::shared_ptr<page::ScriptingContext> context_;
  cSynchronize sync_;
};

// One writer of a form that takes a report name, and the page it must give for a name as it
// lands in the page.
struct NamedForm {
  // Labels the trace, and also picks out the one writer that returns "OK", so it has to match the
  // method's name exactly.
  const char* method;
  std::function<Variant(cSynchronize&, const Variant&)> write;
  // Takes the name already escaped as the page should hold it; it is the test that chooses the
  // escaping.
  std::function<std::string(const std::string&)> expected;
  // True where the name goes into a link's address and is percent-encoded, false where it goes
  // into an attribute and is written with HTML entities.
  bool nameInAddress;
};

// The writers that take a name and can share one loop. FileTypeSummaryReport takes none and has
// its own test. The old-folders row expects the default address, so a test that walks this table
// must first install a hive without a site value.
const NamedForm kNamedForms[] = {
    {"TarnGeneralReport", [](cSynchronize& c, const Variant& n) { return c.TarnGeneralReport(n); },
     expected::generalForm, false},
    {"TarnDuplicateFilesReport",
     [](cSynchronize& c, const Variant& n) { return c.TarnDuplicateFilesReport(n); },
     expected::duplicateForm, false},
    {"FilesByOwner", [](cSynchronize& c, const Variant& n) { return c.FilesByOwner(n); },
     expected::filesByOwnerForm, true},
    {"LargestFilesReport",
     [](cSynchronize& c, const Variant& n) { return c.LargestFilesReport(n); },
     expected::largestFilesForm, false},
    {"MultiMediaReport", [](cSynchronize& c, const Variant& n) { return c.MultiMediaReport(n); },
     expected::multiMediaForm, true},
    {"OldFoldersReport",
     [](cSynchronize& c, const Variant& n) {
       // The call's own result is not used; the empty Variant lets this writer fit the common
       // signature.
       c.OldFoldersReport(n);
       return Variant();
     },
     [](const std::string& name) { return expected::oldFoldersForm(name, kDefaultSiteAddress); },
     false},
    {"StaleFilesReport", [](cSynchronize& c, const Variant& n) { return c.StaleFilesReport(n); },
     expected::staleFilesForm, false},
};

TEST_F(Forms, EveryFormIsThePageByteForByteForOrdinaryNames) {
  // No hive: the old-folders page shows the default address.
  platform::ScopedHive hive(std::make_shared<test::MemoryHive>());
  // These names need no escaping in either place. Even the blanks in the last one stay blanks in
  // an address, so the raw name serves as the expected text for every form.
  for (const char* name : {"", "General", "Stale files 2001"}) {
    for (const NamedForm& form : kNamedForms) {
      SCOPED_TRACE(std::string(form.method) + " with \"" + name + "\"");
      auto context = std::make_shared<page::ScriptingContext>();
      sync_.OnStartPage(Variant(runtime::ObjectRef(context)));
      const Variant result = form.write(sync_, Variant(name));
      EXPECT_EQ(context->Response()->text(), form.expected(name));
      // The duplicate-files form reports success by its result, while the others return an empty
      // Variant.
      EXPECT_EQ(result,
                std::string(form.method) == "TarnDuplicateFilesReport" ? Variant("OK") : Variant());
    }
  }
}

// With no argument to vary, one call on the fixture's page covers the whole form.
TEST_F(Forms, FileTypeSummaryHasItsNameFixed) {
  EXPECT_EQ(sync_.FileTypeSummaryReport(), Variant());
  EXPECT_EQ(page(), expected::fileTypeSummaryForm());
}

TEST_F(Forms, ANullNameWritesNoValueAsAnEmptyOneDoes) {
  sync_.TarnGeneralReport(Variant::null());
  EXPECT_EQ(page(), expected::generalForm(""));
}

TEST_F(Forms, ANameCarryingMarkupCannotEndTheTagOrAddAnAttribute) {
  platform::ScopedHive hive(std::make_shared<test::MemoryHive>());
  // Brings together the characters that matter in markup and in addresses: ampersand, angle
  // brackets, both kinds of quote, slash, equals sign and parentheses.
  const std::string name = "R&D <b>\"x\"</b> onfocus='go()'";
  // The equals sign and the single quote become entities too, so the name cannot start an
  // attribute of its own. Slash and parentheses pass unchanged here, unlike in the address form.
  const std::string inAttribute =
      "R&amp;D &lt;b&gt;&quot;x&quot;&lt;/b&gt; onfocus&#61;&#39;go()&#39;";
  // Reserved characters become percent codes, for example & to %26, but a blank stays a blank. The
  // partition-group table differs: its addresses turn a blank into a plus sign.
  const std::string inAddress = "R%26D %3Cb%3E%22x%22%3C%2Fb%3E onfocus%3D%27go%28%29%27";
  for (const NamedForm& form : kNamedForms) {
    SCOPED_TRACE(form.method);
    auto context = std::make_shared<page::ScriptingContext>();
    sync_.OnStartPage(Variant(runtime::ObjectRef(context)));
    form.write(sync_, Variant(name));
    EXPECT_EQ(context->Response()->text(),
              form.expected(form.nameInAddress ? inAddress : inAttribute));
  }
}

TEST_F(Forms, ANameWithoutTextFailsThePageWithItsOwnFailureText) {
  // An array has no text: the page is not built, and only the failure text is written.
  const Variant noText(runtime::VariantArray{Variant(1)});
  // A failure can surface in two places, so each case states both: the text left on the page and
  // the value returned. The duplicate-files form returns its message and leaves the page empty;
  // the others write theirs and return an empty Variant.
  struct Case {
    std::function<Variant()> write;
    std::string page;
    Variant result;
  };
  // The lambdas hold sync_ by reference and run only in the loop below, after OnStartPage has
  // given it that case's page. Each message keeps its form's own wording and markup around the
  // same error, 13.
  const Case cases[] = {
      {[&] { return sync_.TarnGeneralReport(noText); }, "Error occurred, 13 : Type mismatch",
       Variant()},
      {[&] { return sync_.TarnDuplicateFilesReport(noText); }, "",
       Variant("Error occurred, 13 : Type mismatch")},
      {[&] { return sync_.FilesByOwner(noText); },
       "<html><head></head><body><font face=Arial size=2><center>13<br>Type "
       "mismatch</center></font></body></html>",
       Variant()},
      {[&] { return sync_.LargestFilesReport(noText); },
       "An error occurred...\r\n13: Type mismatch", Variant()},
      {[&] { return sync_.MultiMediaReport(noText); },
       "<html><head></head><body><font face=Arial size=2>An error occurred creating this web "
       "page.<br>Error # 13<br>Type mismatch",
       Variant()},
      {[&] {
         sync_.OldFoldersReport(noText);
         return Variant();
       },
       "<center>There was an error creating this page.<br><br>13 : Type mismatch</center>",
       Variant()},
      {[&] { return sync_.StaleFilesReport(noText); },
       "<html><head></head><body><font face=Arial size=2><center>An error occurred creating "
       "this page.\r\n13: Type mismatch</center></font></body></html>",
       Variant()},
  };
  for (const Case& c : cases) {
    auto context = std::make_shared<page::ScriptingContext>();
    sync_.OnStartPage(Variant(runtime::ObjectRef(context)));
    EXPECT_EQ(c.write(), c.result);
    EXPECT_EQ(context->Response()->text(), c.page);
  }
}

// This object never saw OnStartPage, so it has no Response to write to. A writer that puts its
// failure on the page cannot do so either, and the error reaches the caller. The duplicate-files
// form returns its failure as a value, so it still answers.
TEST_F(Forms, WithoutAPageTheWritersRaiseAndTheDuplicateFormSaysSo) {
  cSynchronize fresh(folder_.path());
  try {
    fresh.TarnGeneralReport(Variant("x"));
    // Reached only if the call returns normally; without it the test would pass when nothing is
    // raised. The catch is written out so that the error number can be checked.
    ADD_FAILURE() << "no error raised";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), 91);
  }
  EXPECT_EQ(fresh.TarnDuplicateFilesReport(Variant("x")),
            Variant("Error occurred, 91 : Object variable or With block variable not set"));
}

// After OnEndPage the object no longer holds the context but can still write. The fixture's
// context_ shares that Response, which is why page() sees the later form.
TEST_F(Forms, OnEndPageDropsTheContextOnly) {
  EXPECT_TRUE(sync_.holdsContext());
  sync_.OnEndPage();
  EXPECT_FALSE(sync_.holdsContext());
  // The page's Response is still held until the object goes.
  sync_.LargestFilesReport(Variant("L"));
  EXPECT_EQ(page(), expected::largestFilesForm("L"));
}

TEST_F(Forms, OldFoldersShowsTheWebSiteSetOnTheMachine) {
  // Kept in a variable besides being installed, so that the test can write to the same hive the
  // report reads.
  auto memory = std::make_shared<test::MemoryHive>();
  platform::ScopedHive hive(memory);
  // The key has to exist before the lambda opens it; here a failure ends the test at once.
  ASSERT_EQ(memory->createKey(kSiteKey), platform::HiveStatus::Success);
  // Stores one address under the site value, replacing the one from the case before. The assertion
  // inside leaves only this lambda when it fails, not the whole test.
  auto set = [&](const std::string& address) {
    platform::HiveKey key = 0;
    ASSERT_EQ(memory->openKey(kSiteKey, platform::key_access::kSetValue, &key),
              platform::HiveStatus::Success);
    // The size is that of the text alone, with no terminating zero counted; the empty case stores
    // zero bytes.
    memory->setValue(key, kSiteValue, platform::ValueKind::Sz,
                     reinterpret_cast<const std::uint8_t*>(address.data()),
                     static_cast<std::uint32_t>(address.size()));
    memory->closeKey(key);
  };
  struct Case {
    std::string stored;
    std::string shown;
  };
  // An accepted address is shown exactly as stored, capitals in the scheme and host included. An
  // empty or refused one is replaced whole by the default rather than escaped or trimmed.
  const Case cases[] = {
      {"https://tarn.example.org/support?from=console",
       "https://tarn.example.org/support?from=console"},
      {"HTTPS://Tarn.Example.org/", "HTTPS://Tarn.Example.org/"},
      {"", kDefaultSiteAddress},
      // Not a plain address: it could end the attribute or carry script.
      {"http://x.example onmouseover=alert(1)", kDefaultSiteAddress},
      {"javascript:alert(1)", kDefaultSiteAddress},
      {"http://x.example/\"><script>", kDefaultSiteAddress},
  };
  // One object serves all cases while the stored value changes, so the report has to read the
  // setting on each call and may not keep the first answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    set(c.stored);
    auto context = std::make_shared<page::ScriptingContext>();
    sync_.OnStartPage(Variant(runtime::ObjectRef(context)));
    sync_.OldFoldersReport(Variant("Old"));
    EXPECT_EQ(context->Response()->text(), expected::oldFoldersForm("Old", c.shown));
  }
}

TEST(Members, TheSixteenMembersInTheirOrderAndCSecurity) {
  // Braces are needed: with parentheses this line would declare a function instead of an object.
  cSynchronize sync{std::string()};
  std::vector<std::string> names;
  for (const auto& member : sync.memberTable().members()) names.push_back(member.name);
  // Comparing whole vectors fixes the order and the number of members as well as the names, so
  // adding or moving one in the table fails here.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "FileTypeSummaryReport", "ConvertTimeToHhMm", "amPM", "TarnDuplicateFilesReport",
                "TarnGeneralReport", "FilesByOwner", "LargestFilesReport", "MultiMediaReport",
                "OldFoldersReport", "OnStartPage", "OnEndPage", "PartitionGroupTable",
                "StaleFilesReport", "SynchronizeVelmDB", "UpdateDirectories", "UpdateUsers"}));

  cSecurity security;
  auto identity = std::make_shared<test::FakeIdentity>(true);
  platform::ScopedIdentity scoped(identity);
  // The result is inverted: false means that the revert worked, true that it failed.
  EXPECT_EQ(security.call("RevertToSelf"), Variant(false));  // reverted
  identity->setSucceeds(false);
  // The lower-case first letter shows that the lookup by name accepts a different case.
  EXPECT_EQ(security.call("revertToSelf"), Variant(true));  // could not revert
  // One call to the identity for each call by name: a failed revert is not tried again.
  EXPECT_EQ(identity->calls(), 2);
}

}  // namespace
}  // namespace tarn::console
