/*
 * Keeps a sliding window over a descriptor, so that a parser sees contiguous bytes without holding
 * the whole scan in memory. The window covers offsets base_ to base_ + length_ and the descriptor
 * stands at its end, so refill and copyTo have to move these fields together with each read. Both
 * read through readAtLeast and, on a shortfall, let endedAt tell a stream's end from a read error
 * or a shrunken file.
 */
#include "standin/ScanCursor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qks {

Cursor::Cursor(int fd, std::size_t size, std::string path)
    : size_(size), fd_(fd), path_(std::move(path)), buffer_(new std::uint8_t[kWindow]) {
    data_ = buffer_.get();
}

Cursor::Cursor(int fd, std::string path) : Cursor(fd, kUnknown, std::move(path)) { stream_ = true; }

bool Cursor::copyTo(std::uint8_t* out, std::size_t n) {
    if (n == 0) return true;
    // With 1 MiB buffered, a request for 3 MiB drains the window and reads the other 2 MiB
    // straight into out; a remainder under 1 MiB goes through the window instead.
    const std::size_t buffered = std::min(n, base_ + length_ - pos_);
    std::memcpy(out, here(), buffered);
    pos_ += buffered;
    out += buffered;
    n -= buffered;
    if (n == 0) return true;
    if (n < kWindow / 4) {
        if (!fetch(n)) return false;
        std::memcpy(out, here(), n);
        pos_ += n;
        return true;
    }
    const std::size_t got = readAtLeast(out, n, n);
    pos_ += got;
    base_ = pos_;
    length_ = 0;
    return got == n || endedAt(pos_);
}

bool Cursor::endsHere() {
    if (fd_ < 0 || stream_) return true;
    std::uint8_t probe = 0;
    ssize_t n;
    while ((n = ::read(fd_, &probe, 1)) < 0 && errno == EINTR) {
    }
    if (n == 0) return true;
    fail(n < 0 ? std::strerror(errno) : "the file grew while it was read");
    return false;
}

// Moves the unread bytes to the front of the buffer and reads until n bytes are there: a
// file the whole window (or its rest), a stream what has arrived.
bool Cursor::refill(std::size_t n) {
    if (fd_ < 0 || n > kWindow) return fail("read beyond the window");
    const std::size_t kept = base_ + length_ - pos_;
    std::memmove(buffer_.get(), here(), kept);
    base_ = pos_;
    length_ = kept;
    const std::size_t most = stream_ ? kWindow : std::min(kWindow, size_ - base_);
    // A stream waits only for n bytes, because insisting on a full window could block on a pipe
    // whose writer is idle.
    const std::size_t least = stream_ ? n : most;
    length_ += readAtLeast(buffer_.get() + length_, least - std::min(least, length_), most - length_);
    return length_ >= n || endedAt(base_ + length_);
}

std::size_t Cursor::readAtLeast(std::uint8_t* out, std::size_t least, std::size_t most) {
    std::size_t done = 0;
    while (done < least) {
        const ssize_t got = ::read(fd_, out + done, std::min<std::size_t>(most - done, 1 << 30));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(std::strerror(errno));
            break;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool Cursor::endedAt(std::size_t end) {
    if (failed()) return false;
    if (!stream_) return fail("the file shrank while it was read");
    // From here remaining() is exact, so a later has() answers without reading.
    size_ = end;
    return false;
}

bool Cursor::fail(const std::string& reason) {
    failure_ = "cannot read " + path_ + ": " + reason;
    return false;
}

}  // namespace qks
