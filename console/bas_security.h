// The one operating-system call of cSecurity: ending the calling thread's impersonation of the
// web user, through the platform's identity layer.
#pragma once

namespace tarn::console::basSecurity {

// Non-zero when the hosting account's identity is in force afterwards, zero when it could not be
// restored (the sense of the system call it stands for).
int RevertToSelf();

}  // namespace tarn::console::basSecurity
