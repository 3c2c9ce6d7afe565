#pragma once
// The bytes of a scan as the parser walks them: in memory, from a regular file window by
// window, or from a stream (a pipe, a device) as they arrive.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace qks {

constexpr std::size_t kWindow = std::size_t{4} << 20;  // bytes a file is read in at a time
static_assert(kWindow >= 65536 * 12 + 4096, "a key table and a record fit the window");

// Offsets and the bytes that remain always refer to the whole scan. The size of memory and
// of a regular file is known up front, so every count is checked against the whole rest of
// the file; a stream's size is known once it has ended, and until then has() reads ahead
// as far as a window to answer. Bytes at the current offset are addressable once fetch (or
// need) has brought them in; a read error sets failed() and its message.
class Cursor {
public:
    Cursor(const std::uint8_t* data, std::size_t size) : size_(size), data_(data), length_(size) {}
    // A regular file; size is its size from fstat, and nothing past it is read.
    Cursor(int fd, std::size_t size, std::string path);
    // A stream, read as the parser asks for its bytes.
    Cursor(int fd, std::string path);

    std::size_t offset() const { return pos_; }
    // The bytes after the offset; for a stream that has not ended, more than any count.
    std::size_t remaining() const { return size_ - pos_; }
    bool sizeKnown() const { return size_ != kUnknown; }
    const std::uint8_t* here() const { return data_ + (pos_ - base_); }
    void advance(std::size_t n) { pos_ += n; }

    // True when n more bytes exist. A stream is read ahead for it, as far as a window.
    bool has(std::size_t n) {
        if (!sizeKnown()) fetch(std::min(n, kWindow));
        return n <= remaining();
    }
    std::string truncated(const std::string& field, std::size_t n) const {
        return field + " at offset " + std::to_string(pos_) + ": the file ends after " +
               std::to_string(remaining()) + " of " + std::to_string(n) + " bytes";
    }
    // Makes the next n bytes addressable; they must exist (has(n)) and fit the window. False
    // on a read error, and when a stream ends before them.
    bool fetch(std::size_t n) { return pos_ + n <= base_ + length_ || refill(n); }
    // False with a message naming field when fewer than n bytes remain or they cannot be read.
    bool need(std::size_t n, const std::string& field, std::string& message) {
        if (!has(n)) {
            message = truncated(field, n);
            return false;
        }
        return fetch(n);
    }

    template <class T>
    T take() {
        T v;
        std::memcpy(&v, here(), sizeof v);
        pos_ += sizeof v;
        return v;
    }

    template <class T>
    bool read(T& v, const std::string& field, std::string& message) {
        if (!need(sizeof v, field, message)) return false;
        v = take<T>();
        return true;
    }

    // Copies the next n bytes, which must exist, to out; a long run from a file is read
    // straight into out. False as fetch.
    bool copyTo(std::uint8_t* out, std::size_t n);

    // After the last line: true when a file still ends where fstat said.
    bool endsHere();

    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }

private:
    static constexpr std::size_t kUnknown = ~std::size_t{0};

    bool refill(std::size_t n);
    // Reads into out until at least least bytes are there (most at most); returns how many.
    // Fewer means the end of the file or an error (failed()).
    std::size_t readAtLeast(std::uint8_t* out, std::size_t least, std::size_t most);
    // Handles a read that ended at end, before the bytes asked for: a stream's size is now
    // known; a regular file shrank. Returns false.
    bool endedAt(std::size_t end);
    bool fail(const std::string& reason);

    std::size_t size_;
    std::size_t pos_ = 0;
    int fd_ = -1;
    bool stream_ = false;
    std::string path_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    const std::uint8_t* data_ = nullptr;  // the window: file offsets base_ to base_ + length_
    std::size_t base_ = 0;
    std::size_t length_ = 0;
    std::string failure_;
};

}  // namespace qks
