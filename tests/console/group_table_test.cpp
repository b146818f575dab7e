// The partition-group rows over a recordset of the catalogue's PartitionGroup table that the
// page opened on the embedded engine: the links, the escaping, the zero date, the no-groups row
// and the failures that leave the page untouched.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/ado/ado.h"
#include "common/page/page.h"
#include "console/c_synchronize.h"
#include "tests/console/console_fixture.h"
#include "tests/support/temp_folder.h"

namespace tarn::console {
namespace {

using runtime::Variant;

// Shared by the insert and the queries, so the order here must match the order of the values in
// SetUp. The two job times come last.
constexpr const char* kGroupColumns =
    "PartitionGroupId, PartitionGroupName, PartitionGroupDescription, DayOfWeekMap, "
    "LastJobStartTime, LastJobStopTime";

class GroupTable : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = fixture::database(folder_.file("catalogue.db"), "catalogue/catalogue.sql");
    // The three groups split the edge cases between them: a full id with markup in its texts and a
    // stop time of six o'clock on the zero date; a short id with Null description and map; a short
    // map with an empty description.
    db_->Execute(
        "INSERT INTO PartitionGroup (" + std::string(kGroupColumns) +
        ") VALUES "
        "(0x0102030405060708090A0B0C0D0E0F10, 'Finance & Legal', 'Month <end>', '1000001', "
        "'1/1/1900', '1/1/1900 06:00:00'),"
        "(0xFF, 'Plain', NULL, NULL, '03/07/2001 14:05:09', '03/07/2001'),"
        "(0x0A, 'Third', '', '0101', '1/1/1900', '1/1/1900')");
    context_ = std::make_shared<page::ScriptingContext>();
    sync_.OnStartPage(Variant(runtime::ObjectRef(context_)));
  }

  // Each call replaces rs_, so it names the recordset opened last; the first test uses it to see
  // how far the table was read.
  Variant open(const std::string& sql) {
    rs_ = std::make_shared<ado::Recordset>();
    rs_->Open(sql, db_);
    return Variant(runtime::ObjectRef(rs_));
  }

  std::string page() const { return context_->Response()->text(); }

  // Declared first because sync_ needs its path, and so destroyed last: the recordset and the
  // connection go before the folder that holds the database file.
  test::TempFolder folder_;
  std::shared_ptr<ado::Connection> db_;
  std::shared_ptr<ado::Recordset> rs_;
  std::shared_ptr<page::ScriptingContext> context_;
  cSynchronize sync_{folder_.path()};
};

struct Row {
  // The name is needed twice, since it is encoded one way inside a link's address and another way
  // as visible text. The caller passes every field already encoded; rowText adds no escaping.
  std::string id, nameAddress, nameShown, description, mapAddress;
  // One cell for each character of the map, in the order of the headings S M T W T F S.
  std::string days[7];
  // Display text as it stands in the cell, or a non-breaking space for the zero date.
  std::string start, stop;
};

// One row as the page must receive it, piece by piece.
std::string rowText(const Row& r) {
  // No blank stands between the style value and href. The page is compared to the byte, so spacing
  // and tags in these literals must change only together with the writer.
  const std::string link = "<a style=\"text-decoration: none\"href=";
  std::string text = "<tr><td nowrap align=left><font size=2 face=Arial>" + link +
                     "TarnWorkhorse.asp?Action=ExecuteGroup&GroupID=" + r.id +
                     " target=PG><img src=images/collectfiles.gif border=0 alt=Collect "
                     "Files></a>"
                     "</font></td><td><font size=2 face=Arial>" +
                     link + "TarnGroupMembers.asp?groupname=" + r.nameAddress + " target=PG>" +
                     r.nameShown + "</a></font></td><td><font size=2 face=Arial>" + r.description +
                     "</font></td><td><font size=1 face=Arial>"
                     "<table border=1 cellpadding=1 cellspacing=0 width=100%><tr>"
                     "<td><font size=1 face=Arial>S</td><td><font size=1 face=Arial>M</td>"
                     "<td><font size=1 face=Arial>T</td><td><font size=1 face=Arial>W</td>"
                     "<td><font size=1 face=Arial>T</td><td><font size=1 face=Arial>F</td>"
                     "<td><font size=1 face=Arial>S</td></tr><tr>";
  // Every day links to the same address, with the whole map and the group's id; only the character
  // shown differs from cell to cell.
  for (const std::string& day : r.days)
    text += "<td><font size=1 face=Arial>" + link +
            "TarnScheduleGroup.asp?MapValues=" + r.mapAddress + "&GroupName=" + r.id + ">" + day +
            "</a></td>";
  text += "</tr></table></font></td><td nowrap align=left><font size=2 face=Arial>" + r.start +
          "</font></td><td nowrap align=left><font size=2 face=Arial>" + r.stop +
          "</font></td></tr>";
  return text;
}

