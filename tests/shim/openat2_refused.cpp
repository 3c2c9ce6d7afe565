// Preloaded into a child process, makes it see a kernel without openat2 (as before Linux
// 5.6, or under a container's filter that answers EPERM): syscall(SYS_openat2, ...) fails
// with ENOSYS, or with EPERM where QKWORLD_TEST_OPENAT2_ERRNO says so, and appends a line
// to the file QKWORLD_TEST_OPENAT2_LOG names, so that a test knows the refusal was met.
// Every other system call goes through as it was asked.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "RefusalLog.h"

extern "C" __attribute__((visibility("default"))) long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& arg : a) arg = va_arg(args, long);
    va_end(args);
    if (number == SYS_openat2) {
        noteRefusal("QKWORLD_TEST_OPENAT2_LOG");
        const char* refusal = std::getenv("QKWORLD_TEST_OPENAT2_ERRNO");
        errno = refusal != nullptr && std::strcmp(refusal, "EPERM") == 0 ? EPERM : ENOSYS;
        return -1;
    }
    using Next = long (*)(long, ...);
    static const Next next = reinterpret_cast<Next>(::dlsym(RTLD_NEXT, "syscall"));
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
