#include "output/StagedSet.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/Errors.h"
#include "common/SafeFile.h"
#include "output/EntryFiles.h"
#include "common/Text.h"
#include "output/FileSafety.h"

namespace qkcli {

namespace {

// In each staging directory: who made it, so that a later run can tell it stale.
constexpr const char* kOwnerFile = ".qkworld-staging";
// In the directory while its files are exchanged one by one.
constexpr const char* kIncompleteFile = ".qkworld-incomplete";
constexpr const char* kInsidePrefix = ".qkworld-set.tmp-";

std::string parentOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string realPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) throw Failure("cannot find " + path + ": " + errorText(errno));
    std::string r = real;
    std::free(real);
    return r;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && qkworld_detail::sameFileIdentity(sa, sb);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string bootId() {
    std::string id = readSmallFile("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id.empty() ? "-" : id;
}

// The start time of a process in clock ticks since boot; empty when there is none.
std::string startTimeOf(const std::string& pid) {
    const std::string stat = readSmallFile("/proc/" + pid + "/stat");
    const std::string::size_type close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream in(stat.substr(close + 1));
    std::string field;
    for (int i = 0; i < 20 && in >> field; ++i) {
    }
    return field;  // the 22nd field
}

std::string ownerText() {
    return "qkworld staging " + std::to_string(::getpid()) + " " + bootId() + " " + startTimeOf("self") + "\n";
}

// True when the owner text names a process of this machine that is no longer running.
bool provenStale(const std::string& text) {
    std::istringstream in(text);
    std::string word1, word2, pid, boot, start;
    if (!(in >> word1 >> word2 >> pid >> boot >> start) || word1 != "qkworld" || word2 != "staging") return false;
    if (pid.find_first_not_of("0123456789") != std::string::npos) return false;
    if (boot != bootId()) return true;  // made before the machine last started
    return startTimeOf(pid) != start;   // that process ended (its number may be someone else's now)
}

// Removes the regular files and links of a directory, then the directory; true when it is gone.
bool removeFlatDirectory(const std::string& dir) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const auto status = e.symlink_status(ec);
        if (!std::filesystem::is_directory(status)) ::unlink(e.path().c_str());
    }
    return ::rmdir(dir.c_str()) == 0;
}

// Exchanges the names of a and b (a lies in the staging directory): renameat2 with
// RENAME_EXCHANGE, or where the file system refuses the flag, a hard link keeps b's file
// while a takes b's name and then gives it a's name, so that b is never missing and the
// exchange can be undone as the other. The race accepted there: what another process puts
// at b between the link and the rename is replaced (runs of qkworld wait for each other's
// lock; nothing else does), the moment placeReplacingRegular's look and rename are apart.
// A directory takes no hard link: false (EPERM), both as they were.
bool exchangeNames(const std::string& a, const std::string& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    const std::string kept = qkworld_detail::temporaryNameBeside(a, "kept");
    if (::linkat(AT_FDCWD, b.c_str(), AT_FDCWD, kept.c_str(), 0) != 0) return false;
    if (::rename(a.c_str(), b.c_str()) != 0) {
        const int err = errno;
        ::unlink(kept.c_str());  // b keeps its file
        errno = err;
        return false;
    }
    if (::rename(kept.c_str(), a.c_str()) != 0) {
        const int err = errno;
        ::rename(kept.c_str(), b.c_str());  // b's file back at b; a's is the run's own
        errno = err;
        return false;
    }
    return true;
}

}  // namespace

StagedSet::StagedSet(const std::string& dir, std::vector<std::string> names, bool replace, const char* forceName)
    : shown_(dir), names_(std::move(names)), replace_(replace), forceName_(forceName) {
    struct stat st;
    std::string given = dir;
    while (given.size() > 1 && given.back() == '/') given.pop_back();  // "out/" names out
    bool exists = false;
    if (::lstat(given.c_str(), &st) == 0) {
        if (::stat(given.c_str(), &st) != 0)
            throw Failure(dir + ": " + (errno == ELOOP ? qkworld_detail::entryErrorText(ELOOP) : "a symbolic link to nothing"));
        if (!S_ISDIR(st.st_mode)) throw Failure(dir + ": exists and is not a directory");
        dir_ = realPath(given);
        exists = true;
        // A directory that nobody may write into keeps its files: the set is not swapped in
        // under it (also where this user could, as root can).
        if ((st.st_mode & 0222) == 0 || ::access(dir_.c_str(), W_OK) != 0)
            throw Failure(dir + " is read-only: its files are not replaced, nor is it (make it writable first)");
    } else {
        // A name no directory entry holds is refused before anything is made or done.
        if (baseOf(given).size() > NAME_MAX) throw Failure("cannot make " + dir + ": " + errorText(ENAMETOOLONG));
        // What is made on the way is removed again when the run fails.
        const std::string parent = parentOf(given);
        for (std::string up = parent; ::lstat(up.c_str(), &st) != 0 && up != "." && up != "/"; up = parentOf(up))
            made_.push_back(up);
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            removeMade();
            throw Failure("cannot make the directory " + parent + ": " + ec.message());
        }
        dir_ = realPath(parent);
        dir_ = (dir_ == "/" ? "" : dir_) + "/" + baseOf(given);
    }
    try {
        stage(exists, st);
    } catch (...) {
        removeMade();
        throw;
    }
}

