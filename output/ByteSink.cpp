/*
 * Formats numbers as text directly in the sink's buffer after reserving room for their longest
 * form, and grows the memory-backed buffer on demand.
 */
#include "output/ByteSink.h"

#include <algorithm>
#include <charconv>

#include "common/Text.h"

namespace qkcli {

void ByteSink::putReal(double value) {
    if (buffer_.size() - used_ < kRealChars) makeRoom(kRealChars);
    used_ += formatReal(buffer_.data() + used_, value);
}

void ByteSink::putInt(long long value) {
    constexpr std::size_t kIntChars = 24;
    if (buffer_.size() - used_ < kIntChars) makeRoom(kIntChars);
    auto result = std::to_chars(buffer_.data() + used_, buffer_.data() + used_ + kIntChars, value);
    used_ = static_cast<std::size_t>(result.ptr - buffer_.data());
}

void MemorySink::makeRoom(std::size_t room) {
    if (buffer_.size() - used_ >= room) return;
    // Doubling keeps repeated appends cheap, and the sum covers large requests: with 65536 bytes
    // held and 65530 used, room 24 gives 131072 and room 200000 gives 265530.
    buffer_.resize(std::max(buffer_.size() * 2, used_ + room));
}

void MemorySink::writeSlow(const void* data, std::size_t size) {
    makeRoom(size);
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
}

}  // namespace qkcli
