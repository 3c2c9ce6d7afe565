#include "output/FileSafety.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>

#include "common/Errors.h"
#include "common/SafeFile.h"
#include "common/ScanFileNames.h"
#include "common/Text.h"

namespace qkcli {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::size_t kPathMax = 4095;
// A new file's blocks are taken ahead of its end, a quarter of what it holds and at
// least 1 MiB, at most 64 MiB: a write into blocks the file already has costs the file
// system less than one that must find them (about a third less time for a cloud of
// hundreds of megabytes). A run killed outright leaves at most that much taken past
// the end of its temporary.
constexpr std::uint64_t kReserveAheadLeast = std::uint64_t{1} << 20;
constexpr std::uint64_t kReserveAheadMost = std::uint64_t{64} << 20;

// ---- clean-up on signals: fixed slots, so that the handler only reads memory and
// calls unlink, getdents64 and rmdir.

// Each slot's state: free, being filled by the thread that claimed it, holding a path
// the handler acts on, or taken by the handler. A slot is claimed and released by
// compare-and-swap alone, so that threads registering at once never share one and the
// handler never reads a path while it is written.
enum SlotState : int { kFree, kFilling, kReady, kTaken };
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");
constexpr int kFileSlots = 32;
constexpr int kDirSlots = 4;
char g_files[kFileSlots][kPathMax + 1];
std::atomic<int> g_fileState[kFileSlots];
std::atomic<std::size_t> g_fileKey[kFileSlots];  // the hash of the path, for finding it again
// The file a slot's path is to name (inode 0: whatever it names), set before the slot is ready.
std::uint64_t g_fileDev[kFileSlots];
std::uint64_t g_fileIno[kFileSlots];
char g_dirs[kDirSlots][kPathMax + 1];
int g_dirFds[kDirSlots];
std::atomic<int> g_dirState[kDirSlots];
std::atomic<std::size_t> g_dirKey[kDirSlots];

// Set by the handler as it starts: no slot is claimed from then on, and a file not yet
// named is not named (the process is ending, and the handler may have passed its slot).
std::atomic<bool> g_ending{false};

// A free slot of states, claimed for filling; -1 when every one is in use or the process is ending.
int claimSlot(std::atomic<int>* states, int count) {
    if (g_ending.load()) return -1;
    for (int i = 0; i < count; ++i) {
        int expected = kFree;
        if (states[i].compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) return i;
    }
    return -1;
}

// Frees the ready slot that holds name. Only the thread that registered a name releases
// it; a slot is recognised by the hash of its path first, so that the paths of slots
// other threads free and fill meanwhile are not read. A slot the handler has taken
// stays taken: the process is ending.
void releaseSlot(std::atomic<int>* states, std::atomic<std::size_t>* keys, char (*paths)[kPathMax + 1], int count,
                 const std::string& name) {
    const std::size_t key = std::hash<std::string>{}(name);
    for (int i = 0; i < count; ++i) {
        if (states[i].load(std::memory_order_acquire) != kReady || keys[i].load(std::memory_order_relaxed) != key ||
            name != paths[i])
            continue;
        int expected = kReady;
        if (states[i].compare_exchange_strong(expected, kFree, std::memory_order_release)) return;
    }
}

// Fills a claimed slot and hands it to the handler.
void fillSlot(std::atomic<int>& state, std::atomic<std::size_t>& key, char* path, const std::string& name) {
    std::memcpy(path, name.c_str(), name.size() + 1);
    key.store(std::hash<std::string>{}(name), std::memory_order_relaxed);
    state.store(kReady, std::memory_order_release);
}

// The handler's hold on a ready slot, so that no thread frees and refills it meanwhile.
bool takeSlot(std::atomic<int>& state) {
    int expected = kReady;
    return state.compare_exchange_strong(expected, kTaken, std::memory_order_acquire);
}
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

struct Dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Removes every entry of the directory but subdirectories; async-signal-safe.
void emptyDirectory(int fd) {
    alignas(8) static char buf[8192];
    for (int round = 0; round < 10000; ++round) {
        if (::lseek(fd, 0, SEEK_SET) != 0) return;
        const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) return;
        bool removed = false;
        for (long off = 0; off < n;) {
            const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
            off += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (d->d_type == DT_DIR) continue;
            if (::unlinkat(fd, name, 0) == 0) removed = true;
        }
        if (!removed) return;
    }
}

