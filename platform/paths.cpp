#include "platform/paths.h"

#include <cctype>
#include <vector>

#include "common/runtime/error.h"
#include "platform/hive.h"

namespace tarn::platform {
namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// A name that is no name of a file here: not of a form this machine can resolve.
[[noreturn]] void refuse() {
  runtime::raise(runtime::err::kBadFileNameOrNumber);
}

// A name that climbs above the root it started in.
[[noreturn]] void refuseClimb() {
  runtime::raise(runtime::err::kPathFileAccess);
}

std::vector<std::string> splitComponents(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (isSeparator(c)) {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(current);
  return parts;
}

// "." and empty components go, ".." takes one back and may not pass the root.
std::vector<std::string> normalise(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.empty()) refuseClimb();
      out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  return out;
}

std::string joinBelow(std::string base, const std::vector<std::string>& parts) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  for (const auto& part : parts) {
    if (!base.empty() && base.back() != '/') base.push_back('/');
    base += part;
  }
  return base;
}

// A server or share name must name one folder of its own.
void checkRootName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") refuse();
}

}  // namespace

PathRoots loadPathRoots(Hive& hive) {
  PathRoots roots;
  HiveKey key = 0;
  if (hive.openKey(kPathsKey, key_access::kQueryValue, &key) != HiveStatus::Success) return roots;
  KeyCloser closer(hive, key);
  if (auto unc = textValue(hive, key, "UncRoot"); !unc.empty()) roots.uncRoot = unc;
  if (auto drive = textValue(hive, key, "DriveRoot"); !drive.empty()) roots.driveRoot = drive;
  return roots;
}

PathRoots loadPathRoots() {
  auto hive = defaultHive();
  return hive ? loadPathRoots(*hive) : PathRoots{};
}

std::string_view folderOf(std::string_view name) {
  auto pos = name.find_last_of("\\/");
  if (pos == std::string_view::npos) return {};
  return name.substr(0, pos);
}

namespace {

ResolvedPath resolve(std::string_view name, const PathRoots& roots, bool catalogueOnly,
                     bool allowRelative) {
  if (name.empty() || name.find('\0') != std::string_view::npos) refuse();

  // Windows ignores blanks at the end of the last component (the query puts one in place of a
  // missing extension); the separators at the very end stay meaningful for a folder.
  std::string text(name);
  {
    auto end = text.size();
    while (end > 0 && isSeparator(text[end - 1])) --end;
    auto cut = end;
    while (cut > 0 && text[cut - 1] == ' ') --cut;
    text.erase(cut, end - cut);
  }

  ResolvedPath result;
  if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
    auto parts = splitComponents(std::string_view(text).substr(2));
    if (parts.empty()) refuse();
    checkRootName(parts[0]);
    std::string server = parts[0];
    if (parts.size() == 1 || (parts.size() == 2 && parts[1].empty())) {
      result.path = joinBelow(roots.uncRoot, {server});
      result.root = result.path;
      result.trusted = joinBelow(roots.uncRoot, {}).size();
      result.isServer = true;
      return result;
    }
    checkRootName(parts[1]);
    std::string share = parts[1];
    std::vector<std::string> rest(parts.begin() + 2, parts.end());
    auto below = normalise(rest);
    std::vector<std::string> all{server, share};
    all.insert(all.end(), below.begin(), below.end());
    result.path = joinBelow(roots.uncRoot, all);
    result.root = joinBelow(roots.uncRoot, {server, share});
    result.trusted = joinBelow(roots.uncRoot, {}).size();
    result.below = joinBelow("", below);
    result.isRoot = below.empty();
    return result;
  }
  if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    // "X:" alone is the drive's own folder; "X:name" (relative to a drive's current folder)
    // has no meaning here.
    if (text.size() > 2 && !isSeparator(text[2])) refuse();
    std::string drive(1, static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))));
    auto below = normalise(splitComponents(std::string_view(text).substr(2)));
    std::vector<std::string> all{drive};
    all.insert(all.end(), below.begin(), below.end());
    result.path = joinBelow(roots.driveRoot, all);
    result.root = joinBelow(roots.driveRoot, {drive});
    result.trusted = joinBelow(roots.driveRoot, {}).size();
    result.below = joinBelow("", below);
    result.isRoot = below.empty();
    return result;
  }
  if (catalogueOnly) refuse();
  if (isSeparator(text[0])) {
    auto below = normalise(splitComponents(std::string_view(text).substr(1)));
    result.path = joinBelow("/", below);
    result.isRoot = below.empty();
    return result;
  }
  if (!allowRelative) refuse();
  auto below = normalise(splitComponents(text));
  if (below.empty()) refuse();
  result.path = joinBelow("", below);
  return result;
}

}  // namespace

ResolvedPath resolveName(std::string_view name, const PathRoots& roots, bool allowRelative) {
  // A name the user gave on this machine that means nothing here is an access error, as it
  // always was for those callers; only list and catalogue names say "bad file name".
  try {
    return resolve(name, roots, false, allowRelative);
  } catch (const runtime::RuntimeError& e) {
    if (e.number() == runtime::err::kBadFileNameOrNumber)
      runtime::raise(runtime::err::kPathFileAccess);
    throw;
  }
}

ResolvedPath resolveCatalogueName(std::string_view name, const PathRoots& roots) {
  return resolve(name, roots, true, false);
}

}  // namespace tarn::platform
