#pragma once
// A file without a name for data a command writes once and reads back once, such as
// the points of a cloud whose header needs them all first. It has no name from the
// moment it exists, so nothing is left behind, whatever ends the process.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qkcli {

class ScratchFile {
public:
    // Creates the file in directory; throws Failure when that is not possible.
    explicit ScratchFile(const std::string& directory);
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();

    void write(const void* data, std::size_t size);
    // Ends the writing.
    void finishWriting();
    // After finishWriting: exactly size bytes from the byte at on (a shorter read throws),
    // on any thread.
    void readAt(void* data, std::size_t size, std::uint64_t at) const;

    // $TMPDIR, or /tmp.
    static std::string temporaryDirectory();

private:
    void flush();
    void writeAll(const char* data, std::size_t size);
    [[noreturn]] void fail(int err) const;

    std::string directory_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t used_ = 0;  // bytes buffered
};

}  // namespace qkcli