// Other threads go on while the handler runs: a slot another thread is filling, and a
// name registered just before its file takes it, are waited for this many looks (a
// moment; the thread may be the one the handler interrupted, which never goes on).
constexpr int kHandlerLooks = 4096;

extern "C" void cleanUpAndEnd(int sig) {
    const int saved = errno;
    g_ending.store(true);
    for (int i = 0; i < kFileSlots; ++i) {
        for (int look = 0; look < kHandlerLooks && g_fileState[i].load() == kFilling; ++look) {
        }
        if (!takeSlot(g_fileState[i])) continue;
        if (g_fileIno[i] == 0) {
            ::unlink(g_files[i]);
            continue;
        }
        for (int look = 0; look < kHandlerLooks; ++look) {
            struct stat st;
            if (::lstat(g_files[i], &st) == 0) {
                // Another file of that name is left alone.
                if (st.st_dev == g_fileDev[i] && st.st_ino == g_fileIno[i]) ::unlink(g_files[i]);
                break;
            }
            if (errno != ENOENT) break;
        }
    }
    for (int i = 0; i < kDirSlots; ++i)
        if (takeSlot(g_dirState[i])) {
            emptyDirectory(g_dirFds[i]);
            ::rmdir(g_dirs[i]);
        }
    for (std::size_t k = 0; k < sizeof kSignals / sizeof kSignals[0]; ++k) {
        if (kSignals[k] != sig) continue;
        // A handler that was there before (the scan library's own clean-up) runs as well.
        const struct sigaction& old = g_previous[k];
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN &&
            old.sa_handler != cleanUpAndEnd)
            old.sa_handler(sig);
    }
    errno = saved;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void installSignalCleanup(bool defaultOnly) {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    for (std::size_t k = 0; k < sizeof kSignals / sizeof kSignals[0]; ++k) {
        struct sigaction old {};
        if (::sigaction(kSignals[k], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        if (defaultOnly && ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)) continue;
        g_previous[k] = old;
        struct sigaction act {};
        act.sa_handler = cleanUpAndEnd;
        sigemptyset(&act.sa_mask);
        for (int s : kSignals) sigaddset(&act.sa_mask, s);
        ::sigaction(kSignals[k], &act, nullptr);
    }
}

namespace {

[[noreturn]] void refuseLink(const std::string& path) {
    throw UsageError(path + " is a symbolic link: it is not replaced, nor written through (name its target)");
}

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

// Standard output as the program found it: closed when it was opened read-only onto /dev/null.
bool standardOutputWritable() {
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// An empty unlocked temporary younger than this may be one a run has just made and not
// yet locked (a run locks its temporary before it writes into it).
constexpr std::int64_t kUnlockedMoment = 2'000'000'000;  // ns

// st was last written at least ns nanoseconds before now (false for a time ahead of now).
bool writtenAtLeastAgo(const struct stat& st, const timespec& now, std::int64_t ns) {
    const std::int64_t age = (static_cast<std::int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1'000'000'000 +
                             (now.tv_nsec - st.st_mtim.tv_nsec);
    return age >= ns;
}

// Temporaries of path that a run killed outright (SIGKILL, power loss) left beside it:
// regular files of this user with the name a temporary of path gets, other than own,
// that no process holds locked (a run holds its own locked from before it has a name,
// or where the file system makes no unnamed files from the moment after it made it,
// until it is put in place or removed). Where a run's temporary may be in that moment
// (lockedFromBirth false), an empty one made less than two seconds ago is left too.
// Anything else of such a name, and whatever cannot be looked at, is left. Looked for
// when a run has made its own and again when it puts its output in place.
void removeStaleTemporaries(const std::string& path, const std::string& own, bool lockedFromBirth) {
    const std::string pattern = qkworld_detail::temporaryNameBeside(path, "XXXXXX");
    const std::string::size_type slash = pattern.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    const std::string prefix = base.substr(0, base.size() - 6);  // without the tag
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* d = ::fdopendir(dirFd);
    if (d == nullptr) {
        ::close(dirFd);
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::string ownName = own.substr(own.rfind('/') + 1);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 || name == ownName)
            continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            continue;
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() ||
            (!lockedFromBirth && st.st_size == 0 && !writtenAtLeastAgo(st, now, kUnlockedMoment)))
            continue;
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, again;
        // Removed only while locked here, and only if the name still is that file.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            qkworld_detail::sameFileIdentity(held, st) &&
            ::fstatat(dirFd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
            qkworld_detail::sameFileIdentity(again, st))
            ::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(d);
}

}  // namespace

bool isStandardOutput(const std::string& path) { return path == "-" || path == "/dev/stdout"; }

void occupyStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // Opened the other way: reading standard input or writing the others then fails.
        const int opened = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void requireStandardOutput() {
    if (!standardOutputWritable()) throw Failure("cannot write standard output: it is closed");
}

void removeOnSignal(const std::string& file) { removeOnSignalIf(file, 0, 0); }

bool removeOnSignalIf(const std::string& file, dev_t dev, ino_t ino) {
    if (file.size() > kPathMax) return !g_ending.load();
    const int i = claimSlot(g_fileState, kFileSlots);
    if (i < 0) return !g_ending.load();
    g_fileDev[i] = dev;
    g_fileIno[i] = ino;
    fillSlot(g_fileState[i], g_fileKey[i], g_files[i], file);
    // The handler began meanwhile: it may have passed this slot.
    if (!g_ending.load()) return true;
    releaseSlot(g_fileState, g_fileKey, g_files, kFileSlots, file);
    return false;
}

void keepOnSignal(const std::string& file) { releaseSlot(g_fileState, g_fileKey, g_files, kFileSlots, file); }

void removeDirectoryOnSignal(const std::string& dir, int dirFd) {
    if (dir.size() > kPathMax) return;
    const int i = claimSlot(g_dirState, kDirSlots);
    if (i < 0) return;
    g_dirFds[i] = dirFd;
    fillSlot(g_dirState[i], g_dirKey[i], g_dirs[i], dir);
}

void keepDirectoryOnSignal(const std::string& dir) { releaseSlot(g_dirState, g_dirKey, g_dirs, kDirSlots, dir); }

SignalsHeld::SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : kSignals) sigaddset(&held, s);
    ::sigprocmask(SIG_BLOCK, &held, &old_);
}

