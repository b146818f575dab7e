// The web console's own logic: the form token it inserts, the escaping of what it shows, the
// session cookie and store, the origin check, the request field parser, the users file and the
// slowing of failed logins; and pages that must refuse what they are sent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>

#include "tests/support/components.h"
#include "tests/support/temp_folder.h"
#include "web/catalogue_check.h"
#include "web/html.h"
#include "web/pages.h"
#include "web/server.h"
#include "web/sessions.h"
#include "web/users.h"

namespace tarn::web {
namespace {

// Checks the console's parts mostly by direct calls on plain strings, with the time passed in as
// an argument, so that expiry and login delays are tested without waiting. Tests that need files
// make their own TempFolder. Pages are asked for through Console::serve with a hand-built request
// that already names its user, so no server or session is involved. The last test differs: it runs
// the built tarn-console through the shell and judges it by exit status and error text.
TEST(WebToken, GoesIntoEveryFormAndNothingElseChanges) {
  const std::string f = "<input type=hidden name=TarnToken value=ab12>";
  // The cases fix what counts as a form tag: any letter case, a > inside a quoted attribute does
  // not end it, a longer name such as formation is not one, and a tag that is never closed is left
  // as it was.
  const struct {
    std::string html, expected;
  } cases[] = {
      {"<form method=post action=Report.asp target=_blank><table>",
       "<form method=post action=Report.asp target=_blank>" + f + "<table>"},
      {" <FORM method=post>a</form><form>b</form>",
       " <FORM method=post>" + f + "a</form><form>" + f + "b</form>"},
      {"<form action=\"a>b\" x='c>d'>", "<form action=\"a>b\" x='c>d'>" + f},
      {"<formation>text</formation><p>no form</p>", "<formation>text</formation><p>no form</p>"},
      {"<form method=post", "<form method=post"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(insertToken(c.html, "ab12"), c.expected) << c.html;
}

TEST(WebEscape, TextCannotBecomeMarkup) {
  EXPECT_EQ(escape("<script>alert('x&y')</script> \"q\""),
            "&lt;script&gt;alert(&#39;x&amp;y&#39;)&lt;/script&gt; &quot;q&quot;");
  // The last argument is the function that turns each bar's value into text; title and labels are
  // plain text that the chart escapes itself.
  const std::string chart = barChart("Owners <b>", {{"O'Brien <i>", 10}, {"none", 0}}, &sizeText);
  EXPECT_NE(chart.find("O&#39;Brien &lt;i&gt;"), std::string::npos);
  EXPECT_EQ(chart.find("<i>"), std::string::npos);
  EXPECT_EQ(chart.find("none"), std::string::npos) << "empty bars are left out";
  // Without bars the result is empty text, not a title over nothing.
  EXPECT_EQ(barChart("empty", {}, &sizeText), "");

  // A component's text keeps its own line breaks and paragraphs, and nothing else.
  EXPECT_EQ(componentText("<br><br><p>Copied <b>x</b> & <BR y>.</p>"),
            "<br><br><p>Copied &lt;b&gt;x&lt;/b&gt; &amp; &lt;BR y&gt;.</p>");
  // An upper-case <BR> comes out as <br> and &nbsp; passes through, while the tag quoted from the
  // SQL is escaped.
  EXPECT_EQ(componentText("-2147217900 : Bad<BR>SELECT '<script>'&nbsp;x"),
            "-2147217900 : Bad<br>SELECT &#39;&lt;script&gt;&#39;&nbsp;x");
}

TEST(WebSession, CookieIsHttpOnlyStrictAndExpires) {
  const std::string id = randomToken();
  // 64 hexadecimal digits stand for 32 bytes. They need no quoting in a cookie or an attribute.
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(sessionCookie(id, std::chrono::seconds(600)),
            "tarn_session=" + id + "; Path=/; Max-Age=600; HttpOnly; SameSite=Strict");
  // Max-Age=0 makes the browser drop the cookie. Name and Path must match those of the login's
  // cookie, or the browser would keep that one.
  EXPECT_EQ(expiredSessionCookie(), "tarn_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");

  const struct {
    const char* header;
    const char* value;
  } cases[] = {{"tarn_session=abc", "abc"},
               {"a=1; tarn_session=abc; b=2", "abc"},
               {"xtarn_session=abc", ""},
               {"tarn_session", ""},
               {"", ""}};
  // The whole name must match, so xtarn_session is not taken, and a name without = reads the same
  // as no cookie: empty.
  for (const auto& c : cases) EXPECT_EQ(cookieValue(c.header, kSessionCookie), c.value) << c.header;
}

TEST(WebSession, StoreGivesEachLoginItsOwnIdAndTokenUntilExpiryOrLogout) {
  SessionStore store(std::chrono::seconds(60));
  const auto t0 = Clock::now();
  const std::string a = store.open("jsmith", t0), b = store.open("jsmith", t0);
  EXPECT_NE(a, b);
  const auto sa = store.find(a, t0), sb = store.find(b, t0);
  // Stops the test here if either is missing, since both are dereferenced below.
  ASSERT_TRUE(sa && sb);
  EXPECT_EQ(sa->user, "jsmith");
  EXPECT_NE(sa->token, sb->token);
  EXPECT_EQ(sa->token.size(), 64u);
  EXPECT_FALSE(store.find("not-" + a, t0));
  EXPECT_TRUE(store.find(a, t0 + std::chrono::seconds(59)));
  // The lifetime excludes its end: with 60 seconds the session is found at 59 and gone at 60.
  EXPECT_FALSE(store.find(a, t0 + std::chrono::seconds(60))) << "expired";
  // Depends on the line before: that find removed the entry, so even an earlier time no longer
  // brings it back. A lookup can therefore change the store.
  EXPECT_FALSE(store.find(a, t0)) << "an expired session is forgotten";
  store.close(b);
  // b was not looked up after its expiry, so it is close that removed it.
  EXPECT_FALSE(store.find(b, t0));
  EXPECT_TRUE(sameSecret("abc", "abc"));
  EXPECT_FALSE(sameSecret("abc", "abd"));
  EXPECT_FALSE(sameSecret("abc", "ab"));
}

TEST(WebOrigin, OnlyTheConsolesOwnOriginOrNone) {
  // The second argument tells whether the request had an Origin header at all; without one the
  // request is let through.
  EXPECT_TRUE(originAllowed("", false, "127.0.0.1:8080"));
  EXPECT_TRUE(originAllowed("http://127.0.0.1:8080", true, "127.0.0.1:8080"));
  EXPECT_TRUE(originAllowed("https://console.example", true, "console.example"));
  EXPECT_FALSE(originAllowed("http://evil.example", true, "127.0.0.1:8080"));
  // Browsers send the word null for an origin they will not name. It is present and matches no
  // host, so it is refused.
  EXPECT_FALSE(originAllowed("null", true, "127.0.0.1:8080"));
  EXPECT_FALSE(originAllowed("http://127.0.0.1:8081", true, "127.0.0.1:8080"));
  // The host must match to its end; comparing only the beginning would let this one through.
  EXPECT_FALSE(originAllowed("http://127.0.0.1:8080.evil.example", true, "127.0.0.1:8080"));
  // With no Host to compare with, a given origin cannot match.
  EXPECT_FALSE(originAllowed("http://127.0.0.1:8080", true, ""));
}

TEST(WebFields, FormTextDecodesAsBrowsersEncode) {
  const page::TextMap fields = parseFields(
      "CompName=SRV1&EqualCompName=%3C%3E&FileOwner=O%27Brien+X&Empty=&Bare"
      "&Bad=%zz%4&x=1&X=2&&");
  EXPECT_EQ(fields.at("CompName"), "SRV1");
  EXPECT_EQ(fields.at("EqualCompName"), "<>");
  EXPECT_EQ(fields.at("FileOwner"), "O'Brien X");
  EXPECT_EQ(fields.at("Empty"), "");
  EXPECT_EQ(fields.at("Bare"), "");
  // Broken percent sequences stay as they were typed instead of failing the whole form.
  EXPECT_EQ(fields.at("Bad"), "%zz%4");
  // The form has x and X, so names are matched without regard to case, and the values are joined
  // in the order they came.
  EXPECT_EQ(fields.at("x"), "1, 2") << "a repeated name keeps both values";
  EXPECT_EQ(parseFields("").size(), 0u);
}

TEST(WebUsers, PasswordsAreHashedCheckedAndReplaced) {
  test::TempFolder folder;
  const std::string file = folder.file("users");
  EXPECT_FALSE(checkPassword(file, "admin", "x")) << "a missing file has no users";
  setPassword(file, "admin", "first secret");
  setPassword(file, "jsmith", "other");
  const std::string text = test::readFile(file);
  EXPECT_EQ(text.find("first secret"), std::string::npos);
  // rfind from position 0 can match only there, so this tests how the text starts: an entry is the
  // name, a colon and the Argon2id hash.
  EXPECT_EQ(text.rfind("admin:$argon2id$", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  EXPECT_TRUE(checkPassword(file, "admin", "first secret"));
  EXPECT_FALSE(checkPassword(file, "admin", "first secreT"));
  EXPECT_FALSE(checkPassword(file, "Admin", "first secret"));
  EXPECT_FALSE(checkPassword(file, "nobody", "first secret"));
  setPassword(file, "admin", "second");
  EXPECT_FALSE(checkPassword(file, "admin", "first secret"));
  EXPECT_TRUE(checkPassword(file, "admin", "second"));
  EXPECT_TRUE(checkPassword(file, "jsmith", "other")) << "other users stay";

  // A colon ends the name within an entry and a line break ends the entry, so a name holding
  // either could not be read back as itself.
  for (const char* bad : {"", "a:b", "a\nb"}) EXPECT_THROW(setPassword(file, bad, "p"), UsersError);
}

TEST(WebThrottle, EachFailureAddsToTheWaitUpToALimit) {
  LoginThrottle throttle;
  const auto t0 = Clock::now();
  EXPECT_EQ(throttle.delayFor("admin", "1.2.3.4", t0).count(), 0);
  throttle.failed("admin", "1.2.3.4", t0);
  throttle.failed("admin", "1.2.3.4", t0);
  // Asked from an address with no failures, so the wait comes from the name's count alone: two
  // failures, two steps.
  EXPECT_EQ(throttle.delayFor("admin", "5.6.7.8", t0), 2 * LoginThrottle::kStep);
  EXPECT_EQ(throttle.delayFor("other", "1.2.3.4", t0), 2 * LoginThrottle::kStep)
      << "guessing other names from one address is slowed too";
  // That makes 22 failures, enough to reach the upper limit.
  for (int i = 0; i < 20; ++i) throttle.failed("admin", "1.2.3.4", t0);
  EXPECT_EQ(throttle.delayFor("admin", "1.2.3.4", t0), LoginThrottle::kMost);
  // Once the window has passed, the failures no longer count against the name.
  EXPECT_EQ(
      throttle.delayFor("admin", "9.9.9.9", t0 + LoginThrottle::kWindow + std::chrono::seconds(1))
          .count(),
      0);
  // Only the name is given here, so the check asks from an address that has no failures of its
  // own.
  throttle.succeeded("admin");
  EXPECT_EQ(throttle.delayFor("admin", "5.6.7.8", t0).count(), 0);

  // A posted name can be as long as a form: only its first bytes are kept for the count.
  const std::string guessed(1 << 20, 'a');
  throttle.failed(guessed + "1", "5.6.7.8", t0);
  // The two names differ only in their last character, far beyond the bytes kept, so they share
  // one count.
  EXPECT_EQ(throttle.delayFor(guessed + "2", "9.9.9.9", t0), LoginThrottle::kStep);
  EXPECT_EQ(throttle.delayFor(guessed.substr(0, LoginThrottle::kNameBytes), "9.9.9.9", t0),
            LoginThrottle::kStep);
}

TEST(WebPages, RefuseWhatCouldChangeThePageOrLeaveTheFolder) {
  test::TempFolder folder;
  test::writeFile(folder.file("files/jscripts.js"), "// script");
  // Lies beside the served folder, where a path with .. would reach it if it were simply joined
  // on.
  test::writeFile(folder.file("secret.txt"), "secret");
  Settings settings;
  settings.staticFolder = folder.file("files");
  const Console console(settings);
  // Third comes the posted form, fourth the query; only the query varies here.
  auto get = [&](const std::string& path, page::TextMap query = {}) {
    return console.serve({"GET", path, {}, std::move(query), "admin", "127.0.0.1"});
  };

  EXPECT_EQ(get("/jscripts.js").body, "// script");
  EXPECT_EQ(get("/forms/jscripts.js").status, 200);
  for (const char* path : {"/images/../secret.txt", "/images/..", "/../secret.txt", "/images/"})
    EXPECT_EQ(get(path).status, 404) << path;

  // A report name that could add an attribute is refused, and the answer does not repeat it.
  const WebResponse form = get("/forms/TarnGeneralReport", {{"ReportName", "x onfocus=alert(1)"}});
  EXPECT_EQ(form.status, 400);
  EXPECT_EQ(form.body.find("onfocus"), std::string::npos);

  // A posted name that is no report is repeated in the answer, so it must come back escaped.
  const WebResponse report = console.serve(
      {"POST", "/Report.asp", {{"ReportName", "<img src=x>"}}, {}, "admin", "127.0.0.1"});
  EXPECT_EQ(report.status, 404);
  EXPECT_NE(report.body.find("&lt;img src=x&gt;"), std::string::npos);
  EXPECT_EQ(get("/Report.asp").status, 405) << "a report runs only when a form posts it";
  EXPECT_EQ(get("/nothing").status, 404);
}

TEST(WebCatalogue, AConnectionThatCannotBeOpenedAtStartIsToldOfWithoutItsPassword) {
  test::TempFolder folder;
  // The file does not exist and the string does not ask to create it, so opening fails.
  const std::string missing =
      "Provider=TarnEmbedded;Data Source=" + folder.file("none.db") + ";PWD=s3cret";
  const std::string problem = catalogueProblem(missing);
  EXPECT_FALSE(problem.empty());
  const std::string warning = catalogueWarning(missing, problem);
  // The closing quote follows the file name directly: the whole PWD pair is gone, not just its
  // value.
  EXPECT_EQ(warning.rfind("tarn-console: cannot open the catalogue \"Provider=TarnEmbedded;Data "
                          "Source=" +
                              folder.file("none.db") + "\": " + problem,
                          0),
            0)
      << warning;
  EXPECT_EQ(warning.find("s3cret"), std::string::npos);
  // Not even when the string asks an open connection to keep it.
  EXPECT_EQ(catalogueWarning(missing + ";Persist Security Info=True", problem).find("s3cret"),
            std::string::npos);
  // One that opens says nothing.
  EXPECT_EQ(catalogueProblem("Provider=TarnEmbedded;Data Source=" + folder.file("made.db") +
                             ";Create=True"),
            "");
}

// The program's help, asked for alone or after adduser's arguments, is output like any other:
// a full disk is no success.
TEST(WebProgram, HelpThatCannotBeWrittenIsAFailure) {
  test::TempFolder folder;
  const std::string program = test::buildDir() + "/bin/tarn-console";
  for (const std::string& args :
       {std::string("--help"), "adduser '" + folder.file("users") + "' admin --help"}) {
    SCOPED_TRACE(args);
    const std::string err = folder.file("err");
    // On Linux each write to /dev/full fails with "No space left on device", while /dev/null takes
    // everything.
    for (const char* out : {"/dev/null", "/dev/full"}) {
      const std::string command = "'" + program + "' " + args + " > " + out + " 2> '" + err + "'";
      // system returns a wait status, not the exit code, so it has to be unpacked with the W
      // macros.
      const int raw = std::system(command.c_str());
      const bool full = std::string(out) == "/dev/full";
      EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == (full ? 1 : 0)) << out;
      // The shell empties the error file before each run, so this is the text of the latest run
      // only.
      EXPECT_EQ(test::readFile(err),
                full ? "tarn-console: cannot write the output: No space left on device\n" : "");
    }
  }
  // With --help after its arguments, adduser must not have created the users file.
  EXPECT_FALSE(test::exists(folder.file("users")));
}

}  // namespace
}  // namespace tarn::web
