// The routines cSynchronize's members share: the HTML builders of the report forms and the whole
// form texts, the time formatters' texts, the hexadecimal text of a byte column, the path filter
// of the directory copy and the treatment a page-supplied name gets in an attribute or address.
// Pure text work apart from BinaryFieldToHex, which reads a recordset by member name; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/runtime/variant.h"

namespace tarn::console {

using runtime::Variant;

// A line break inside a piece of page text.
inline constexpr std::string_view kCrLf = "\r\n";

// ---- names handed in by a page ------------------------------------------------------------
// For an unquoted attribute value: & < > " ' ` = as character references, so the name can neither
// end the tag nor start an attribute of its own; letters, digits and blanks are kept as they are.
std::string attributeText(std::string_view name);
// For the query of an address: every byte but letters, digits and blanks percent-encoded.
std::string addressText(std::string_view name);

// ---- small formatters ---------------------------------------------------------------------
// "hh:mm" on a twelve-hour clock without a day-half mark; "&nbsp;" for Null. Raises the
// conversion error for a value that is no date.
std::string ConvertTimeToHhMm(const Variant& sTimeField);
// The day-half select named "amPM" + sName, the current half first (a Null time counts as AM,
// a Null name as no text).
std::string amPMSelect(const Variant& sName, const Variant& sTimeField);

// The bytes of column `column` of the recordset's current row as two upper-case hexadecimal
// digits each, in stored order; empty text when the value is no byte array or cannot be read.
std::string BinaryFieldToHex(const Variant& rs, const Variant& column);

// Keeps the characters "!" to "}" of a path and drops every other (blanks, controls, "~", and
// every byte outside ASCII).
std::string CleanPathText(std::string_view text);

// The first `count` characters of UTF-8 text (a character is never split).
std::string leftCharacters(std::string_view text, std::size_t count);

// ---- select and input builders ------------------------------------------------------------
std::string AndOrSelect(std::string_view fieldName);
std::string OperatorSelect(std::string_view fieldName, bool withBetween, bool withLessGreater);
std::string GeneralOrderBySelect();
std::string AscDescSelect();
std::string IgnoreEqualSelect(std::string_view fieldName);
std::string DuplicateOrderBySelect();
std::string CheckboxInput(std::string_view name);
std::string StaleOrderBySelect();

// ---- whole form texts ---------------------------------------------------------------------
// `reportName` is the page's text as handed in; each form gives it the treatment of the place it
// lands in (attributeText or addressText).
std::string generalReportForm(std::string_view reportName);
std::string duplicateFilesForm(std::string_view reportName);
std::string fileTypeSummaryForm();
std::string filesByOwnerForm(std::string_view reportName);
std::string largestFilesForm(std::string_view reportName);
std::string multiMediaForm(std::string_view reportName);
// `siteAddress` is the maker's web-site address from the settings (see siteAddressSetting()).
std::string oldFoldersForm(std::string_view reportName, std::string_view siteAddress);
std::string staleFilesForm(std::string_view reportName);

// ---- the maker's web-site address ---------------------------------------------------------
// The REG_SZ value "WebSiteAddress" under "Software\Corvane\Tarn" in the machine's hive. A value
// that is missing, empty or not a plain http(s) address (one without blanks, quotes or angle
// brackets) gives kDefaultSiteAddress.
inline constexpr const char* kSiteKey = "Software\\Corvane\\Tarn";
inline constexpr const char* kSiteValue = "WebSiteAddress";
inline constexpr const char* kDefaultSiteAddress = "http://www.corvane.com";
std::string siteAddressSetting();
bool isPlainWebAddress(std::string_view address);

}  // namespace tarn::console