SignalsHeld::~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

// ---- OutputFile

OutputFile::OutputFile(const std::string& path, OutputRules rules) : ByteSink(kBufferSize), path_(path), rules_(rules) {
    if (isStandardOutput(path)) {
        display_ = "standard output";
        requireStandardOutput();
        toStdout_ = true;
        fd_ = STDOUT_FILENO;
        return;
    }
    display_ = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) refuseLink(path);
        if (S_ISDIR(st.st_mode)) throw Failure("cannot write " + path + ": " + errorText(EISDIR));
        if (!S_ISREG(st.st_mode)) {
            if (rules.defaultName)
                throw Failure(path + " is " + kindOf(st.st_mode) +
                               ": an output of a default name is written only as a regular file (name it to write "
                               "into it)");
            if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
                throw Failure("cannot write " + path + ": neither a regular file, a character device nor a FIFO");
            openStream(S_ISFIFO(st.st_mode));
            return;
        }
        if (!rules.force) throw Failure(path + " exists (use " + rules.forceName + " to overwrite it)");
    } else if (errno == ENAMETOOLONG) {
        // A name no directory entry holds: refused now, not when the finished file is placed.
        throw Failure("cannot write " + path + ": " + errorText(errno));
    }
    // The temporary lies in the target's directory, so that it is put in place by a rename.
    // Each name it is to take is registered for removal on a signal before it has it: a
    // signal handled on another thread of the process (held here or not) then finds it.
    {
        struct RemovedOnSignal : qkworld_detail::TemporaryNaming {
            bool naming(const std::string& name, const struct stat& file) override {
                return removeOnSignalIf(name, file.st_dev, file.st_ino);
            }
            void notNamed(const std::string& name) override { keepOnSignal(name); }
        } naming;
        SignalsHeld held;
        fd_ = qkworld_detail::createLockedTemporaryBeside(path, tempPath_, lockedFromBirth_, &naming);
        if (fd_ < 0) throw Failure("cannot write " + path + ": " + errorText(errno));
        // Locked, so that no other run takes it for one a killed run left; held through a
        // second descriptor until it is put in place, as closing the first comes before.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) lockFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        reserving_ = true;
    }
    removeStaleTemporaries(path, tempPath_, lockedFromBirth_);
}

