// Extended attributes as the file system tests set and read them: a POSIX access ACL in the
// attribute's own layout, and an attribute's value read back as text.
#pragma once

#include <sys/xattr.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace tarn::test {

// A minimal access ACL with a named user's entry (version 2 of the attribute's layout), for
// system.posix_acl_access.
inline std::string aclWithUser(std::uint32_t user) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const Entry entries[] = {
      {0x01, 6, ~0u}, {0x02, 6, user}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 4, ~0u}};
  std::string value(4, '\0');
  const std::uint32_t version = 2;
  std::memcpy(value.data(), &version, 4);
  value.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return value;
}

// The value of the attribute `name` of `path`, or "(none)".
inline std::string attribute(const std::string& path, const char* name) {
  char value[256];
  const auto n = ::getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

}  // namespace tarn::test
