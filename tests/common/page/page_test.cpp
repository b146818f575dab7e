// The page host objects: what a component reads from the request, writes to the response and
// asks of the server, typed and late-bound, and the page's start and end notifications.
#include "common/page/page.h"

#include <gtest/gtest.h>

#include "common/runtime/error.h"

namespace {

using tarn::com::CallKind;
using tarn::com::MemberTable;
using tarn::page::ScriptingContext;
using tarn::runtime::ObjectRef;
using tarn::runtime::RuntimeError;
using tarn::runtime::Variant;

// Exercises the objects a page offers its components: encoding by the server, reading the request,
// collecting the response and keeping shared values. Most are tried through typed calls first,
// then one test reaches them by name through a ScriptingContext and expects the same state. The
// last tests pass such a context to components at page start, take it back at page end, and check
// which values are accepted as a context.
TEST(Server, URLEncode) {
  // Letters and digits pass through, a space becomes a plus, and every other byte becomes a
  // percent sign with two upper-case hex digits. A literal plus must therefore turn into %2B, or
  // it would read as a space. The zero byte is built with an explicit length because a plain
  // literal would end before it.
  struct Case {
    std::string text, encoded;
  } cases[] = {
      {"", ""},
      {"abcXYZ019", "abcXYZ019"},
      {"a b", "a+b"},
      {"  ", "++"},
      {"Disk Group #1", "Disk+Group+%231"},
      {"a&b=c?d/e", "a%26b%3Dc%3Fd%2Fe"},
      {"-_.!~*'()", "%2D%5F%2E%21%7E%2A%27%28%29"},
      {"\\\\SRV1\\C$", "%5C%5CSRV1%5CC%24"},
      {"%+", "%25%2B"},
      {"\t\r\n", "%09%0D%0A"},
      {std::string("\0", 1), "%00"},
      {"caf\xC3\xA9", "caf%C3%A9"},  // every byte of a UTF-8 sequence
      {"\xFF", "%FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tarn::page::Server::URLEncode(c.text), c.encoded);
  }
}

TEST(Server, HTMLEncode) {
  // The ampersand must not be encoded after the others, or "&lt;" would turn into "&amp;lt;".
  // Single quotes stay as they are.
  EXPECT_EQ(tarn::page::Server::HTMLEncode(R"(<a href="x">Tom & 'Jerry'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; 'Jerry'&lt;/a&gt;");
}

TEST(Request, ItemReadsTheFormThenTheQueryStringAndMissingIsEmptyText) {
  // The arguments are the form, the query string and the server variables. CompName is in the
  // first two, in different case, so the result shows which one wins.
  tarn::page::Request request({{"CompName", "SRV1"}, {"Empty", ""}},
                              {{"compname", "QUERY"}, {"Sort", "Size"}},
                              {{"AUTH_USER", "CORP\\j"}});
  EXPECT_EQ(request.Item("CompName"), "SRV1");
  EXPECT_EQ(request.Item("COMPNAME"), "SRV1");
  EXPECT_EQ(request.Item("Empty"), "");  // submitted empty: the query string is not consulted
  EXPECT_EQ(request.Item("sort"), "Size");
  EXPECT_EQ(request.Item("Missing"), "");
  // Unlike Item, Form does not fall back to the query string, where Sort is present.
  EXPECT_EQ(request.Form("Sort"), "");
  EXPECT_EQ(request.QueryString("CompName"), "QUERY");
  EXPECT_EQ(request.ServerVariables("auth_user"), "CORP\\j");
  EXPECT_EQ(request.ServerVariables("REMOTE_ADDR"), "");
}

TEST(Response, WriteAppendsInCallOrder) {
  tarn::page::Response response;
  response.Write("<table>");
  response.Write("");
  response.Write("<tr>");
  EXPECT_EQ(response.text(), "<table><tr>");
}

TEST(ScriptingContext, ALateBoundPageReachesTheSameObjects) {
  auto context = std::make_shared<ScriptingContext>();
  // Stored through the typed interface and read back by name below, so both routes must share one
  // object.
  context->Request()->setForm("CompName", "SRV1");
  context->Application()->setContents("ConnectionString", Variant("DSN=VELMTARN"));

  // Takes the arguments by value because the call needs a vector it may change.
  auto member = [](const Variant& object, const char* name, std::vector<Variant> args) {
    return tarn::com::invoke(object, name, CallKind::Method, args);
  };
  const Variant page(ObjectRef{context});
  const Variant request = tarn::com::invoke(page, "request", CallKind::PropertyGet, {});
  const Variant response = tarn::com::invoke(page, "Response", CallKind::PropertyGet, {});
  const Variant server = tarn::com::invoke(page, "Server", CallKind::PropertyGet, {});
  const Variant application = tarn::com::invoke(page, "Application", CallKind::PropertyGet, {});
  const Variant session = tarn::com::invoke(page, "Session", CallKind::PropertyGet, {});

  EXPECT_EQ(member(request, "Item", {Variant("compname")}), Variant("SRV1"));
  EXPECT_EQ(member(request, "Form", {Variant("Nope")}), Variant(""));
  EXPECT_EQ(member(application, "Contents", {Variant("ConnectionString")}),
            Variant("DSN=VELMTARN"));
  // An unset entry is an empty variant, whereas a missing form field above is empty text.
  EXPECT_EQ(member(application, "Contents", {Variant("Unset")}), Variant());
  EXPECT_EQ(member(session, "Contents", {Variant("Unset")}), Variant());
  EXPECT_EQ(member(server, "URLEncode", {Variant("a b")}), Variant("a+b"));
  member(response, "Write", {Variant("<p>")});
  member(response, "Write", {Variant(std::int32_t{42})});
  member(response, "Write", {Variant::null()});
  // The number is written as its text and the null adds nothing, leaving "<p>42".
  EXPECT_EQ(context->Response()->text(), "<p>42");
  EXPECT_THROW(member(response, "Write", {}), RuntimeError);
}

// A component with both notifications. It holds the context from start to end, then releases it
// and counts the end, so a test can see that each call arrived.
class PageAware : public tarn::com::Object {
 public:
  std::string progId() const override { return "PageTest.PageAware"; }
  const MemberTable& memberTable() const override {
    static const MemberTable table = MemberTable::Builder<PageAware>()
                                         .method("OnStartPage", 1, 1,
                                                 [](PageAware& p, MemberTable::Args a) {
                                                   p.context = tarn::page::contextFrom(a[0]);
                                                   return Variant();
                                                 })
                                         .method("OnEndPage", 0, 0,
                                                 [](PageAware& p, MemberTable::Args) {
                                                   p.context.reset();
                                                   ++p.ended;
                                                   return Variant();
                                                 })
                                         .build();
    return table;
  }
  std::shared_ptr<ScriptingContext> context;
  int ended = 0;
};

// A component without members, for which the notifications have nothing to call and must pass
// without an error.
class PageBlind : public tarn::com::Object {
 public:
  std::string progId() const override { return "PageTest.PageBlind"; }
  const MemberTable& memberTable() const override {
    static const MemberTable table = MemberTable::Builder<PageBlind>().build();
    return table;
  }
};

TEST(PageEvents, StartAndEndReachOnlyClassesThatHaveThem) {
  auto context = std::make_shared<ScriptingContext>();
  PageAware aware;
  tarn::page::startPage(aware, context);
  EXPECT_EQ(aware.context, context);
  tarn::page::endPage(aware);
  // The component must have dropped its reference, though the test's own keeps the context alive.
  EXPECT_EQ(aware.context, nullptr);
  EXPECT_EQ(aware.ended, 1);

  PageBlind blind;
  EXPECT_NO_THROW(tarn::page::startPage(blind, context));
  EXPECT_NO_THROW(tarn::page::endPage(blind));
}

TEST(PageEvents, TheContextMustBeAScriptingContext) {
  // Returns the error number, or 0 when the value is accepted.
  auto number = [](const Variant& v) {
    try {
      tarn::page::contextFrom(v);
    } catch (const RuntimeError& e) {
      return e.number();
    }
    return 0;
  };
  EXPECT_EQ(number(Variant()), 424);
  EXPECT_EQ(number(Variant("page")), 424);
  // An object of the wrong class gives 13, unlike the values above, which are no objects at all
  // and give 424.
  EXPECT_EQ(number(Variant(ObjectRef(std::make_shared<PageBlind>()))), 13);
  EXPECT_EQ(number(Variant(ObjectRef(std::make_shared<ScriptingContext>()))), 0);
}

}  // namespace
