#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <ext/stdio_filebuf.h>

#include "common/SafeFile.h"
#include "common/ScanFileNames.h"
#include "host/qktools.h"
#include "output/EntryFiles.h"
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
    // /dev/stdin.log. Otherwise the log is a regular file with no other name, beneath the
    // scan's folder, and none of the files the run reads (a scan named run.log would
    // be its own log).
    int fd = -1;
    logWarning_.clear();
    if (!qkworld_detail::isStream(narrowScan)) {
        std::vector<qkworld_detail::RunInput> inputs;
        std::string opened;
        if (reader != nullptr) {
            opened = reader->files.opened.c_str();
            inputs.emplace_back(opened, "the scan");
            for (const QKFileEntry& entry : reader->files.entries)
                inputs.emplace_back(entry.name.c_str(), "a file of the scan");
        }
        inputs.emplace_back(narrowScan, "the scan");
        std::string configuration;
        qksdll::QKConvert::UTF16_to_UTF8(besideScanFile(scanFileName, L".user.qkpos"), configuration);
        inputs.emplace_back(configuration, "the sensor configuration");
        fd = qkworld_detail::openProcessingLog(opened, narrowName, inputs, logWarning_);
    }
    logName_ = narrowName;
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
    errno = 0;
    log.write("\r\n", 2);
    log.flush();  // a host killed later still leaves every line up to then
    // A line that did not reach the file (a full disk) is a warning, never silence.
    if (!log && logWarning_.empty())
        logWarning_ = "the processing log " + logName_ + " is not written in full: " +
                      std::strerror(errno != 0 ? errno : EIO);
}