void StagedSet::stage(bool exists, const struct stat& st) {
    if (exists) refuseWhatIsThere();

    // Beside dir, so that it can be renamed into dir's place; inside where it cannot.
    bool mountPoint = false;
    if (exists) {
        struct stat up;
        mountPoint = dir_ == "/" || (::stat(parentOf(dir_).c_str(), &up) == 0 && up.st_dev != st.st_dev);
    }
    inside_ = exists && (mountPoint || sameFile(dir_, "."));
    // Beside: ".NAME.tmp-", NAME cut where the whole would not fit a directory entry.
    const auto prefixIn = [this](bool inside) {
        if (inside) return dir_ + "/" + kInsidePrefix;
        const std::string pattern = qkworld_detail::temporaryNameBeside(dir_, "XXXXXX");
        return pattern.substr(0, pattern.size() - 6);
    };

    // Staging left by runs that ended without clean-up (SIGKILL, a power loss), proven stale.
    const auto removeStale = [](const std::string& prefix) {
        const std::string where = parentOf(prefix);
        const std::string start = baseOf(prefix);
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(where, ec)) {
            const std::string name = e.path().filename().string();
            struct stat s;
            if (name.compare(0, start.size(), start) != 0 || ::lstat(e.path().c_str(), &s) != 0 ||
                !S_ISDIR(s.st_mode) || s.st_uid != ::geteuid())
                continue;
            if (provenStale(readSmallFile(e.path().string() + "/" + kOwnerFile))) removeFlatDirectory(e.path());
        }
    };

    SignalsHeld held;  // made and registered for clean-up as one step
    for (int attempt = 0; attempt < 2 && staging_.empty(); ++attempt) {
        if (attempt == 1) {
            if (!exists || inside_) break;
            inside_ = true;  // nothing can be made beside dir: inside it, then
        }
        removeStale(prefixIn(inside_));
        std::string pattern = prefixIn(inside_) + "XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) staging_ = pattern;
    }
    if (staging_.empty()) throw Failure("cannot make a directory beside " + shown_ + ": " + errorText(errno));
    // mkdtemp makes it private; it may become dir, so it gets the mode a new directory gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(staging_.c_str(), 0777 & ~mask);
    stagingFd_ = ::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (stagingFd_ >= 0) removeDirectoryOnSignal(staging_, stagingFd_);
    const std::string owner = ownerText();
    const int fd = ::open((staging_ + "/" + kOwnerFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::write(fd, owner.data(), owner.size()) == static_cast<ssize_t>(owner.size());
    if (fd >= 0) ::close(fd);
    if (stagingFd_ < 0 || !written) {
        const int err = errno;
        removeStaging();
        throw Failure("cannot make a directory beside " + shown_ + ": " + errorText(err));
    }
}

StagedSet::~StagedSet() {
    removeStaging();
    removeMade();
}

void StagedSet::removeMade() {
    for (const std::string& d : made_) ::rmdir(d.c_str());  // deepest first; only when empty
    made_.clear();
}

void StagedSet::removeStaging() {
    if (!staging_.empty()) {
        keepDirectoryOnSignal(staging_);
        removeFlatDirectory(staging_);
        staging_.clear();
    }
    if (stagingFd_ >= 0) ::close(stagingFd_);
    stagingFd_ = -1;
}

void StagedSet::refuseWhatIsThere() const {
    for (const std::string& name : names_) {
        const std::string path = dir_ + "/" + name;
        const std::string shown = shown_ + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode))
            throw Failure(shown + " is " + kindOf(st.st_mode) +
                           ": a file of the set is put only where nothing or a regular file is (move it away)");
        if (!replace_) throw Failure(shown + " exists (use " + forceName_ + " to overwrite it)");
    }
}

bool StagedSet::holdsOnlySetFiles() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
        const std::string name = e.path().filename().string();
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) return false;
        if (!e.is_regular_file(ec) || e.is_symlink(ec)) return false;
    }
    return !ec;
}

