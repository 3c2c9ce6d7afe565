/*
 * Creates uniquely named temporary files beside a target and removes them if a signal ends the
 * process. A created file's path goes into a fixed table, which the signal handler walks to unlink
 * what is still marked used. Callers release the entry through KeepOnSignal once the file has been
 * renamed or deleted; until then a signal removes whatever bears that name.
 */
#include "standin/TempFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace qks {
namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::size_t kPathMax = 4095;

// Temporaries to remove on a signal: fixed slots, so that the handler only reads memory
// and calls unlink.
constexpr int kSlots = 32;
char g_paths[kSlots][kPathMax + 1];
// The flag says whether the path in the same slot counts; sig_atomic_t lets a handler read it
// whole.
volatile std::sig_atomic_t g_used[kSlots];

extern "C" void removeTemporariesAndDie(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i]) ::unlink(g_paths[i]);
    // With the default action restored, raising the signal again ends the process by that signal,
    // so a parent sees the true cause.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void installHandlers() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // Leaves a signal alone if it is ignored or already handled, such as SIGHUP under nohup.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction act {};
        act.sa_handler = removeTemporariesAndDie;
        sigemptyset(&act.sa_mask);
        ::sigaction(sig, &act, nullptr);
    }
}

}  // namespace

std::string TemporaryNameBeside(const std::string& path, const std::string& tag) {
    const std::string::size_type slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string suffix = ".tmp-" + tag;
    const std::size_t extra = 1 + suffix.size();
    std::size_t cut = 0;
    // A 250-byte name with a six-character tag has extra = 12, so 7 bytes are cut and the result
    // is exactly 255.
    if (base.size() + extra > kNameMax) cut = base.size() + extra - kNameMax;
    if (path.size() + extra > kPathMax) cut = std::max(cut, path.size() + extra - kPathMax);
    base.resize(base.size() - std::min(cut, base.size()));
    return dir + "." + base + suffix;
}

int CreateTemporaryBeside(const std::string& path, std::string& temp) {
    static std::atomic<std::uint64_t> counter{0};
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         (counter.fetch_add(1) << 40);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tag;
        for (int i = 0; i < 6; ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            // The array size includes the closing NUL, hence the minus one.
            tag += kChars[seed % (sizeof kChars - 1)];
        }
        const std::string name = TemporaryNameBeside(path, tag);
        // Registered only once created here: a file of that name that exists is someone else's.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            const int err = errno;
            RemoveOnSignal(name);
            errno = err;
            temp = name;
            return fd;
        }
        // Just a name collision is worth another attempt; after 100 of them errno is still EEXIST.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

void RemoveOnSignal(const std::string& temp) {
    if (temp.size() > kPathMax) return;
    installHandlers();
    static std::atomic<int> next{0};
    // With all slots taken the file is not registered, and a signal would leave it behind.
    for (int k = 0; k < kSlots; ++k) {
        // The counter may wrap to negative values; adding kSlots keeps the index in 0 to 31.
        const int i = (next.fetch_add(1) % kSlots + kSlots) % kSlots;
        if (g_used[i]) continue;
        std::memcpy(g_paths[i], temp.c_str(), temp.size() + 1);
        // Set after the path is copied, so the handler does not unlink a half-written name.
        g_used[i] = 1;
        return;
    }
}

void KeepOnSignal(const std::string& temp) {
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i] && temp == g_paths[i]) g_used[i] = 0;
}

}  // namespace qks
