// Reading connection strings: KEY=VALUE pairs separated by ';', a value braced as {...} when it
// holds ';' (a '}' inside doubled), blanks around keys and values dropped.
#include <cctype>

#include "common/ado/provider.h"
#include "common/runtime/conversions.h"

namespace tarn::ado {

namespace {

std::string trim(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace

ConnectionString ConnectionString::parse(std::string_view text) {
  ConnectionString cs;
  cs.text = std::string(text);
  std::size_t i = 0;
  while (i < text.size()) {
    // Key: up to '=' or ';'.
    std::size_t keyEnd = i;
    while (keyEnd < text.size() && text[keyEnd] != '=' && text[keyEnd] != ';') ++keyEnd;
    std::string key = trim(text.substr(i, keyEnd - i));
    if (keyEnd >= text.size() || text[keyEnd] == ';') {
      // A bare word without '=': kept as a key with an empty value so nothing is lost.
      if (!key.empty()) cs.pairs_.emplace_back(std::move(key), "");
      i = keyEnd + 1;
      continue;
    }
    std::size_t v = keyEnd + 1;
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
    std::string value;
    if (v < text.size() && text[v] == '{') {
      std::size_t j = v + 1;
      while (j < text.size()) {
        if (text[j] == '}') {
          if (j + 1 < text.size() && text[j + 1] == '}') {
            value.push_back('}');
            j += 2;
            continue;
          }
          break;
        }
        value.push_back(text[j++]);
      }
      // Skip to the separator after the closing brace.
      std::size_t end = j < text.size() ? j + 1 : j;
      while (end < text.size() && text[end] != ';') ++end;
      i = end + 1;
    } else {
      std::size_t end = v;
      while (end < text.size() && text[end] != ';') ++end;
      value = trim(text.substr(v, end - v));
      i = end + 1;
    }
    if (!key.empty()) cs.pairs_.emplace_back(std::move(key), std::move(value));
  }
  return cs;
}

std::string ConnectionString::get(std::string_view key) const {
  for (const auto& [k, v] : pairs_)
    if (runtime::equalsNoCase(k, key)) return v;
  return "";
}

bool ConnectionString::has(std::string_view key) const {
  for (const auto& [k, v] : pairs_)
    if (runtime::equalsNoCase(k, key)) return true;
  return false;
}

std::string ConnectionString::quoted(std::string_view value) {
  // Braced when it could otherwise end the pair early or be read as braced; a '}' inside is
  // doubled so that the value reads back exactly.
  if (value.find_first_of(";{}") == std::string_view::npos) return std::string(value);
  std::string braced = "{";
  for (char c : value) {
    braced.push_back(c);
    if (c == '}') braced.push_back('}');
  }
  return braced + "}";
}

std::string ConnectionString::without(std::initializer_list<std::string_view> keys) const {
  std::string out;
  for (const auto& [k, v] : pairs_) {
    bool drop = false;
    for (std::string_view key : keys) drop = drop || runtime::equalsNoCase(k, key);
    if (drop) continue;
    if (!out.empty()) out += ';';
    out += k + "=" + quoted(v);
  }
  return out;
}

std::string ConnectionString::withoutSecrets() const {
  if (runtime::equalsNoCase(get("Persist Security Info"), "True")) return text;
  if (!has("PWD") && !has("Password")) return text;
  return without({"PWD", "Password"});
}

std::string ConnectionString::shown() const {
  if (!has("PWD") && !has("Password")) return text;
  return without({"PWD", "Password"});
}

}  // namespace tarn::ado
