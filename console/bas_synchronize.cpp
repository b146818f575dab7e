/*
 * Builds small pieces of page text as strings: encoded names, times, hexadecimal columns, filtered
 * paths and the selects that report forms are put together from. Nothing here writes to a page;
 * callers join the returned pieces and write them. Most functions depend on their arguments alone,
 * while BinaryFieldToHex reads a recordset and siteAddressSetting reads the machine's hive. Those
 * two pass over read failures and fall back to empty text and to the default address.
 */
#include "console/bas_synchronize.h"

#include "common/ado/ado.h"
#include "common/page/page.h"
#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "platform/hive.h"

namespace tarn::console {

namespace {

// "0" in front of a number below 10.
std::string twoDigits(int value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

constexpr std::string_view kOptionFont = "<FONT SIZE=2 FACE=Arial>";

// "<OPTION><FONT SIZE=2 FACE=Arial>caption</FONT></OPTION>" for each caption.
template <std::size_t N>
std::string fontOptions(const std::string_view (&captions)[N]) {
  std::string text;
  for (std::string_view caption : captions) {
    text += "<OPTION>";
    text += kOptionFont;
    text += caption;
    text += "</FONT></OPTION>";
  }
  return text;
}

}  // namespace

// ---- names handed in by a page ------------------------------------------------------------------

std::string attributeText(std::string_view name) {
  // The encoder runs first and the remaining characters are replaced in its output. The other way
  // round, the "&" of a fresh "&#39;" would itself be encoded and the name would show the
  // reference instead of the quote.
  const std::string encoded = page::Server::HTMLEncode(name);
  std::string text;
  text.reserve(encoded.size());
  for (char c : encoded) {
    switch (c) {
      case '\'':
        text += "&#39;";
        break;
      case '`':
        text += "&#96;";
        break;
      case '=':
        text += "&#61;";
        break;
      default:
        text += c;
    }
  }
  return text;
}

std::string addressText(std::string_view name) {
  // The host's encoder writes a blank as "+" and a "+" as "%2B": every "+" it gives was a blank,
  // which stays a blank here as the console's names have always been written.
  std::string text = page::Server::URLEncode(name);
  // "a b+c" comes from the encoder as "a+b%2Bc" and leaves as "a b%2Bc", so a real plus stays
  // distinct from a blank.
  for (char& c : text)
    if (c == '+') c = ' ';
  return text;
}

// ---- small formatters ---------------------------------------------------------------------------

std::string ConvertTimeToHhMm(const Variant& sTimeField) {
  if (sTimeField.isNull()) return "&nbsp;";
  const runtime::DateParts parts = runtime::splitDate(runtime::toDate(sTimeField));
  // Midnight and noon both show as 12; other hours are taken modulo 12, so 9 stays 9 and 15 gives
  // 3, making 15:05 "03:05".
  const int hour = parts.hour == 0 ? 12 : parts.hour == 12 ? 12 : parts.hour % 12;
  return twoDigits(hour) + ":" + twoDigits(parts.minute);
}

std::string amPMSelect(const Variant& sName, const Variant& sTimeField) {
  // A Null name joins the select's name as nothing, as the report names do.
  const std::string name = sName.isNull() ? std::string() : runtime::toText(sName);
  // The Null test comes first, so a Null time is not converted. Hour 12 is already PM and hour 0
  // is AM.
  const bool pm =
      !sTimeField.isNull() && runtime::splitDate(runtime::toDate(sTimeField)).hour >= 12;
  // No option is marked as selected, so a browser preselects the first one; the order alone
  // carries the current half.
  const std::string_view halves[] = {pm ? "PM" : "AM", pm ? "AM" : "PM"};
  return "<SELECT name=amPM" + name + ">" + fontOptions(halves) + "</select>";
}

std::string BinaryFieldToHex(const Variant& rs, const Variant& column) {
  std::string hex;
  // A value that cannot be read has no hexadecimal text.
  runtime::passOver([&] {
    // hex lives outside the lambda and is assigned only once the bytes are there, so a failed read
    // or a value of another kind leaves it empty.
    const Variant value = ado::fieldValue(rs, column);
    if (const auto* bytes = value.getIf<runtime::Bytes>()) hex = runtime::hexText(*bytes);
  });
  return hex;
}

std::string CleanPathText(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    // 33 is "!" and 125 is "}", which leaves out the blank (32) and "~" (126): "My Docs~1" becomes
    // "MyDocs1".
    if (code >= 33 && code <= 125) kept += c;
  }
  return kept;
}

std::string leftCharacters(std::string_view text, std::size_t count) {
  // end counts bytes while the loop counts characters. For "é1" (bytes C3 A9 31) and a count of 1,
  // end steps over C3, then over the continuation byte A9, and stops at 2. A count of 0 gives
  // empty text, one beyond the length the whole text.
  std::size_t end = 0;
  for (std::size_t characters = 0; end < text.size() && characters < count; ++characters) {
    ++end;
    // Continuation bytes (10xxxxxx) belong to the character before them.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

// ---- select and input builders ------------------------------------------------------------------

std::string AndOrSelect(std::string_view fieldName) {
  static constexpr std::string_view words[] = {"AND", "OR"};
  // The name goes into unquoted attributes as it stands, so it has to be a plain word: a blank
  // would end the attribute value.
  std::string name(fieldName);
  return "<SELECT id=AndOr" + name + " name=AndOr" + name + ">" + fontOptions(words) + "</select>";
}

std::string OperatorSelect(std::string_view fieldName, bool withBetween, bool withLessGreater) {
  std::string name(fieldName);
  std::string text = "<SELECT id=Equal" + name + " name=Equal" + name + ">" + "<OPTION>=</OPTION>" +
                     "<OPTION><></OPTION>";
  if (withBetween) text += "<OPTION>Between</OPTION>";
  if (withLessGreater) text += "<OPTION><</OPTION><OPTION>></OPTION>";
  return text + "</select>";
}

std::string GeneralOrderBySelect() {
  static constexpr std::string_view captions[] = {
      "File Size",     "File Name",      "Extension", "Access Date",  "Create Date",
      "Modified Date", "Partition Name", "Owner",     "Owner Domain", "Computer Name"};
  return "<SELECT id=OrderBy name=OrderBy>" + fontOptions(captions) + "</select>";
}

std::string AscDescSelect() {
  // DESC stands first and is therefore what a browser preselects.
  return "<SELECT id=AscDesc name=AscDesc><OPTION>DESC</OPTION><OPTION>ASC</OPTION></select>";
}

std::string IgnoreEqualSelect(std::string_view fieldName) {
  std::string name(fieldName);
  // Uses the same "Equal" prefix as OperatorSelect, so one form should hold only one of the two
  // for a given field.
  return "<SELECT id=Equal" + name + " name=Equal" + name + ">" +
         "<OPTION>Ignore</OPTION><OPTION>Equal</OPTION></select>";
}

std::string DuplicateOrderBySelect() {
  static constexpr std::string_view captions[] = {"File Size DESC", "File Size ASC",
                                                  "File Count DESC", "File Count ASC"};
  // Named OrderBy like the general and stale selects; whatever receives the form finds the chosen
  // order under the same name.
  return "<SELECT id=OrderBy name=OrderBy>" + fontOptions(captions) + "</select>";
}

std::string CheckboxInput(std::string_view name) {
  return "<INPUT TYPE=CHECKBOX NAME=" + std::string(name) + ">";
}

std::string StaleOrderBySelect() {
  static constexpr std::string_view captions[] = {"Access Date ASC", "Access Date DESC",
                                                  "File Size ASC", "File Size DESC"};
  return "<SELECT id=OrderBy name=OrderBy WIDTH=141>" + fontOptions(captions) + "</select>";
}

// ---- the maker's web-site address ---------------------------------------------------------------

bool isPlainWebAddress(std::string_view address) {
  // The scheme is read without regard to case, as browsers read it.
  const auto hasScheme = [&](std::string_view scheme) {
    return address.size() >= scheme.size() &&
           runtime::equalsNoCase(address.substr(0, scheme.size()), scheme);
  };
  // Refuses every other scheme, and empty text as well.
  if (!hasScheme("http://") && !hasScheme("https://")) return false;
  for (char c : address) {
    const auto code = static_cast<unsigned char>(c);
    // Anything that could end the unquoted attribute or the tag, or open markup.
    if (code <= 32 || code >= 127 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`')
      return false;
  }
  return true;
}

std::string siteAddressSetting() {
  std::string address;
  runtime::passOver([&] {
    const auto hive = platform::defaultHive();
    platform::HiveKey key = 0;
    // A missing hive is tested before it is used. Leaving here means no key was opened, so no
    // closer is made and address stays empty.
    if (!hive || hive->openKey(kSiteKey, platform::key_access::kQueryValue, &key) !=
                     platform::HiveStatus::Success)
      return;
    // Made only after the key has opened, and in scope while the value is read, so it is also
    // destroyed if textValue throws.
    platform::KeyCloser closer(*hive, key);
    address = platform::textValue(*hive, key, kSiteValue);
  });
  // One test covers every failure: a missing key, an unreadable value and an empty one all arrive
  // as empty text, which has no scheme.
  return isPlainWebAddress(address) ? address : std::string(kDefaultSiteAddress);
}

}  // namespace tarn::console
