// The hidden names under which copies are written before they replace their destination, and how
// a later pass tells a temporary that nobody will finish (its writer was killed) from one still
// being written. Internal to the file system layer; safe from any thread.
#pragma once

#include <string>

namespace tarn::platform::detail {

// ".NAME.tarn-HOST-PID-START-N.tmp" for a destination named NAME (only its start when it is
// long): HOST a short digest of the machine's name, PID and START the writing process and its
// start time, N a counter. The name is registered as being written until released.
std::string newTemporaryName(const std::string& destinationName);
void releaseTemporaryName(const std::string& name);

// True for a name of this naming written on this machine by a process that is no longer running
// (or by this process, when no copy of its own is still writing it).
bool isStaleTemporary(const std::string& name);

}  // namespace tarn::platform::detail
