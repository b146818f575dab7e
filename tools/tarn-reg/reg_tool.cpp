/*
 * Carries out one command on a hive of keys and values: add, set, query, delete or path. run()
 * deals with help and the hive's path, takes off the command word, opens the hive and passes the
 * remaining arguments to a handler, together with a Context holding the hive and both streams. It
 * checks the argument counts first, because the handlers index into the arguments without looking.
 * Hive failures go through fail(), which words the status and returns 1, while usage() answers a
 * malformed command line with 2.
 */
#include "tools/tarn-reg/reg_tool.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "common/runtime/conversions.h"
#include "common/runtime/passwords.h"
#include "platform/hive.h"

namespace tarn::regtool {

namespace {

using platform::HiveStatus;
using platform::ValueKind;

// The number ranges and the rule on creating a hive are kept by parseDword() and by run()'s call
// to openSqliteHive(), so a change there needs one in this text.
constexpr const char* kUsage =
    "usage: tarn-reg [--hive FILE] add KEY\n"
    "       tarn-reg [--hive FILE] set KEY NAME (--sz TEXT | --dword N | --expand-sz TEXT |"
    " --binary HEX) [--create]\n"
    "       tarn-reg [--hive FILE] query KEY [NAME]\n"
    "       tarn-reg [--hive FILE] delete KEY [NAME]\n"
    "       tarn-reg [--hive FILE] path                  print which hive file is used\n"
    "       tarn-reg --help                              this text (also after other arguments)\n"
    "The hive is FILE, else the file TARN_HIVE names, else /var/lib/tarn/hive.db. Only add,\n"
    "and set with --create, create a missing hive; the components read a missing hive as one\n"
    "holding no values. set --create makes KEY and the keys above it when they are missing.\n"
    "Keys use \\ in any case. --dword takes -2147483648..4294967295 or 0x and up to 8 hex\n"
    "digits, --binary two hex digits a byte.\n"
    "Exit status: 0 done; 1 a missing key or value, a bad value, a hive or output that cannot\n"
    "be written; 2 a bad command line.\n";

// The path is kept beside the open hive because messages name it and because fail() and set() use
// stat() on it to tell a missing hive from a missing key. The streams are references and must
// outlive the Context.
struct Context {
  std::string hivePath;
  std::shared_ptr<platform::Hive> hive;
  std::ostream& out;
  std::ostream& err;
};

int usage(std::ostream& err, const std::string& problem) {
  err << "tarn-reg: " << problem << "\n" << kUsage;
  return 2;
}

// Asks by listing the subkeys and drops the list. Any failure counts as absent, not only NotFound.
bool keyExists(Context& c, const std::string& key) {
  std::vector<std::string> subKeys;
  return c.hive->listSubKeys(key, &subKeys) == HiveStatus::Success;
}

// The message for a failed hive call on KEY (and NAME when a value was meant).
int fail(Context& c, HiveStatus status, const std::string& key, const std::string* name) {
  switch (status) {
    // One status covers three situations, told apart in this order: no hive file, a key without
    // the named value, and no such key. The value message needs a non-null name, so callers pass
    // nullptr when the key itself was meant.
    case HiveStatus::NotFound: {
      struct stat st {};
      if (::stat(c.hivePath.c_str(), &st) != 0) {
        c.err << "tarn-reg: there is no hive at " << c.hivePath
              << " (tarn-reg add KEY creates it)\n";
      } else if (name && keyExists(c, key)) {
        c.err << "tarn-reg: the key " << key << " has no value \"" << *name << "\"\n";
      } else {
        c.err << "tarn-reg: the key " << key << " does not exist\n";
      }
      break;
    }
    case HiveStatus::AccessDenied:
      c.err << "tarn-reg: access denied: you may not change the hive " << c.hivePath << "\n";
      break;
    case HiveStatus::InvalidParameter:
      c.err << "tarn-reg: the key path " << key << " is malformed (an empty name between '\\')\n";
      break;
    default:
      c.err << "tarn-reg: the hive " << c.hivePath << " cannot be read or written (status "
            << static_cast<int>(status) << ")\n";
      break;
  }
  return 1;
}

// A 32-bit number: decimal from -2147483648 to 4294967295, or 0x followed by up to 8 hex digits.
std::optional<std::uint32_t> parseDword(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // A bare "0x" is too short for this branch and goes on to the decimal one, where parsing stops
  // at the x and p != end rejects it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(begin + 2, end, v, 16);
    // The 64-bit variable lets a value such as 0x1FFFFFFFF parse without overflow, so that the
    // range check can refuse it. p != end refuses trailing characters, as in "0x12g".
    if (ec != std::errc() || p != end || v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  std::int64_t v = 0;
  const auto [p, ec] = std::from_chars(begin, end, v, 10);
  if (ec != std::errc() || p != end || v < INT32_MIN || v > static_cast<std::int64_t>(UINT32_MAX)) {
    return std::nullopt;
  }
  // The conversion wraps modulo 2^32, so -1 and 4294967295 give the same stored value, 0xFFFFFFFF.
  return static_cast<std::uint32_t>(v);
}

// Renders a value's data for query. A zero byte in text is shown as the two characters \0, so a
// terminator or an embedded zero stays visible. A Dword whose data is not exactly four bytes falls
// through to plain hex instead of being read past its end.
std::string showData(const platform::HiveValue& v) {
  switch (v.kind) {
    case ValueKind::Sz:
    case ValueKind::ExpandSz: {
      std::string text;
      for (std::uint8_t b : v.data) {
        if (b == 0) {
          text += "\\0";
        } else {
          text += static_cast<char>(b);
        }
      }
      return text;
    }
    case ValueKind::Dword:
      if (v.data.size() == 4) {
        // The lowest byte comes first, as set() stores it. The bytes FE FF FF FF are shown as
        // "0xfffffffe (-2)", the signed reading in parentheses.
        const std::uint32_t n = std::uint32_t{v.data[0]} | (std::uint32_t{v.data[1]} << 8) |
                                (std::uint32_t{v.data[2]} << 16) | (std::uint32_t{v.data[3]} << 24);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", n);
        return std::string(hex) + " (" + std::to_string(static_cast<std::int32_t>(n)) + ")";
      }
      [[fallthrough]];
    default:
      return runtime::hexText(v.data);
  }
}

void printValue(Context& c, const platform::HiveValue& v) {
  c.out << "    " << (v.name.empty() ? "(Default)" : v.name) << "    "
        << platform::valueKindName(v.kind) << "    " << showData(v) << "\n";
}

// Trailing backslashes are dropped before joining, so "A\" and "B" give "A\B". A key that is empty
// or only backslashes gives "B" with no leading separator.
std::string joinKey(const std::string& key, const std::string& sub) {
  std::string k = key;
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return k.empty() ? sub : k + "\\" + sub;
}

int add(Context& c, const std::string& key) {
  const HiveStatus s = c.hive->createKey(key);
  if (s != HiveStatus::Success) return fail(c, s, key, nullptr);
  return 0;
}

int set(Context& c, const std::vector<std::string>& a, bool create) {
  // set KEY NAME --kind DATA [--create]
  const std::string& key = a[0];
  const std::string& name = a[1];
  const std::string& option = a[2];
  const std::string& text = a[3];
  // The data is converted before any key is created or opened, so a bad number or hex string
  // returns with no key made, even with --create.
  ValueKind kind;
  std::vector<std::uint8_t> data;
  if (option == "--sz" || option == "--expand-sz") {
    kind = option == "--sz" ? ValueKind::Sz : ValueKind::ExpandSz;
    // The argument's bytes are taken as they are, with no terminating zero added here.
    data.assign(text.begin(), text.end());
  } else if (option == "--dword") {
    const auto n = parseDword(text);
    if (!n) {
      c.err << "tarn-reg: \"" << text
            << "\" is not a 32-bit number (decimal, or 0x and up to 8 hex digits)\n";
      return 1;
    }
    kind = ValueKind::Dword;
    // Lowest byte first, whatever the host's byte order: 258 (0x102) becomes 02 01 00 00.
    data = {static_cast<std::uint8_t>(*n & 0xFF), static_cast<std::uint8_t>((*n >> 8) & 0xFF),
            static_cast<std::uint8_t>((*n >> 16) & 0xFF),
            static_cast<std::uint8_t>((*n >> 24) & 0xFF)};
  } else if (option == "--binary") {
    const auto bytes = runtime::parseHex(text);
    if (!bytes) {
      c.err << "tarn-reg: \"" << text << "\" is not hexadecimal bytes (two digits a byte)\n";
      return 1;
    }
    kind = ValueKind::Binary;
    data = *bytes;
  } else {
    return usage(c.err, "unknown kind " + option);
  }
  if (create) {
    // This has to come before openKey(), which would otherwise report the missing key.
    if (const HiveStatus made = c.hive->createKey(key); made != HiveStatus::Success)
      return fail(c, made, key, nullptr);
  }
  platform::HiveKey handle = 0;
  HiveStatus s = c.hive->openKey(key, platform::key_access::kSetValue, &handle);
  // A missing key in an existing hive gets its own message, because set can make the key with
  // --create. When the hive file itself is missing, control falls through to fail(), which says
  // so.
  if (s == HiveStatus::NotFound && !keyExists(c, key)) {
    struct stat st {};
    if (::stat(c.hivePath.c_str(), &st) == 0) {
      c.err << "tarn-reg: the key " << key << " does not exist (--create makes it)\n";
      return 1;
    }
  }
  if (s != HiveStatus::Success) return fail(c, s, key, nullptr);
  // Built only after openKey() has succeeded, so it is not given a handle that was never opened.
  platform::KeyCloser closer(*c.hive, handle);
  s = c.hive->setValue(handle, name, kind, data.data(), static_cast<std::uint32_t>(data.size()));
  if (s != HiveStatus::Success) return fail(c, s, key, nullptr);
  return 0;
}

// Prints one value, or with a null name all values and then the subkeys. A single value is found
// by searching the full list without regard to case, so it is printed with the name's stored
// spelling, while the key line repeats what the user typed.
int query(Context& c, const std::string& key, const std::string* name) {
  std::vector<platform::HiveValue> values;
  HiveStatus s = c.hive->listValues(key, &values);
  if (s != HiveStatus::Success) return fail(c, s, key, nullptr);
  if (name) {
    for (const auto& v : values) {
      if (runtime::equalsNoCase(v.name, *name)) {
        c.out << key << "\n";
        printValue(c, v);
        return 0;
      }
    }
    // No hive call failed here: NotFound is passed so that fail() words the missing value, the key
    // having just been listed.
    return fail(c, HiveStatus::NotFound, key, name);
  }
  c.out << key << "\n";
  for (const auto& v : values) printValue(c, v);
  std::vector<std::string> subKeys;
  s = c.hive->listSubKeys(key, &subKeys);
  if (s != HiveStatus::Success) return fail(c, s, key, nullptr);
  // Subkeys are printed with their full path, so a line can be given back to query as its KEY.
  for (const auto& sub : subKeys) c.out << joinKey(key, sub) << "\n";
  return 0;
}

int remove(Context& c, const std::string& key, const std::string* name) {
  std::vector<std::string> parts;
  // A path that splits into no parts names the root. The check applies only when a whole key is to
  // be deleted; with a NAME the request goes on to deleteValue().
  if (!name && platform::splitKeyPath(key, &parts) && parts.empty()) {
    c.err << "tarn-reg: the root of the hive cannot be deleted\n";
    return 1;
  }
  const HiveStatus s = name ? c.hive->deleteValue(key, *name) : c.hive->deleteKey(key);
  if (s != HiveStatus::Success) return fail(c, s, key, name);
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& argsIn, std::ostream& out, std::ostream& err) {
  // A value named in a message may be a connection string with its password.
  runtime::MaskedPasswords maskedErr(err);
  // --help (or -h) anywhere asks for the help, but for the value of an option: --hive's file and
  // the data of a kind are the user's, whatever they hold.
  for (std::size_t i = 0; i < argsIn.size(); ++i) {
    const std::string& a = argsIn[i];
    // Skipping the next argument lets "set K N --sz --help" store the text --help instead of
    // printing the help.
    if (a == "--hive" || a == "--sz" || a == "--expand-sz" || a == "--dword" || a == "--binary") {
      ++i;
    } else if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
  }
  std::vector<std::string> args = argsIn;
  std::string hivePath = platform::hivePath();
  // Taken only in front of the command; once both arguments are erased, args[0] is the command
  // word.
  if (args.size() >= 2 && args[0] == "--hive") {
    hivePath = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage(err, "no command given");
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    out << kUsage;
    return 0;
  }
  // Answered before the hive is opened, so it works when there is none. The note about a missing
  // hive goes to err, leaving only the path on out, and the status stays 0.
  if (command == "path") {
    if (!args.empty()) return usage(err, "path takes nothing more");
    out << hivePath << "\n";
    struct stat st {};
    if (::stat(hivePath.c_str(), &st) != 0)
      err << "tarn-reg: there is no hive there yet (tarn-reg add KEY creates it)\n";
    return 0;
  }
  // set --create makes the key it sets, as add would.
  bool create = false;
  if (command == "set") {
    // Indices 0 to 3 are KEY, NAME, kind and data. In "K N --sz --create" the match is at 3 and
    // stays data; in "K N --sz x --create" it is at 4 and is erased, leaving the four arguments
    // set() needs.
    auto flag = std::find(args.begin(), args.end(), "--create");
    // The data of a kind is the user's, whatever it holds: only a flag after it counts.
    if (flag != args.end() && flag - args.begin() >= 4) {
      create = true;
      args.erase(flag);
    }
  }
  // Only adding a key may bring a hive into being.
  Context c{hivePath, platform::openSqliteHive(hivePath, command == "add" || create), out, err};
  if (command == "add") {
    if (args.size() != 1) return usage(err, "add takes one KEY");
    return add(c, args[0]);
  }
  if (command == "set") {
    if (args.size() != 4) return usage(err, "set takes KEY NAME and one kind with its data");
    return set(c, args, create);
  }
  if (command == "query") {
    if (args.empty() || args.size() > 2) return usage(err, "query takes KEY and an optional NAME");
    // The pointer refers into args, which must not be changed until the handler returns; null
    // means that no NAME was given.
    return query(c, args[0], args.size() == 2 ? &args[1] : nullptr);
  }
  if (command == "delete") {
    if (args.empty() || args.size() > 2) return usage(err, "delete takes KEY and an optional NAME");
    return remove(c, args[0], args.size() == 2 ? &args[1] : nullptr);
  }
  return usage(err, "unknown command " + command);
}

}  // namespace tarn::regtool
