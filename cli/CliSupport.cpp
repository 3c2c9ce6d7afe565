#include "cli/CliSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "host/qks.h"
#include "host/qktools.h"
#include "standin/ScanData.h"
#include "world/DynamicWorld.h"

namespace qkcli {

int reportError(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "qkworld: error: %s\n", printable(message).c_str());
    return 1;
}

int runGuarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const UsageError&) {
        throw;
    } catch (const Failure& e) {
        return reportError(e.what());
    } catch (const std::bad_alloc&) {
        return reportError("out of memory");
    } catch (const std::exception& e) {
        return reportError(e.what());
    }
}

// ---- Progress

Progress::Progress(std::string label, std::uint64_t total, bool enabled)
    : label_(std::move(label)), total_(total), enabled_(enabled && ::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { finish(); }

void Progress::draw(unsigned percent) {
    constexpr unsigned kWidth = 40;
    char bar[kWidth + 1];
    unsigned filled = percent * kWidth / 100;
    for (unsigned i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3u%%", label_.c_str(), bar, percent);
    std::fflush(stderr);
    shown_ = percent;
}

void Progress::finish() {
    if (enabled_ && shown_ != ~0u) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    enabled_ = false;
}

void progressOnLine(QKSLinebyline*, void* context, std::int32_t line) {
    static_cast<Progress*>(context)->update(static_cast<std::uint64_t>(line) + 1);
}

void warnOfLog(const DynamicWorld& world) {
    if (!world.logWarning().empty()) std::fprintf(stderr, "qkworld: warning: %s\n", printable(world.logWarning()).c_str());
}

}  // namespace qkcli
