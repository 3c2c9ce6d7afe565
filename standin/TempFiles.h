#pragma once
// Temporary files beside a target, put in place by rename once complete: created under
// a name that fits wherever the target's fits, and removed when the process is ended
// by SIGINT, SIGTERM or SIGHUP before they are put in place or discarded.

#include <string>

#include "host/qks_api.h"

namespace qks {

// Creates a new, empty file beside path for writing (mode 0666 less the umask) and
// registers it for removal on those signals. Returns its descriptor and sets temp,
// or -1 with errno set.
QKS_API int CreateTemporaryBeside(const std::string& path, std::string& temp);

// The temporary's name for path and a six-character tag: ".NAME.tmp-TAG" in path's
// directory, NAME cut from its end where the whole would not fit a directory entry of
// 255 bytes or a path of 4095.
QKS_API std::string TemporaryNameBeside(const std::string& path, const std::string& tag);

// Removes temp on those signals from now on / no longer (it was renamed or removed).
// A handler is installed only for a signal whose disposition is still the default.
QKS_API void RemoveOnSignal(const std::string& temp);
QKS_API void KeepOnSignal(const std::string& temp);

}  // namespace qks
