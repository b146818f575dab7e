// The console's policies page: the stored policies and their criteria, the preview of one as
// tables and SVG charts, every stored text shown as text, and nothing but GET.
#include <gtest/gtest.h>

#include "tests/support/catalogue_fixture.h"
#include "web/pages.h"

namespace tarn::web {
namespace {

// Builds a small catalogue of three files, adds two policy tables with SQL, and asks the console
// for /policies, checking the HTML it returns. The constructor does the seeding, so each test
// starts with the same two policies: an ordinary one, and one whose name, destination and
// criterion contain tags. Tests go through get(), which leaves the form empty and passes the
// query; without a name the page lists the policies, with one it previews that policy. The folder
// must be declared before the catalogue, because the catalogue is built from it.
class PoliciesPage : public ::testing::Test {
 protected:
  PoliciesPage()
      : catalogue_(folder_, {{1, "FS01", "D:", "Office"}},
                   {{1, "\\logs\\", "a", ".log", 2048, "alice", "CORP", ""},
                    {1, "\\logs\\", "b", ".log", 4096, "bob", "CORP", ""},
                    {1, "\\docs\\", "c", ".doc", 8192, "bob", "CORP", ""}}) {
    ado::Connection db;
    db.Open(catalogue_.connection());
    // The policy tables as the policy manager makes them, and two policies, one with a name
    // and a criterion that carry markup.
    db.Execute(
        "CREATE TABLE [dbo].[STORAGEPOLICY] ([ID] [binary] (10) NOT NULL , [NAME] [char] "
        "(128) NOT NULL , [DESTINATION] [Char](256), [PRESERVEHIERARCHY] [bit] NOT NULL)");
    db.Execute(
        "CREATE TABLE [dbo].[POLICYDEF] ([POLICYID] [binary] (10) NOT NULL , [Value] "
        "[Char](256) NOT NULL )");
    // In SQL a doubled quote stands for one, so the stored name is Bob's logs and the criterion on
    // the next line ends in '.log'. The tests look for these texts in their escaped form.
    db.Execute("INSERT INTO STORAGEPOLICY VALUES (0x01, 'Bob''s logs', 'E:\\Archive', 1)");
    db.Execute("INSERT INTO POLICYDEF VALUES (0x01, ' Extension  =  ''.log'' ')");
    db.Execute("INSERT INTO POLICYDEF VALUES (0x01, ' Owner  =  ''bob'' ')");
    db.Execute("INSERT INTO STORAGEPOLICY VALUES (0x02, '<b>x</b>', 'E:\\<i>', 1)");
    db.Execute("INSERT INTO POLICYDEF VALUES (0x02, ' FileName  LIKE ''<script>%'' ')");
    // No file is named like this, so the second policy gives a preview a criterion that matches
    // none of the three files.
    db.Close();
    settings_.connectionString = catalogue_.connection();
  }

  WebResponse get(page::TextMap query = {}, const std::string& method = "GET") const {
    return Console(settings_).serve({method, "/policies", {}, std::move(query), "admin", "::1"});
  }

  test::TempFolder folder_;
  test::CatalogueFixture catalogue_;
  Settings settings_;
};

TEST_F(PoliciesPage, ListsThePoliciesWithTheirCriteriaAsText) {
  const WebResponse page = get();
  ASSERT_EQ(page.status, 200) << page.body;
  // The cell keeps the criterion's leading blank and its double blanks but not the trailing one.
  // Criteria of one policy are joined with <br> in the order they were inserted.
  EXPECT_NE(page.body.find("<td>Bob&#39;s logs</td><td>E:\\Archive</td><td> Extension  =  "
                           "&#39;.log&#39;<br> Owner  =  &#39;bob&#39;</td>"),
            std::string::npos)
      << page.body;
  // In the link the name is encoded for a URL and not for HTML: the blank becomes + and the
  // apostrophe %27.
  EXPECT_NE(page.body.find("<a href=\"/policies?name=Bob%27s+logs\">Preview</a>"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<a href=\"/policies?name=%3Cb%3Ex%3C%2Fb%3E\">Preview</a>"),
            std::string::npos);
  EXPECT_NE(page.body.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>x"), std::string::npos);
  EXPECT_EQ(page.body.find("<i>"), std::string::npos);
}

TEST_F(PoliciesPage, PreviewShowsTheCountsTheNarrowingAndTheCharts) {
  // The name is asked for in another case than the stored Bob's logs, and the policy must still be
  // found.
  const WebResponse page = get({{"name", "bob's LOGS"}});
  ASSERT_EQ(page.status, 200) << page.body;
  // Only file b is both .log and bob's: 4096 bytes, or 4.0 KB. The whole catalogue is 2048 + 4096
  // + 8192 = 14336 bytes, or 14.0 KB.
  EXPECT_NE(page.body.find("The policy selects <strong>1 files, 4.0 KB</strong> of the 3 files, "
                           "14.0 KB"),
            std::string::npos)
      << page.body;
  // Each criterion alone and with those before it.
  EXPECT_NE(page.body.find("<td>1</td><td> Extension  =  &#39;.log&#39;</td><td class=number>2"
                           "</td><td class=number>6.0 KB</td><td class=number>2</td>"),
            std::string::npos)
      << page.body;
  // Alone, the owner criterion takes b and c, 4096 + 8192 = 12288 bytes or 12.0 KB. The last
  // column counts what is left after the first criterion too, which is b alone.
  EXPECT_NE(page.body.find("<td>2</td><td> Owner  =  &#39;bob&#39;</td><td class=number>2</td>"
                           "<td class=number>12.0 KB</td><td class=number>1</td>"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<svg"), std::string::npos);
  EXPECT_NE(page.body.find("<h3>Selected files by owner</h3>"), std::string::npos);
  EXPECT_NE(page.body.find("<td>CORP\\bob</td>"), std::string::npos);

  const WebResponse marked = get({{"name", "<b>x</b>"}});
  ASSERT_EQ(marked.status, 200) << marked.body;
  EXPECT_EQ(marked.body.find("<script>"), std::string::npos);
  EXPECT_EQ(marked.body.find("<b>x"), std::string::npos);
}

TEST_F(PoliciesPage, RefusesWhatItCannotShowAndAnythingButGet) {
  // The unknown name comes back in the message, so it has to be escaped there as well.
  const WebResponse missing = get({{"name", "<img src=x>"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("There is no policy named &lt;img src=x&gt;."), std::string::npos);
  EXPECT_EQ(get({}, "POST").status, 405);
  Settings broken;
  // The database file does not exist and the string does not ask for it to be created, so opening
  // fails and the page answers 500 with the error number and text.
  broken.connectionString = "Provider=TarnEmbedded;Data Source=" + folder_.file("missing.db");
  const WebResponse failed = Console(broken).serve({"GET", "/policies", {}, {}, "admin", "::1"});
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("-2147467259 : "), std::string::npos) << failed.body;
}

}  // namespace
}  // namespace tarn::web
