#pragma once
// File primitives shared by every writer of the library and the command: temporary
// files beside a target, putting them in place without replacing what is there (or
// replacing only a regular file), and opening a name for writing only when it is a
// plain file.

#include <sys/stat.h>

#include <string>

namespace qkworld_detail {

// Whether two stat results are one file: the same inode on the same device (file systems
// number their inodes alike, two fresh tmpfs mounts from the same number on).
inline bool sameFileIdentity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The temporary's name for target and a tag: ".NAME.tmp-TAG" in target's directory, NAME
// cut from its end where the whole would not fit a directory entry (255 bytes) or a path (4095).
std::string temporaryNameBeside(const std::string& target, const std::string& tag);

// Creates a new, empty file beside target (mode 0666 less the umask) under a fresh
// temporary name, open for reading and writing; its descriptor, or -1 with errno set.
int createTemporaryBeside(const std::string& target, std::string& temp);
// The same in the folder open as dirFd (AT_FDCWD: the current one), temp relative to it.
int createTemporaryAt(int dirFd, const std::string& target, std::string& temp);

// Told of each name a new temporary is about to take, with the file it is to name, and
// of each it did not take: what removes temporaries on a signal knows the name before
// the file has it, so that no moment leaves a named temporary it does not know of.
// naming false: the name is not to be taken (the process is ending), and no file is made.
class TemporaryNaming {
public:
    virtual bool naming(const std::string& name, const struct stat& file) = 0;
    virtual void notNamed(const std::string& name) = 0;

protected:
    ~TemporaryNaming() = default;
};

// As createTemporaryBeside, the file locked (flock) before any other process can open it:
// made unnamed, locked, then linked in under its name (lockedFromBirth), where the file
// system allows; otherwise made by name and locked right after (naming is told of that
// name once it is made). -1 with EINTR where naming refused a name.
int createLockedTemporaryBeside(const std::string& target, std::string& temp, bool& lockedFromBirth,
                                TemporaryNaming* naming = nullptr);

// What putting a finished temporary in place came to.
enum class Placing {
    placed,      // temp now has target's name
    occupied,    // something was at target: left alone, temp still there
    notRegular,  // (replacing) target is not a regular file: left alone, temp still there
    failed,      // errno says why; temp still there
};

// Gives temp target's name only when nothing is there at that moment (renameat2 with
// RENAME_NOREPLACE, else link and unlink). A directory, which takes no hard link, is
// looked for at target and then renamed there where the flag is refused: rename(2) puts
// a directory only where nothing or an empty directory is, so nothing held is lost.
Placing placeNoReplace(const std::string& temp, const std::string& target);
// The same with both names relative to the folder open as dirFd.
Placing placeNoReplaceAt(int dirFd, const std::string& temp, const std::string& target);

// Gives temp target's name, replacing a regular file there and nothing else: the two are
// exchanged and what came out is checked, and exchanged back unless it is a regular file.
Placing placeReplacingRegular(const std::string& temp, const std::string& target);

// Opens name for writing, emptied when truncate, created when missing (0666 less the
// umask); -1 unless it is a regular file with no other name. Never follows a link and
// never waits on a FIFO.
int openPlainFileForWrite(const char* name, bool truncate);

// True when path is a stream rather than a file in a folder: it names (following links)
// something that is neither a regular file nor a directory (a pipe, a device, a socket),
// or it lies in /dev or /proc (/dev/stdin, /dev/fd/3, /proc/self/fd/0 also when they lead
// to a regular file). Nothing is opened.
bool isStream(const std::string& path);

}  // namespace qkworld_detail
