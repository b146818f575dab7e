// The criteria list routines of the report component: turn a report form field holding several
// comma-separated values (with "*" as the wildcard) into pieces of T-SQL. Pure text functions,
// called by the report methods of Reports and by their tests; no state, no database.
#pragma once

#include <string>
#include <string_view>

namespace tarn::reports {

// Every "*" becomes the T-SQL wildcard "%".
std::string StarToPercent(std::string_view text);

// " column LIKE 'v1' OR column LIKE 'v2' " with blanks removed and "*" as "%".
std::string LikeOrList(std::string_view list, std::string_view column, std::string_view quote);

// The same chain with another comparison in place of LIKE (the excluding form of a single value
// uses "NOT LIKE").
std::string likeOrListWith(std::string_view list, std::string_view column, std::string_view quote,
                           std::string_view comparison);

// The value as one quoted literal; each ", " closes it and opens the next ("a, b" -> 'a', 'b').
std::string QuotedList(std::string_view value);

// The extension as a quoted literal with its leading dot: doc and .doc both give '.doc'.
std::string QuotedExtension(std::string_view value);

// "column LIKE 'a' OR column LIKE'b'" (include) or "column NOT LIKE 'a' AND column NOT LIKE'b'".
std::string LikeChain(std::string_view list, std::string_view column, bool include);

// As LikeChain, every item with one leading dot.
std::string ExtensionLikeChain(std::string_view list, std::string_view column, bool include);

// "'.xcf','.tga'" for xcf,tga: the items as quoted literals with a leading dot.
std::string QuotedExtensionList(std::string_view list);

// ---- small text helpers the report builders share --------------------------------------------
// Every occurrence of `from` replaced by `to`, left to right, never rescanning replaced text.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
// The text without any blank (" ").
std::string removeBlanks(std::string_view text);

}  // namespace tarn::reports
