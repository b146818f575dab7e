// Windows file names as the catalogue and the policy lists hold them, resolved to the Linux paths
// where those files live: \\SERVER\SHARE\... below the UNC root, X:\... below the drive root.
// Used by the file system layer (filesystem.h); pure text work, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarn::platform {

// Where the managed servers' files appear on this machine: each SERVER/SHARE is a folder below
// uncRoot (typically an SMB mount), each drive letter X a folder below driveRoot.
struct PathRoots {
  std::string uncRoot = "/mnt/tarn/unc";
  std::string driveRoot = "/mnt/tarn/drives";
};

// The roots kept as the values "UncRoot" and "DriveRoot" under the hive key
// "Software\Corvane\Tarn\Paths"; a value that is missing or empty keeps its default.
// Read from the process's hive (defaultHive()); a hive that cannot be read gives the defaults.
inline constexpr const char* kPathsKey = "Software\\Corvane\\Tarn\\Paths";
class Hive;
PathRoots loadPathRoots();
PathRoots loadPathRoots(Hive& hive);

// Resolves a name to a Linux path:
//   \\SERVER\SHARE\dir\file -> <uncRoot>/SERVER/SHARE/dir/file
//   X:\dir\file             -> <driveRoot>/X/dir/file (the letter in upper case)
//   /dir/file               -> /dir/file
// Backslash and slash both separate; empty and "." components go; ".." removes the component
// before it but never climbs above the path's own root (SERVER\SHARE, the drive, or "/"); a
// trailing blank of the last component is dropped, as Windows drops it. A relative name is only
// accepted with allowRelative (then resolved the same way, below the working folder).
// Anything else raises 75 "Path/File access error" before any file is touched (52 "Bad file
// name or number" from resolveCatalogueName, for a name of no catalogue form).
struct ResolvedPath {
  std::string path;
  // The folder the name may never leave (the share's or the drive's, "" for a Linux path) and the
  // path below it ("" for the root itself).
  std::string root;
  std::string below;
  // How much of root is the administrator's folder (UncRoot or DriveRoot as set); the server,
  // share and drive folders after it are never reached through a link.
  std::size_t trusted = 0;
  bool isServer = false;  // \\SERVER alone: a machine, not a folder
  bool isRoot = false;    // \\SERVER\SHARE, X:\ or /: a folder that exists or not, never created
};
ResolvedPath resolveName(std::string_view name, const PathRoots& roots, bool allowRelative = false);
// A name from the catalogue or a list line: only \\SERVER\SHARE\... and X:\... are file names;
// a Linux path, a relative one or anything else raises 52.
ResolvedPath resolveCatalogueName(std::string_view name, const PathRoots& roots);
inline std::string resolvePath(std::string_view name, const PathRoots& roots,
                               bool allowRelative = false) {
  return resolveName(name, roots, allowRelative).path;
}

// The folder part of a name: everything up to its last separator (backslash or slash), or empty.
std::string_view folderOf(std::string_view name);

}  // namespace tarn::platform
