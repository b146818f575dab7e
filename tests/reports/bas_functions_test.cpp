// The criteria list routines: each input against its exact T-SQL text.
#include "reports/bas_functions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarn::reports {
namespace {

// Pairs the one argument that varies with its exact result; the two chain tests also vary the
// include flag and declare their own case type.
struct Case {
  std::string input;
  std::string expected;
};

// The replacement knows nothing of SQL, so Count(*) turns into Count(%) as well. A caller must
// therefore apply it to the conditions alone, not to a statement that still has to count rows.
TEST(StarToPercent, ReplacesEveryStarAndLeavesOtherTextAlone) {
  const std::vector<Case> cases = {
      {"report*", "report%"},
      {"*a*b*", "%a%b%"},
      {"no wildcard here", "no wildcard here"},
      {"", ""},
      {" Select Count(*) ", " Select Count(%) "},
  };
  for (const Case& c : cases) EXPECT_EQ(StarToPercent(c.input), c.expected) << c.input;
}

// Items split at every comma, and blanks go even from inside a name, so "Mary Smith" searches for
// MarySmith. Empty items are kept: "a," yields a second comparison with ''.
TEST(LikeOrList, BuildsOrChainWithBlanksDroppedAndQuotesDoubled) {
  const std::vector<Case> cases = {
      {"a, b*", " ComputerName LIKE 'a' OR ComputerName LIKE 'b%' "},
      {"SRV1", " ComputerName LIKE 'SRV1' "},
      {"Mary Smith", " ComputerName LIKE 'MarySmith' "},
      {"O'Brien", " ComputerName LIKE 'O''Brien' "},
      {"a,,b", " ComputerName LIKE 'a' OR ComputerName LIKE '' OR ComputerName LIKE 'b' "},
      {"a,", " ComputerName LIKE 'a' OR ComputerName LIKE '' "},
      // A quote that tries to close the literal stays inside it.
      {"x' OR 1=1 --", " ComputerName LIKE 'x''OR1=1--' "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LikeOrList(c.input, "ComputerName", "'"), c.expected) << c.input;
}

// The operator is the only thing the fourth argument changes; quoting and the outer blanks stay as
// in LikeOrList.
TEST(LikeOrList, ExcludingFormUsesNotLike) {
  EXPECT_EQ(likeOrListWith("SRV1", "ComputerName", "'", "NOT LIKE"),
            " ComputerName NOT LIKE 'SRV1' ");
}

// The separator is the two characters comma and blank, so "a,b" remains a single name. Empty input
// still gives one literal, '', which keeps an IN list valid.
TEST(QuotedList, KeepsBlanksAndSplitsOnlyAtCommaBlank) {
  const std::vector<Case> cases = {
      {"readme", "'readme'"},         {"a, b", "'a', 'b'"},      {"a,b", "'a,b'"},
      {"Mary Smith", "'Mary Smith'"}, {"O'Brien", "'O''Brien'"}, {"", "''"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedList(c.input), c.expected) << c.input;
}

// An item that already starts with a dot gets no second one, and empty input becomes '.'.
TEST(QuotedExtension, GivesEveryItemOneLeadingDot) {
  const std::vector<Case> cases = {
      {"doc", "'.doc'"},
      {".doc", "'.doc'"},
      {"doc, txt", "'.doc', '.txt'"},
      {".doc, .txt", "'.doc', '.txt'"},
      {"doc ", "'.doc .'"},
      {"d'oc", "'.d''oc'"},
      {"", "'.'"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedExtension(c.input), c.expected) << c.input;
}

// Excluding joins with AND because a row must miss every pattern, while including needs only one
// hit. The blank after LIKE appears on the first item only, and unlike LikeOrList the chain has no
// outer blanks.
TEST(LikeChain, IncludingAndExcludingChains) {
  struct ChainCase {
    std::string input;
    bool include;
    std::string expected;
  };
  const std::vector<ChainCase> cases = {
      {"a, b*", true, "ComputerName LIKE 'a' OR ComputerName LIKE'b%'"},
      {"a, b*", false, "ComputerName NOT LIKE 'a' AND ComputerName NOT LIKE'b%'"},
      {"Mary Smith,x", true, "ComputerName LIKE 'MarySmith' OR ComputerName LIKE'x'"},
      {"a,,b", true, "ComputerName LIKE 'a' OR ComputerName LIKE'' OR ComputerName LIKE'b'"},
      {"a,", false, "ComputerName NOT LIKE 'a' AND ComputerName NOT LIKE''"},
      {"O'Brien,x", true, "ComputerName LIKE 'O''Brien' OR ComputerName LIKE'x'"},
  };
  for (const ChainCase& c : cases) {
    EXPECT_EQ(LikeChain(c.input, "ComputerName", c.include), c.expected) << c.input;
  }
}

// Dot, quote doubling and wildcard work together: "do*" becomes '.do%'. An empty item still gets
// its dot and compares with '.'.
TEST(ExtensionLikeChain, PutsOneDotOnEveryItem) {
  struct ChainCase {
    std::string input;
    bool include;
    std::string expected;
  };
  const std::vector<ChainCase> cases = {
      {"doc, .txt", true, "Extension LIKE '.doc' OR Extension LIKE'.txt'"},
      {"doc, .txt", false, "Extension NOT LIKE '.doc' AND Extension NOT LIKE'.txt'"},
      {"do*,x", true, "Extension LIKE '.do%' OR Extension LIKE'.x'"},
      {"doc,,txt", true, "Extension LIKE '.doc' OR Extension LIKE'.' OR Extension LIKE'.txt'"},
      {"doc,", true, "Extension LIKE '.doc' OR Extension LIKE'.'"},
      {"d'oc,x", true, "Extension LIKE '.d''oc' OR Extension LIKE'.x'"},
  };
  for (const ChainCase& c : cases) {
    EXPECT_EQ(ExtensionLikeChain(c.input, "Extension", c.include), c.expected) << c.input;
  }
}

// Here a bare comma separates the items and blanks are dropped, so "xcf, tga" and "xcf,tga" give
// the same text, joined without a blank.
TEST(QuotedExtensionList, QuotesEveryItemWithADot) {
  const std::vector<Case> cases = {
      {"xcf,tga", "'.xcf','.tga'"},
      {"xcf, tga", "'.xcf','.tga'"},
      {"xcf,,tga", "'.xcf','.','.tga'"},
      {"x'cf,tga", "'.x''cf','.tga'"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedExtensionList(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace tarn::reports