// Sorting by name gives Finance, Plain, Third, the order of the expected rows. Only the exact zero
// date at midnight shows as blank: 06:00 on that same day is printed in full. A time at midnight
// on another day prints the date alone, as 3/7/2001 does.
TEST_F(GroupTable, OneRowAGroupWithLinksEscapingAndZeroDates) {
  const Variant rs = open("SELECT " + std::string(kGroupColumns) +
                          " FROM PartitionGroup ORDER BY PartitionGroupName");
  // An empty Variant means success; a failure would come back as text.
  EXPECT_EQ(sync_.PartitionGroupTable(rs), Variant());
  const std::string expected =
      rowText({"0x0102030405060708090A0B0C0D0E0F10",
               "Finance+%26+Legal",
               "Finance &amp; Legal",
               "Month &lt;end&gt;",
               "1000001",
               {"1", "0", "0", "0", "0", "0", "1"},
               "&nbsp;",
               "1/1/1900 6:00:00 AM"}) +
      // binary(16) pads the short id with zero bytes; a Null description and map show nothing.
      rowText({"0xFF000000000000000000000000000000",
               "Plain",
               "Plain",
               "&nbsp;",
               "",
               {"", "", "", "", "", "", ""},
               "3/7/2001 2:05:09 PM",
               "3/7/2001"}) +
      // char(7) pads the short map with blanks, which go into the address too.
      rowText({"0x0A000000000000000000000000000000",
               "Third",
               "Third",
               "&nbsp;",
               "0101+++",
               {"0", "1", "0", "1", " ", " ", " "},
               "&nbsp;",
               "&nbsp;"});
  EXPECT_EQ(page(), expected);
  EXPECT_TRUE(rs_->EOF_());  // read to its end
}

TEST_F(GroupTable, NoGroupsWritesTheOneRowThatSaysSo) {
  // The false condition keeps the columns but yields no rows, which counts as success: the result
  // is empty and the message goes to the page.
  EXPECT_EQ(sync_.PartitionGroupTable(
                open("SELECT " + std::string(kGroupColumns) + " FROM PartitionGroup WHERE 1 = 0")),
            Variant());
  EXPECT_EQ(
      page(),
      "<tr><td><font size=2 face=Arial>There are no Partition Groups defined</font></td></tr>");
}

// A Null time is an error, although a Null description or map is not. The join finds no partner
// for the third group, so its stop time is Null, and sorting by name puts it last, after two rows
// that could be shown. An empty page therefore proves that nothing is written until every row has
// been built.
TEST_F(GroupTable, AValueThatCannotBeShownWritesNothingAndSaysWhy) {
  // The third group's stop time comes back Null; the two rows before it are dropped too.
  const Variant withNullStop = open(
      "SELECT g.PartitionGroupId, g.PartitionGroupName, g.PartitionGroupDescription, "
      "g.DayOfWeekMap, g.LastJobStartTime, s.LastJobStopTime FROM PartitionGroup g LEFT JOIN "
      "PartitionGroup s ON s.PartitionGroupId = g.PartitionGroupId AND g.PartitionGroupName <> "
      "'Third' ORDER BY g.PartitionGroupName");
  // The failure is returned as number and text, neither raised nor written to the page.
  EXPECT_EQ(sync_.PartitionGroupTable(withNullStop), Variant("94 : Invalid use of Null"));
  EXPECT_EQ(page(), "");

  // Leaves out DayOfWeekMap, so the lookup of that column fails with 3265. Only the number is
  // checked below, not the wording after it.
  const Variant missingColumn = open(
      "SELECT PartitionGroupId, PartitionGroupName, PartitionGroupDescription, LastJobStartTime, "
      "LastJobStopTime FROM PartitionGroup");
  const std::string failure = runtime::toText(sync_.PartitionGroupTable(missingColumn));
  EXPECT_TRUE(failure.starts_with("3265 : ")) << failure;
  EXPECT_EQ(sync_.PartitionGroupTable(Variant("not a recordset")),
            Variant("424 : Object required"));
  // All three failing calls used the same Response, so this one check covers them together.
  EXPECT_EQ(page(), "");
}

}  // namespace
}  // namespace tarn::console