// A device or FIFO named by the user, written into as it is. Opened without waiting; a
// FIFO that no process reads yet is waited for here, before any work. A device that
// answers ENXIO (no such device: /dev/tty without a terminal) is an error at once.
void OutputFile::openStream(bool fifo) {
    bool said = false;
    for (;;) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0 || errno != ENXIO || !fifo) break;
        if (!said) {
            std::fprintf(stderr, "qkworld: waiting for a process to read %s\n", path_.c_str());
            said = true;
        }
        const timespec pause{0, 50 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        if (rules_.waiting) rules_.waiting();
    }
    if (fd_ < 0) throw Failure("cannot write " + path_ + ": " + errorText(errno));
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) fail(EEXIST);
    // Written like any other file from here on: a full pipe waits for its reader.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    direct_ = true;
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::discard() {
    if (toStdout_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        keepOnSignal(tempPath_);
        tempPath_.clear();
    }
    unlock();
}

void OutputFile::unlock() {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

void OutputFile::fail(int err) {
    discard();
    committed_ = true;  // nothing left to clean up
    throw Failure("cannot write " + display_ + ": " + errorText(err));
}

void OutputFile::reserveFor(std::size_t size) {
    if (!reserving_ || written_ + size <= reserved_) return;
    const std::uint64_t ahead = std::clamp(written_ / 4, kReserveAheadLeast, kReserveAheadMost);
    const std::uint64_t more = std::max<std::uint64_t>(ahead, written_ + size - reserved_);
    // Where the file system has no such call, or no room, the writes find out as ever.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_), static_cast<off_t>(more)) != 0) {
        reserving_ = false;
        return;
    }
    reserved_ += more;
}

void OutputFile::writeAll(const char* data, std::size_t size) {
    reserveFor(size);
    written_ += size;
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                if (rules_.waiting) rules_.waiting();
                continue;
            }
            fail(errno);
        }
        if (n == 0) fail(EIO);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void OutputFile::flush() {
    if (committed_) throw Failure("cannot write " + display_ + ": already closed");
    writeAll(buffer_.data(), used_);
    used_ = 0;
}

void OutputFile::writeSlow(const void* data, std::size_t size) {
    flush();
    if (size >= buffer_.size()) {
        writeAll(static_cast<const char*>(data), size);
    } else {
        std::memcpy(buffer_.data(), data, size);
        used_ = size;
    }
}

int OutputFile::rewritableDescriptor() {
    if (toStdout_ || direct_) return -1;
    flush();
    return fd_;
}

void OutputFile::commit() {
    flush();
    if (toStdout_) {
        committed_ = true;
        return;
    }
    // The blocks taken ahead past the end go back (a truncation to the file's own size);
    // where that fails the file is whole all the same, it only holds them longer.
    struct stat st;
    if (reserved_ > 0 && ::fstat(fd_, &st) == 0 && ::ftruncate(fd_, st.st_size) != 0) reserved_ = 0;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
    if (direct_) {
        committed_ = true;
        return;
    }
    removeStaleTemporaries(path_, tempPath_, lockedFromBirth_);
    using qkworld_detail::Placing;
    const Placing placed = rules_.force ? qkworld_detail::placeReplacingRegular(tempPath_, path_)
                                        : qkworld_detail::placeNoReplace(tempPath_, path_);
    if (placed != Placing::placed) {
        const int err = errno;
        discard();
        committed_ = true;
        kept_ = placed == Placing::occupied && rules_.keepAppeared && ::lstat(path_.c_str(), &st) == 0 &&
                S_ISREG(st.st_mode);
        if (kept_) return;
        if (placed == Placing::occupied)
            throw Failure(path_ + " appeared while this command ran: it is kept, and this output was dropped");
        if (placed == Placing::notRegular)
            throw Failure(path_ + " is no longer a regular file: it is kept, and this output was dropped");
        throw Failure("cannot write " + display_ + ": " + errorText(err));
    }
    keepOnSignal(tempPath_);
    tempPath_.clear();
    unlock();
    committed_ = true;
}

// ---- RunFiles

