#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "host/qktools.h"
#include "world/DynamicWorld.h"
#include "world/ScanFileNames.h"

namespace {
// A formatted message, terminating zero included, is at most this long.
constexpr std::size_t kLogBufferSize = 65536;
}  // namespace

bool DynamicWorld::openLog(const std::wstring& scanFileName) {
    if (!logEnabled) return false;
    if (log.is_open()) return true;

    std::string narrowName;
    qksdll::QKConvert::UTF16_to_UTF8(createLogName(scanFileName), narrowName);
    // Binary, so the "\r\n" line ends and the message bytes reach the file unchanged.
    log.open(narrowName, std::ios::out | std::ios::trunc | std::ios::binary);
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
}
