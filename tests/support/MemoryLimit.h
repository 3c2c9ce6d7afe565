#pragma once
// For tests that run a reader under a lower RLIMIT_AS in a child process.

#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace testsupport {

// Under AddressSanitizer the shadow memory needs more address space than such a limit leaves.
inline bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// ThreadSanitizer maps its own fixed ranges at start, which a lower limit refuses.
inline bool underThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

// The address space this process uses now, from /proc/self/statm.
inline std::size_t addressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace testsupport