void StagedSet::commit() {
    // One run at a time puts a set in place here; a run waiting for its turn can still be ended.
    const std::string lockDir = inside_ ? dir_ : parentOf(dir_);
    const int lock = ::open(lockDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    struct LockCloser {
        int fd;
        ~LockCloser() {
            if (fd >= 0) ::close(fd);  // releases the lock
        }
    } lockCloser{lock};
    SignalsHeld held;

    ::unlinkat(stagingFd_, kOwnerFile, 0);
    struct stat st;
    if (!inside_ && ::lstat(dir_.c_str(), &st) != 0) {
        // Nothing there: the staging directory becomes dir.
        const qkworld_detail::Placing placing = qkworld_detail::placeNoReplace(staging_, dir_);
        if (placing == qkworld_detail::Placing::placed) {
            keepDirectoryOnSignal(staging_);
            staging_.clear();
            made_.clear();
            return;
        }
        if (placing != qkworld_detail::Placing::occupied) throw Failure("cannot put the files in place in " + shown_ + ": " + errorText(errno));
    }
    if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Failure(shown_ + " is no longer a directory: the files are not put in place");
    refuseWhatIsThere();  // it may have changed while the set was made
    if (!inside_ && holdsOnlySetFiles())
        swapWhole();
    else
        swapEach();
}

// dir holds set files only: the two directories change places, and what came out is removed.
void StagedSet::swapWhole() {
    struct stat st;
    // The new directory takes the old one's owner (where allowed) and mode.
    if (::stat(dir_.c_str(), &st) == 0) {
        const int owned = ::fchown(stagingFd_, st.st_uid, st.st_gid);
        (void)owned;  // where not allowed, it stays this user's: nothing is lost by that
        ::fchmod(stagingFd_, st.st_mode & 07777);
    }
    if (!exchangeNames(staging_, dir_)) {
        swapEach();
        return;
    }
    // staging_ names the old directory now; the descriptor follows the new one into place.
    keepDirectoryOnSignal(staging_);
    ::close(stagingFd_);
    stagingFd_ = -1;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(staging_, ec)) {
        const std::string name = e.path().filename().string();
        struct stat s;
        const bool setFile = std::find(names_.begin(), names_.end(), name) != names_.end() &&
                             ::lstat(e.path().c_str(), &s) == 0 && S_ISREG(s.st_mode);
        if (setFile) {
            ::unlink(e.path().c_str());
        } else {
            // Came meanwhile: it goes back where it was put.
            qkworld_detail::placeNoReplace(e.path(), dir_ + "/" + name);
        }
    }
    if (::rmdir(staging_.c_str()) != 0)
        std::fprintf(stderr, "qkworld: warning: %s holds what was put into %s meanwhile\n", staging_.c_str(),
                     shown_.c_str());
    staging_.clear();
}

// One file after the other, each exchanged with what it replaces; undone on a failure.
void StagedSet::swapEach() {
    const std::string incomplete = dir_ + "/" + kIncompleteFile;
    const int note = qkworld_detail::openPlainFileForWrite(incomplete.c_str(), true);
    if (note >= 0) {
        static const char kText[] =
            "qkworld stopped while putting a new set of files in place here: the set files may come from two "
            "runs; run the command again\n";
        const ssize_t written = ::write(note, kText, sizeof kText - 1);
        (void)written;  // the note is a courtesy; the swap does not depend on it
        ::close(note);
    }
    std::vector<std::string> staged;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(staging_, ec)) staged.push_back(e.path().filename());
    std::vector<std::pair<std::string, bool>> done;  // name, and whether an old file was exchanged
    const auto undo = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const std::string back = staging_ + "/" + it->first;
            const std::string placed = dir_ + "/" + it->first;
            if (it->second)
                exchangeNames(back, placed);
            else
                qkworld_detail::placeNoReplace(placed, back);
        }
        ::unlink(incomplete.c_str());
    };
    for (const std::string& name : staged) {
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) continue;
        const std::string from = staging_ + "/" + name;
        const std::string to = dir_ + "/" + name;
        const qkworld_detail::Placing placing = qkworld_detail::placeNoReplace(from, to);
        if (placing == qkworld_detail::Placing::placed) {
            done.emplace_back(name, false);
            continue;
        }
        int err = placing == qkworld_detail::Placing::occupied ? EEXIST : errno;
        if (err == EEXIST && replace_ && exchangeNames(from, to)) {
            done.emplace_back(name, true);
            struct stat st;
            if (::lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode)) continue;
            err = EEXIST;  // what came out is no regular file: it goes back with the rest
        }
        undo();
        throw Failure("cannot put " + shown_ + "/" + name + " in place: " +
                       (err == EEXIST ? std::string("something else is there") : errorText(err)) +
                       " (the earlier files are kept)");
    }
    ::unlink(incomplete.c_str());
}

}  // namespace qkcli