void RunFiles::standardOutput() {
    Entry e = identify("-", "standard output", true);
    e.printed = true;
    add(std::move(e));
}

void RunFiles::standardError() {
    Entry e;
    e.path = "standard error";
    e.output = true;
    e.stream = true;
    e.messages = true;
    struct stat st;
    if (::fstat(STDERR_FILENO, &st) != 0) return;
    e.exists = true;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    e.device = S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
    add(std::move(e));
}

void RunFiles::input(const std::string& path, const std::string& what) { add(identify(path, what, false)); }

void RunFiles::output(const std::string& path, const std::string& what) { add(identify(path, what, true)); }

void RunFiles::inputScan(const std::string& scan, bool logged) {
    input(scan, "the scan");
    filesOfTheLibrary(scan, logged);
}

void RunFiles::filesOfTheLibrary(const std::string& file, bool logged) {
    const std::wstring wide = widen(file);
    input(narrow(::besideScanFile(wide, L".user.qkpos")), "the sensor configuration");
    if (logged && !qkworld_detail::isStream(file)) {
        Entry log = identify(narrow(::besideScanFile(wide, L".log")), "the processing log", false);
        log.log = true;
        add(std::move(log));
    }
}

std::string RunFiles::outputAt(const std::string& path) const {
    const Entry e = identify(path, std::string(), true);
    for (const Entry& other : entries_)
        if (other.output && !other.printed && same(e, other)) return other.what;
    return std::string();
}

bool RunFiles::same(const Entry& a, const Entry& b) {
    return a.exists == b.exists && a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}

RunFiles::Entry RunFiles::identify(const std::string& path, const std::string& what, bool output) {
    Entry e;
    e.path = path;
    e.what = what;
    e.output = output;
    struct stat st;
    const bool stdinItself = !e.output && e.path == "-";
    e.stream = stdinItself || (e.output && isStandardOutput(e.path));
    if (e.stream ? ::fstat(e.output ? STDOUT_FILENO : STDIN_FILENO, &st) == 0 : ::stat(e.path.c_str(), &st) == 0) {
        e.exists = true;
        e.dev = st.st_dev;
        e.ino = st.st_ino;
        e.device = S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
    } else {
        // Not there yet: known by its directory and its name in it.
        const std::string::size_type slash = e.path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : e.path.substr(0, slash);
        e.name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
        if (::stat(dir.c_str(), &st) == 0) {
            e.dev = st.st_dev;
            e.ino = st.st_ino;
        } else {
            e.name = e.path;
        }
    }
    return e;
}

void RunFiles::add(Entry e) {
    for (const Entry& other : entries_) {
        if (!e.output && !other.output) continue;  // reading one file twice is harmless
        // Where the command prints and says what it does is checked against what it reads;
        // its outputs are its own.
        const bool streams = e.printed || other.printed || e.messages || other.messages;
        if (streams && e.output && other.output) continue;
        if (e.stream && other.stream && e.output && other.output)
            throw UsageError(other.what + " and " + e.what +
                             " both go to standard output: at most one output goes to a stream");
        // A terminal read and written is no file lost; two outputs into one device are refused.
        if (!same(e, other) || (e.device && e.output != other.output)) continue;
        if (e.messages || other.messages) {
            if (e.log || other.log) continue;  // messages after the log lose nothing of it
            // The refusal itself would be written into the input: nothing is said.
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0) {
                ::dup2(null, STDERR_FILENO);
                ::close(null);
            }
            const Entry& read = e.messages ? other : e;
            throw UsageError("standard error is " + read.path + ", " + read.what +
                             ": a command never writes into a file it reads");
        }
        // Standard output named as an output is where the command prints: the same words.
        const bool toStdout = (e.output && (e.printed || e.stream)) || (other.output && (other.printed || other.stream));
        if (toStdout && (!e.output || !other.output)) {
            const Entry& read = e.output ? other : e;
            throw UsageError("standard output is " +
                             (read.path == "-" ? "the file on standard input, " + read.what : read.path + ", " + read.what) +
                             ": a command never writes into a file it reads; send its output elsewhere");
        }
        throw UsageError(e.path + " is both " + other.what + " and " + e.what +
                         ": one file is never both; name another");
    }
    entries_.push_back(std::move(e));
}

}  // namespace qkcli
