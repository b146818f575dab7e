// The small routines of the console component: the schedule pages' time formatters, the
// hexadecimal text of a byte column, the directory path filter and the character cut.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/ado/ado.h"
#include "common/page/page.h"
#include "common/runtime/conversions.h"
#include "console/bas_synchronize.h"
#include "console/c_synchronize.h"
#include "tests/support/temp_folder.h"

namespace tarn::console {
namespace {

using runtime::Variant;

// Pins every sample to one day, 7 March 2001, so that only the time of day differs between cases.
Variant at(int hour, int minute, int second = 0) {
  return Variant(runtime::makeDate({2001, 3, 7, hour, minute, second}));
}

// The result carries no mark of the half, so midnight and noon both read 12:00 and 13:05 reads
// 01:05. Seconds are cut rather than rounded: 23:59:59 stays 11:59. Null gives a blank cell, and
// text that reads as a time is converted first, so "14:05" becomes 02:05.
TEST(Formatters, ConvertTimeToHhMmOnATwelveHourClock) {
  struct Case {
    Variant time;
    std::string text;
  };
  const Case cases[] = {
      {at(0, 0), "12:00"},   {at(0, 7), "12:07"},         {at(12, 0), "12:00"},
      {at(12, 30), "12:30"}, {at(13, 5), "01:05"},        {at(23, 59, 59), "11:59"},
      {at(9, 9), "09:09"},   {Variant::null(), "&nbsp;"}, {Variant("14:05"), "02:05"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConvertTimeToHhMm(c.time), c.text) << runtime::displayText(c.time);
  // Text that is no time raises instead of falling back to the blank cell that Null gets.
  EXPECT_THROW(ConvertTimeToHhMm(Variant("not a time")), runtime::RuntimeError);
}

TEST(Formatters, AmPmListsTheCurrentHalfFirstInOneWrite) {
  test::TempFolder folder;
  cSynchronize sync(folder.path());
  auto context = std::make_shared<page::ScriptingContext>();
  sync.OnStartPage(Variant(runtime::ObjectRef(context)));
  const std::string pm = "<OPTION><FONT SIZE=2 FACE=Arial>PM</FONT></OPTION>";
  const std::string am = "<OPTION><FONT SIZE=2 FACE=Arial>AM</FONT></OPTION>";
  struct Case {
    Variant time;
    std::string options;
  };
  // Noon already counts as PM and one second earlier is still AM. A Null time lists AM first, just
  // as midnight does.
  const Case cases[] = {
      {at(12, 0), pm + am}, {at(11, 59, 59), am + pm},  {at(14, 0), pm + am},
      {at(0, 0), am + pm},  {Variant::null(), am + pm},
  };
  for (const Case& c : cases) {
    // A new context for each case starts with an empty Response, so the whole text can be compared
    // with one select.
    context = std::make_shared<page::ScriptingContext>();
    sync.OnStartPage(Variant(runtime::ObjectRef(context)));
    EXPECT_EQ(sync.amPM(Variant("Start"), c.time), Variant());
    EXPECT_EQ(context->Response()->text(), "<SELECT name=amPMStart>" + c.options + "</select>");
  }
  // A name read from a Null field: the select is named amPM alone, as text joined with Null is.
  context = std::make_shared<page::ScriptingContext>();
  sync.OnStartPage(Variant(runtime::ObjectRef(context)));
  EXPECT_EQ(sync.amPM(Variant::null(), at(18, 30)), Variant());
  EXPECT_EQ(context->Response()->text(), "<SELECT name=amPM>" + pm + am + "</select>");
}

TEST(Formatters, BinaryFieldToHexGivesTheBytesInStoredOrder) {
  test::TempFolder folder;
  auto db = std::make_shared<ado::Connection>();
  db->Open("Provider=TarnEmbedded;Data Source=" + folder.file("hex.db") + ";Create=True");
  db->Execute("CREATE TABLE T (b varbinary(16) NULL, g binary(16) NULL, t varchar(8) NULL)");
  // The first value starts with a zero byte, which must survive as "00": three bytes give six
  // digits. The second fills its sixteen bytes exactly, so no padding shows in the result.
  db->Execute("INSERT INTO T VALUES (0x000AFF, 0x00112233445566778899AABBCCDDEEFF, 'text')");
  db->Execute("INSERT INTO T VALUES (NULL, NULL, NULL)");
  auto rs = std::make_shared<ado::Recordset>();
  rs->Open("SELECT b, g, t FROM T", db);
  // The Variant refers to the same recordset as rs, so the moves below change the row that the
  // function reads.
  const Variant rsValue{runtime::ObjectRef(rs)};
  EXPECT_EQ(BinaryFieldToHex(rsValue, Variant("b")), "000AFF");
  EXPECT_EQ(BinaryFieldToHex(rsValue, Variant("g")), "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(BinaryFieldToHex(rsValue, Variant("b")), "000AFF");  // the same row again
  EXPECT_EQ(BinaryFieldToHex(rsValue, Variant("t")), "");        // not bytes
  EXPECT_EQ(BinaryFieldToHex(rsValue, Variant("missing")), "");
  // An argument that is no recordset gives empty text like the other failures; the caller sees no
  // error.
  EXPECT_EQ(BinaryFieldToHex(Variant("no recordset"), Variant("b")), "");
  rs->MoveNext();
  EXPECT_EQ(BinaryFieldToHex(rsValue, Variant("b")), "");  // Null
  rs->MoveNext();
  EXPECT_EQ(BinaryFieldToHex(rsValue, Variant("b")), "");  // no current row
  rs->Close();
  db->Close();
}

// The range kept runs from 0x21 to 0x7D, so blanks, tabs, line ends and the tilde, 0x7E, all drop
// out.
TEST(Formatters, CleanPathTextKeepsExclamationToClosingBrace) {
  EXPECT_EQ(CleanPathText("C:\\Program Files\\Tarn~1\\data\t\r\n"),
            "C:\\ProgramFiles\\Tarn1\\data");
  EXPECT_EQ(CleanPathText("!}{|"), "!}{|");
  // Both UTF-8 bytes of the accented letter lie above the closing brace, so the letter goes as a
  // whole.
  EXPECT_EQ(CleanPathText("D:\\Caf\xC3\xA9\\"), "D:\\Caf\\");
  // The explicit length of 3 keeps the zero byte in the input; without it the string would end
  // after "a".
  EXPECT_EQ(CleanPathText(std::string("a\0b", 3)), "ab");
  EXPECT_EQ(CleanPathText(""), "");
}

TEST(Formatters, LeftCharactersNeverSplitsACharacter) {
  EXPECT_EQ(leftCharacters("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 16), "ABCDEFGHIJKLMNOP");
  // The limit counts characters, not bytes: four characters here take five bytes, and a cut at
  // four bytes would leave half a letter.
  EXPECT_EQ(leftCharacters("Caf\xC3\xA9s", 4), "Caf\xC3\xA9");
  EXPECT_EQ(leftCharacters("C:", 2), "C:");
  EXPECT_EQ(leftCharacters("short", 64), "short");
  EXPECT_EQ(leftCharacters("x", 0), "");
}

}  // namespace
}  // namespace tarn::console
