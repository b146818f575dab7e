// The per-user folder for runtime files that Qt asks for at start (XDG_RUNTIME_DIR). A desktop
// session sets it; a start without one (over ssh, under Xvfb, from a script) would make Qt warn
// on every start. pallix and the window snapshots call this before they make their QApplication.
#pragma once

#include <string>

namespace tarn::policy::gui {

// When XDG_RUNTIME_DIR is not set: makes (or finds) the folder runtime-UID in TMPDIR (else
// /tmp), private to this user, and sets XDG_RUNTIME_DIR to it. A folder of that name that is a
// link, another user's, or cannot be made is left alone, and so is the variable: Qt then picks
// its own and says so. Returns the folder set, or empty.
std::string providePrivateRuntimeFolder();

}  // namespace tarn::policy::gui
