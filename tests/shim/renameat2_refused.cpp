// Preloaded into a child process, makes it see a file system without renameat2's flags
// (RENAME_NOREPLACE, RENAME_EXCHANGE): each call with flags fails with EINVAL, or with
// ENOSYS where QKWORLD_TEST_RENAMEAT2_ERRNO says so, and appends a line to the file
// QKWORLD_TEST_RENAMEAT2_LOG names, so that a test knows the refusal was met. Calls
// without flags are plain renames.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RefusalLog.h"

extern "C" __attribute__((visibility("default"))) int renameat2(int fromDir, const char* from, int toDir,
                                                                 const char* to, unsigned int flags) {
    if (flags == 0) return ::renameat(fromDir, from, toDir, to);
    noteRefusal("QKWORLD_TEST_RENAMEAT2_LOG");
    const char* refusal = std::getenv("QKWORLD_TEST_RENAMEAT2_ERRNO");
    errno = refusal != nullptr && std::strcmp(refusal, "ENOSYS") == 0 ? ENOSYS : EINVAL;
    return -1;
}
