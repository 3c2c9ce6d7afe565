/*
 * Creates temporary files beside a target, moves them onto the target's name and opens plain files
 * for writing, leaning on single kernel calls rather than separate look-then-act steps where the
 * file system offers them. A writer makes a temporary first, fills it, then hands the name it got
 * back to one of the placing functions. Both creators draw candidate names from the same generator
 * and move to another when one is taken. Where a kernel feature is refused, each function falls
 * back to an older way, so errno decides most branches and must be read before another call
 * changes it.
 */
#include "common/SafeFile.h"

#include <fcntl.h>
#include <sys/file.h>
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
    // One leading dot, the five characters of ".tmp-" and the tag. With a six-character tag this
    // is 12, so a 250-byte name gives 262, 7 bytes are cut and the entry is exactly 255 bytes
    // long.
    const std::size_t extra = 1 + 5 + tag.size();
    std::size_t cut = base.size() + extra > 255 ? base.size() + extra - 255 : 0;
    if (target.size() + extra > 4095) cut = std::max(cut, target.size() + extra - 4095);
    // The cut stops at the whole base name; the directory part is never shortened, so a path too
    // long through its directories stays too long.
    base.resize(base.size() - std::min(cut, base.size()));
    return dir + "." + base + ".tmp-" + tag;
}

namespace {

// Fresh temporary names beside a target, one after the other.
class TemporaryNames {
public:
    explicit TemporaryNames(const std::string& target) : target_(target) {
        static std::atomic<std::uint64_t> counter{0};
        // The counter keeps two generators in one process apart even when both read the same clock
        // value.
        seed_ = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (counter.fetch_add(1) << 40);
    }
    std::string next() {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string tag;
        for (int i = 0; i < 6; ++i) {
            seed_ ^= seed_ << 13;
            seed_ ^= seed_ >> 7;
            seed_ ^= seed_ << 17;
            tag += kChars[seed_ % (sizeof kChars - 1)];
        }
        return temporaryNameBeside(target_, tag);
    }

private:
    // Held by reference: the target string must outlive this object.
    const std::string& target_;
    std::uint64_t seed_;
};

constexpr int kNameAttempts = 100;

}  // namespace

int createTemporaryBeside(const std::string& target, std::string& temp) { return createTemporaryAt(AT_FDCWD, target, temp); }

int createTemporaryAt(int dirFd, const std::string& target, std::string& temp) {
    TemporaryNames names(target);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = names.next();
        const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp = name;
            return fd;
        }
        // O_EXCL makes a taken name fail with EEXIST, which is the one error another name can
        // cure. Others, such as a missing folder or no permission, would repeat, so they end the
        // loop with errno intact.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int createLockedTemporaryBeside(const std::string& target, std::string& temp, bool& lockedFromBirth,
                                TemporaryNaming* naming) {
    lockedFromBirth = false;
    const std::string::size_type slash = target.rfind('/');
    // A target such as "/x" needs "/" here, since the text before its slash is empty.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    struct stat file;
    if (fd >= 0) {
        // The file has no name yet, so this lock meets no competitor. Its identity is read now
        // because naming is told of it before the link exists.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &file) == 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            TemporaryNames names(target);
            for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
                const std::string name = names.next();
                if (naming != nullptr && !naming->naming(name, file)) {
                    ::close(fd);
                    // Closing the descriptor of an unnamed file discards it, so nothing is left on
                    // disk; errno is set after the close, which could change it.
                    errno = EINTR;
                    return -1;
                }
                // By its /proc name; without /proc, by the descriptor itself where that is allowed.
                int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
                if (linked != 0 && errno != EEXIST) linked = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
                if (linked == 0) {
                    temp = name;
                    lockedFromBirth = true;
                    return fd;
                }
                // Saved before notNamed runs, as that call may change errno. Only EEXIST is worth
                // another name; anything else leaves the loop for creation by name.
                const int err = errno;
                if (naming != nullptr) naming->notNamed(name);
                if (err != EEXIST) break;
            }
        }
        ::close(fd);
    }
    // No unnamed files here (or no /proc to name one by): made by name and locked at once.
    const int named = createTemporaryBeside(target, temp);
    if (named >= 0) {
        const int locked = ::flock(named, LOCK_EX | LOCK_NB);
        (void)locked;  // a file system without locks: the age of an empty temporary tells instead
        if (naming != nullptr && ::fstat(named, &file) == 0) naming->naming(temp, file);
    }
    return named;
}

Placing placeNoReplace(const std::string& temp, const std::string& target) {
    return placeNoReplaceAt(AT_FDCWD, temp, target);
}

Placing placeNoReplaceAt(int dirFd, const std::string& temp, const std::string& target) {
    const char* from = temp.c_str();
    const char* to = target.c_str();
    if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return Placing::placed;
    if (errno == EEXIST) return Placing::occupied;
    // These three say that the flag or the call is not supported here. Any other error is a real
    // refusal and is reported as it stands.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Placing::failed;
    // A file system without RENAME_NOREPLACE: a hard link fails where a name exists.
    if (::linkat(dirFd, from, dirFd, to, 0) == 0) {
        ::unlinkat(dirFd, from, 0);
        return Placing::placed;
    }
    if (errno == EEXIST) return Placing::occupied;
    // Neither (FAT and the like): the look and the rename are apart by a moment only.
    struct stat st;
    // The link itself is looked at, so even a symbolic link that leads nowhere counts as occupying
    // the name.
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
            // What came out is a link, a folder or a device, so a second exchange returns it to
            // target and the new file to temp.
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
                return Placing::failed;
            return Placing::notRegular;
        }
        // An exchange needs both names to exist, so a missing target ends up here. If one appears
        // before placeNoReplace runs, the loop tries the exchange again, three rounds at most.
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
    // Reached only when target was missing at each exchange and occupied at each placement.
    return Placing::occupied;
}

int openPlainFileForWrite(const char* name, bool truncate) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    // Emptying comes last and not through O_TRUNC at the open, so a file that fails the checks,
    // for instance one with a second hard link, keeps its contents.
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
    // A path that does not exist fails the stat and is judged by its folder alone.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
    const std::string::size_type slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // Only the folder is resolved, not the last component: /dev/stdin redirected from a regular
    // file still counts as lying in /dev.
    char* real = ::realpath(dir.c_str(), nullptr);
    if (real == nullptr) return false;
    const std::string r = real;
    std::free(real);
    const auto under = [&r](const char* top) {
        const std::string t = top;
        // The added slash keeps "/development" from matching "/dev".
        return r == t || r.compare(0, t.size() + 1, t + "/") == 0;
    };
    return under("/dev") || under("/proc");
}

}  // namespace qkworld_detail
