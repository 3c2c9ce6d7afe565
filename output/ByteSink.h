#pragma once
// Bytes written through a buffer, with the command's number forms. What happens when
// the buffer fills is the subclass's: a file writes it out, memory grows.

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace qkcli {

class ByteSink {
public:
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;
    virtual ~ByteSink() = default;

    void write(const void* data, std::size_t size) {
        if (size <= buffer_.size() - used_) {
            std::memcpy(buffer_.data() + used_, data, size);
            used_ += size;
        } else {
            writeSlow(data, size);
        }
    }
    void put(std::string_view text) { write(text.data(), text.size()); }
    void put(char c) {
        if (used_ == buffer_.size()) makeRoom(1);
        buffer_[used_++] = c;
    }
    void putReal(double value);
    void putInt(long long value);

    // For a file made anew: writes what is buffered and returns its descriptor, open for
    // reading and writing, so that what was written can be rewritten in place (pread,
    // pwrite; the file position stays at the end) or, as the last thing written, cut
    // shorter (ftruncate, the position moved to the new end). -1 where the bytes cannot be read
    // back (memory, standard output, a device or a FIFO).
    virtual int rewritableDescriptor() { return -1; }

protected:
    explicit ByteSink(std::size_t capacity) : buffer_(capacity) {}
    // Leaves at least room (at most 64) bytes free after used_.
    virtual void makeRoom(std::size_t room) = 0;
    // write, when the buffer lacks room for size bytes.
    virtual void writeSlow(const void* data, std::size_t size) = 0;

    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Bytes kept in memory, for a part of an output written apart from the rest.
class MemorySink : public ByteSink {
public:
    MemorySink() : ByteSink(1 << 16) {}
    const char* data() const { return buffer_.data(); }
    std::size_t size() const { return used_; }
    // Empties it, keeping the memory for the next part.
    void clear() { used_ = 0; }

private:
    void makeRoom(std::size_t room) override;
    void writeSlow(const void* data, std::size_t size) override;
};

}  // namespace qkcli
