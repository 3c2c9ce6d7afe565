#include "common/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qkworld_detail {

std::string temporaryNameBeside(const std::string& target, const std::string& tag) {
    const std::string::size_type slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::size_t extra = 1 + 5 + tag.size();
    std::size_t cut = base.size() + extra > 255 ? base.size() + extra - 255 : 0;
    if (target.size() + extra > 4095) cut = std::max(cut, target.size() + extra - 4095);
    base.resize(base.size() - std::min(cut, base.size()));
    return dir + "." + base + ".tmp-" + tag;
}

int createTemporaryBeside(const std::string& target, std::string& temp) { return createTemporaryAt(AT_FDCWD, target, temp); }

int createTemporaryAt(int dirFd, const std::string& target, std::string& temp) {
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
            tag += kChars[seed % (sizeof kChars - 1)];
        }
        const std::string name = temporaryNameBeside(target, tag);
        const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

Placing placeNoReplace(const std::string& temp, const std::string& target) {
    return placeNoReplaceAt(AT_FDCWD, temp, target);
}

Placing placeNoReplaceAt(int dirFd, const std::string& temp, const std::string& target) {
    const char* from = temp.c_str();
    const char* to = target.c_str();
    if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return Placing::placed;
    if (errno == EEXIST) return Placing::occupied;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Placing::failed;
    // A file system without RENAME_NOREPLACE: a hard link fails where a name exists.
    if (::linkat(dirFd, from, dirFd, to, 0) == 0) {
        ::unlinkat(dirFd, from, 0);
        return Placing::placed;
    }
    if (errno == EEXIST) return Placing::occupied;
    // Neither (FAT and the like): the look and the rename are apart by a moment only.
    struct stat st;
    if (::fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return Placing::occupied;
    return ::renameat(dirFd, from, dirFd, to) == 0 ? Placing::placed : Placing::failed;
}

Placing placeReplacingRegular(const std::string& temp, const std::string& target) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            // temp now names what was at target.
            struct stat st;
            if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                ::unlink(temp.c_str());
                return Placing::placed;
            }
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
                return Placing::failed;
            return Placing::notRegular;
        }
        if (errno == ENOENT) {
            // Nothing there (or gone meanwhile): put in place, unless something came back.
            const Placing p = placeNoReplace(temp, target);
            if (p != Placing::occupied) return p;
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Placing::failed;
        // No exchange on this file system: look, then rename.
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Placing::notRegular;
        return ::rename(temp.c_str(), target.c_str()) == 0 ? Placing::placed : Placing::failed;
    }
    return Placing::occupied;
}

int openPlainFileForWrite(const char* name, bool truncate) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || (truncate && ::ftruncate(fd, 0) != 0)) {
        const int err = errno;
        ::close(fd);
        errno = err != 0 ? err : EINVAL;
        return -1;
    }
    // Written as an ordinary file from here on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool isStream(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
    const std::string::size_type slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char* real = ::realpath(dir.c_str(), nullptr);
    if (real == nullptr) return false;
    const std::string r = real;
    std::free(real);
    const auto under = [&r](const char* top) {
        const std::string t = top;
        return r == t || r.compare(0, t.size() + 1, t + "/") == 0;
    };
    return under("/dev") || under("/proc");
}

}  // namespace qkworld_detail
