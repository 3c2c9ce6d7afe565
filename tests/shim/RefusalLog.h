#pragma once
// What a preloaded shim does when it refuses a call: appends a line to the file the
// environment variable logVariable names, so that a test knows the refusal was met.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

inline void noteRefusal(const char* logVariable) {
    const char* log = std::getenv(logVariable);
    if (log == nullptr) return;
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, "refused\n", 8);
    (void)written;
    ::close(fd);
}
