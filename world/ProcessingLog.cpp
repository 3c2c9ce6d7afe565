#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ext/stdio_filebuf.h>

#include "host/qktools.h"
#include "world/DynamicWorld.h"
#include "world/ScanFileNames.h"

namespace {
// A formatted message, terminating zero included, is at most this long.
constexpr std::size_t kLogBufferSize = 65536;

// Opens the log for writing, emptied, as a descriptor; -1 unless the name is a regular
// file with no other name. Others fill the scan's folder: a link planted under the
// log's name would have the log overwrite its target, a FIFO would block the host.
int openLogFile(const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool DynamicWorld::openLog(const std::wstring& scanFileName) {
    if (!logEnabled) return false;
    if (log.is_open()) return true;

    std::string narrowName;
    qksdll::QKConvert::UTF16_to_UTF8(createLogName(scanFileName), narrowName);
    const int fd = openLogFile(narrowName.c_str());
    if (fd >= 0) {
        // The stream takes the checked descriptor over (and closes it); binary, so the
        // "\r\n" line ends and the message bytes reach the file unchanged.
        __gnu_cxx::stdio_filebuf<char> opened(fd, std::ios::out | std::ios::binary);
        if (opened.is_open())
            *log.rdbuf() = std::move(opened);
        else
            ::close(fd);
    }
    if (log.is_open())
        log.clear();
    else
        log.setstate(std::ios::failbit);
    return log.is_open();
}

bool DynamicWorld::openLog(const wchar_t* scanFileName) {
    if (scanFileName == nullptr) return false;
    return openLog(std::wstring(scanFileName));
}

std::wstring DynamicWorld::createLogName(std::wstring scanFileName) { return besideScanFile(scanFileName, L".log"); }

void DynamicWorld::printfLog(const char* format, ...) {
    if (!logEnabled || !log.is_open() || format == nullptr) return;

    char buffer[kLogBufferSize];
    va_list args;
    va_start(args, format);
    const int produced = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (produced < 0) return;  // the values could not be formatted

    // A longer message is cut to what the buffer holds.
    const std::size_t length = std::min(static_cast<std::size_t>(produced), sizeof buffer - 1);
    log.write(buffer, static_cast<std::streamsize>(length));
    log.write("\r\n", 2);
    log.flush();  // a host killed later still leaves every line up to then
}
