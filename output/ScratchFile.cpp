/*
 * Buffers written bytes and spills them in order to an unnamed file, from which they are read back
 * by offset. write fills the buffer, finishWriting moves its rest into the file, and only then can
 * readAt find everything. readAt uses pread and changes no member, so threads share no file
 * position.
 */
#include "output/ScratchFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/Errors.h"
#include "common/Text.h"

namespace qkcli {

namespace {

constexpr std::size_t kScratchBuffer = 1 << 20;

// An unnamed file in directory: O_TMPFILE where the file system has it, else a new
// name that is removed at once.
int openUnnamed(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A kernel without O_TMPFILE sees a directory opened for writing, hence EISDIR; errors outside
    // these three, such as EACCES, go to the caller in errno.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = directory + "/.qkworld-scratch-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

std::string ScratchFile::temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

ScratchFile::ScratchFile(const std::string& directory)
    : directory_(directory.empty() ? "." : directory), buffer_(kScratchBuffer) {
    fd_ = openUnnamed(directory_);
    if (fd_ < 0) fail(errno);
}

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) ::close(fd_);
}

void ScratchFile::fail(int err) const {
    throw Failure("cannot use temporary space in " + directory_ + ": " + errorText(err));
}

void ScratchFile::writeAll(const char* p, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, so EIO is reported instead of looping on.
        if (n <= 0) fail(n < 0 ? errno : EIO);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void ScratchFile::flush() {
    writeAll(buffer_.data(), used_);
    used_ = 0;
}

void ScratchFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    // What fills the buffer anyway goes out without a copy.
    if (size >= buffer_.size()) {
        // Bytes buffered earlier must reach the file first to keep their order.
        flush();
        writeAll(p, size);
        return;
    }
    while (size > 0) {
        // With 10 bytes free and 25 given, 10 are copied, the full buffer is flushed, then 15
        // follow.
        if (used_ == buffer_.size()) flush();
        const std::size_t n = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, p, n);
        used_ += n;
        p += n;
        size -= n;
    }
}

void ScratchFile::finishWriting() { flush(); }

void ScratchFile::readAt(void* data, std::size_t size, std::uint64_t at) const {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        // 0 means end of file: a range beyond the flushed bytes throws with EIO.
        if (n <= 0) fail(n < 0 ? errno : EIO);
        p += n;
        size -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
}

}  // namespace qkcli
