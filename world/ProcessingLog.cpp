#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ext/stdio_filebuf.h>

#include "common/SafeFile.h"
#include "common/ScanFileNames.h"
#include "host/qktools.h"
#include "world/DynamicWorld.h"

namespace {
// A formatted message, terminating zero included, is at most this long.
constexpr std::size_t kLogBufferSize = 65536;
}  // namespace

bool DynamicWorld::openLog(const std::wstring& scanFileName) {
    if (!logEnabled) return false;
    if (log.is_open()) return true;

    std::string narrowScan;
    std::string narrowName;
    qksdll::QKConvert::UTF16_to_UTF8(scanFileName, narrowScan);
    qksdll::QKConvert::UTF16_to_UTF8(createLogName(scanFileName), narrowName);
    // A scan read from a pipe or device has no folder of its own: /dev/stdin gets no
    // /dev/stdin.log. Only a regular file with no other name is written as the log: a
    // link planted under its name would have the log overwrite the target, a FIFO would
    // block the host.
    const int fd =
        qkworld_detail::isStream(narrowScan) ? -1 : qkworld_detail::openPlainFileForWrite(narrowName.c_str(), true);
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
