/*
 * Opens files beside a scan by first holding their folder as a descriptor, then opening the last
 * part of the name relative to it. EntryPlace splits the path and resolves the folder part,
 * through openat2 or walkBeneath, and both open functions start from it. The log is checked
 * through its open descriptor and emptied only once the checks pass. Failures travel as errno
 * values until they are put into words.
 */
#include "output/EntryFiles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "common/SafeFile.h"
#include "common/Text.h"

namespace qkworld_detail {

namespace {

// The folder part of path with its final "/"; empty when it has none.
std::string folderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Opens rel beneath base one component at a time, following no link (for kernels
// without openat2): a link on the way is EXDEV, as openat2 gives for one out of base.
int walkBeneath(int base, const std::string& rel) {
    // A duplicate lets each round close current while base stays open for the caller, which closes
    // it itself.
    int current = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    for (std::string::size_type start = 0; current >= 0 && start < rel.size();) {
        std::string::size_type end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        const std::string part = rel.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        int next = -1;
        // Preset because a ".." component is refused without any attempt to open it.
        int err = EXDEV;
        if (part != "..") {
            next = ::openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            err = errno;
            struct stat st;
            // With these flags a link fails as something that is not a folder, so a second look
            // tells links apart; err is saved beforehand because this call can change errno.
            if (next < 0 && ::fstatat(current, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                err = EXDEV;
        }
        ::close(current);
        current = next;
        if (current < 0) errno = err;
    }
    return current;
}

}  // namespace

EntryPlace::EntryPlace(const std::string& scanFile, const std::string& path) {
    std::string folder = folderOf(scanFile);
    // For scan "/d/a.qks" and path "/d/sub/b.log", folder is "/d/", within is "sub/" and name_ is
    // "b.log".
    if (scanFile.empty() || path.compare(0, folder.size(), folder) != 0) folder = folderOf(path);
    const std::string rest = path.substr(folder.size());
    const std::string within = folderOf(rest);
    name_ = rest.substr(within.size());
    // The scan's folder itself is the user's: reached as they named it.
    const int base = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // With no subfolder, base itself becomes dirFd_ and the destructor closes it; otherwise base
    // is closed below.
    if (base < 0 || within.empty()) {
        dirFd_ = base;
        error_ = base < 0 ? errno : 0;
        return;
    }
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, base, within.c_str(), &how, sizeof how));
    // Only a system call that is missing or not permitted leads to the walk; an EXDEV from the
    // kernel stands.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = walkBeneath(base, within);
    error_ = fd < 0 ? errno : 0;
    ::close(base);
    dirFd_ = fd;
}

EntryPlace::~EntryPlace() {
    if (dirFd_ >= 0) ::close(dirFd_);
}

std::string entryErrorText(int err) {
    if (err == EXDEV) return "a folder on its way is a symbolic link out of the scan's folder, which is not followed";
    if (err == ELOOP) return "a loop of symbolic links";
    return qkcli::errorText(err);
}

int openProcessingLog(const std::string& scanFile, const std::string& path, const std::vector<RunInput>& inputs,
                      std::string& why) {
    const std::string head = "the processing log " + path + " is not written: ";
    const EntryPlace place(scanFile, path);
    if (!place.ok()) {
        why = head + entryErrorText(place.error());
        return -1;
    }
    // O_TRUNC is left out so that a refused file keeps its bytes. O_NONBLOCK makes a FIFO without
    // a reader fail at once instead of blocking.
    const int fd = ::openat(place.dir(), place.name().c_str(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    struct stat st;
    if (fd < 0) {
        const int err = errno;
        const bool link = ::fstatat(place.dir(), place.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(st.st_mode);
        why = head + (link ? "it is a symbolic link, which the log is not written through" : entryErrorText(err));
        return -1;
    }
    const auto refuse = [&](const std::string& reason) {
        ::close(fd);
        why = head + reason;
        return -1;
    };
    if (::fstat(fd, &st) != 0) return refuse(qkcli::errorText(errno));
    if (!S_ISREG(st.st_mode)) return refuse("it is not a regular file");
    // stat follows links, so an input named through a link is compared by its target; an input
    // that cannot be examined is passed over.
    for (const RunInput& input : inputs) {
        struct stat in;
        if (::stat(input.first.c_str(), &in) == 0 && qkworld_detail::sameFileIdentity(in, st))
            return refuse("it is " + input.second + ", and the log never replaces a file the run reads");
    }
    // A file just created by the open above has a count of one and passes.
    if (st.st_nlink != 1) return refuse("it has another name (a hard link), which would change with it");
    if (::ftruncate(fd, 0) != 0) return refuse(qkcli::errorText(errno));
    // Written as an ordinary file from here on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int openBesideEntry(const std::string& scanFile, const std::string& path) {
    const EntryPlace place(scanFile, path);
    if (!place.ok()) {
        // place holds no descriptor here, so its destructor makes no call that could change errno.
        errno = place.error();
        return -1;
    }
    return ::openat(place.dir(), place.name().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace qkworld_detail
