// The hidden names under which copies are written before they replace their destination, and
// under which a pass claims a source before it removes it; how a later pass tells such a name
// that nobody will finish (its writer was killed) from one still in use; and the plain names
// beside a file under which a file that must not be replaced is kept. Internal to the file
// system layer; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace tarn::platform::detail {

// ".NAME.tarn-HOST-PID-START-N.tmp" for a destination named NAME (only its start when it is
// long): HOST a short digest of the machine's name, PID and START the writing process and its
// start time, N a counter. The name is registered as being written until released.
std::string newTemporaryName(const std::string& destinationName);
// ".NAME.tarn-HOST-PID-START-N.claim" for a source named NAME: the whole name where it fits in
// a folder entry, else its start. Registered as in use until released.
std::string newClaimName(const std::string& sourceName);
void releaseTemporaryName(const std::string& name);

// True for a name of either naming written on this machine by a process that is no longer
// running (or by this process, when no copy or claim of its own still uses it).
bool isStaleTemporary(const std::string& name);
// For a claim name: the name of the file it claimed (its start only, when it was cut);
// nothing for any other name.
std::optional<std::string> claimedName(const std::string& name);

// "NAME.kept-YYYYMMDD-HHMMSS" at the platform clock's time; `attempt` above 0 adds "-2", "-3"...
// for a name already taken.
std::string keptName(const std::string& name, int attempt = 0);

}  // namespace tarn::platform::detail
