/*
 * Turns scan points into a LAS 1.4 header, a descriptor block and fixed-size point records.
 * setBounds has to come before begin, because it settles the scale and offset that begin puts in
 * the header and writeLine uses to turn coordinates into int32. The attributes must be settled by
 * then too: asking for the error changes both the record length in the header and the bytes
 * written per point. forRange gives another sink a writer with the same settings, so its records
 * agree with that header.
 */
#include "tools/LasWriter.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "tools/CliSupport.h"

namespace qkcli {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the LAS writer stores values in host byte order");

namespace {

constexpr std::size_t kHeaderSize = 375;
constexpr std::size_t kVlrHeaderSize = 54;
constexpr std::size_t kExtraBytesDescriptor = 192;
constexpr std::size_t kExtraFields = 2;  // line, pixel; and error when asked for
// 36 + 2 * 4 = 44 bytes; the error field makes it 48.
constexpr std::size_t kRecordSize = 36 + kExtraFields * 4;
constexpr std::uint8_t kExtraTypeInt32 = 6;
constexpr std::uint8_t kExtraTypeFloat = 9;
constexpr std::uint16_t kGlobalEncodingWkt = 1u << 4;  // required with formats 6 to 10

// Little-endian fields into a fixed block.
class Block {
public:
    explicit Block(std::size_t size) : bytes_(size, '\0') {}
    // The type of T decides how many bytes are written, so callers name it: a plain 1 would go out
    // as a four-byte int, over the neighbouring fields.
    template <class T>
    void put(std::size_t offset, T value) {
        std::memcpy(&bytes_[offset], &value, sizeof value);
    }
    // Longer text is cut at width; shorter text keeps the block's zero bytes as padding.
    void text(std::size_t offset, std::size_t width, const std::string& s) {
        std::memcpy(&bytes_[offset], s.data(), std::min(width, s.size()));
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

std::uint16_t u16(std::size_t v) { return static_cast<std::uint16_t>(v); }

// Stretches 8 bits over the full 16: 255 * 257 = 65535, and 0 stays 0.
std::uint16_t colour16(std::uint8_t c) { return static_cast<std::uint16_t>(c * 257); }

}  // namespace

LasAxis chooseLasAxis(double low, double high) {
    if (!std::isfinite(low) || !std::isfinite(high))
        throw CliError("a point has a coordinate that is not a finite number; LAS cannot hold it");
    LasAxis a;
    a.offset = std::round((low + high) / 2.0);
    const double reach = std::max(high - a.offset, a.offset - low);
    // Stopping one below the int32 maximum leaves room for llround in writeLine to round up. For 0
    // to 500000 the offset and reach are 250000: at 0.0001 that is 2.5e9 steps, too many, so the
    // scale becomes 0.001.
    const double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max()) - 1.0;
    while (reach / a.scale > limit) a.scale *= 10.0;
    return a;
}

void LasWriter::setBounds(const PointBounds& bounds) {
    bounds_ = bounds;
    for (int i = 0; i < 3; ++i)
        axes_[i] = bounds.empty ? LasAxis{} : chooseLasAxis(bounds.min[i], bounds.max[i]);
}

void LasWriter::begin(std::uint64_t points) {
    Block h(kHeaderSize);
    h.text(0, 4, "LASF");
    h.put<std::uint16_t>(6, kGlobalEncodingWkt);
    h.put<std::uint8_t>(24, 1);
    h.put<std::uint8_t>(25, 4);
    h.text(26, 32, "qkworld");
    h.text(58, 32, "qkworld transform");
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // tm counts days from 0 and years from 1900, hence the additions; if the conversion fails,
    // both fields stay zero.
    if (gmtime_r(&now, &utc) != nullptr) {
        h.put<std::uint16_t>(90, u16(utc.tm_yday + 1));
        h.put<std::uint16_t>(92, u16(utc.tm_year + 1900));
    }
    h.put<std::uint16_t>(94, u16(kHeaderSize));
    const std::size_t fields = kExtraFields + withError();
    const std::size_t vlrSize = kVlrHeaderSize + fields * kExtraBytesDescriptor;
    // Where the points start: 375 + 54 + 2 * 192 = 813, or 1005 with the error field.
    h.put<std::uint32_t>(96, static_cast<std::uint32_t>(kHeaderSize + vlrSize));
    h.put<std::uint32_t>(100, 1);
    h.put<std::uint8_t>(104, 7);
    h.put<std::uint16_t>(105, u16(kRecordSize + 4 * withError()));
    // The legacy counts (107, 111) stay 0: format 7 has no legacy form.
    for (int i = 0; i < 3; ++i) {
        h.put<double>(131 + 8 * i, axes_[i].scale);
        h.put<double>(155 + 8 * i, axes_[i].offset);
        h.put<double>(179 + 16 * i, bounds_.max[i]);
        h.put<double>(187 + 16 * i, bounds_.min[i]);
    }
    h.put<std::uint64_t>(247, points);
    h.put<std::uint64_t>(255, points);  // every point is return 1 of 1
    out_.put(h.bytes());

    Block v(vlrSize);
    v.text(2, 16, "LASF_Spec");
    v.put<std::uint16_t>(18, 4);
    v.put<std::uint16_t>(20, u16(fields * kExtraBytesDescriptor));
    v.text(22, 32, "scan line and pixel");
    const char* const names[kExtraFields + 1] = {"line", "pixel", "error"};
    const char* const notes[kExtraFields + 1] = {"scan line, from 0", "pixel in its line, from 0",
                                                 "estimated error, m (NaN: unknown)"};
    // The order of these descriptors must match the order in which writeLine stores the values
    // from byte 36 on.
    for (std::size_t f = 0; f < fields; ++f) {
        const std::size_t d = kVlrHeaderSize + f * kExtraBytesDescriptor;
        v.put<std::uint8_t>(d + 2, f < kExtraFields ? kExtraTypeInt32 : kExtraTypeFloat);
        v.text(d + 4, 32, names[f]);
        v.text(d + 160, 32, notes[f]);
    }
    out_.put(v.bytes());
}

void LasWriter::writeLine(int line, const ScanPoint* points, int count) {
    const std::int32_t line32 = line;
    for (std::int32_t p = 0; p < count; ++p) {
        const ScanPoint& s = points[p];
        char r[kRecordSize + 4] = {};
        const double v[3] = {s.x, s.y, s.z};
        // Points before this one in the line have already gone to the sink when this throws.
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z))
            throw CliError("the point at line " + std::to_string(line) + ", pixel " + std::to_string(p) +
                           " is not finite; LAS cannot hold it");
        for (int i = 0; i < 3; ++i) {
            // Fits int32 only for points inside the bounds given to setBounds.
            const std::int32_t n = static_cast<std::int32_t>(std::llround((v[i] - axes_[i].offset) / axes_[i].scale));
            std::memcpy(r + 4 * i, &n, 4);
        }
        const std::uint16_t intensity = colour16(s.colour.red);
        std::memcpy(r + 12, &intensity, 2);
        r[14] = 0x11;  // return 1 of 1
        const double time = std::isnan(s.time) ? 0.0 : s.time;
        std::memcpy(r + 22, &time, 8);
        const std::uint16_t rgb[3] = {colour16(s.colour.red), colour16(s.colour.green), colour16(s.colour.blue)};
        std::memcpy(r + 30, rgb, 6);
        std::memcpy(r + 36, &line32, 4);
        std::memcpy(r + 40, &p, 4);
        // Stored every time, but the write below includes these four bytes only when the error was
        // asked for.
        const float error = static_cast<float>(s.error);
        std::memcpy(r + 44, &error, 4);
        out_.write(r, kRecordSize + 4 * withError());
    }
}

std::unique_ptr<PointWriter> LasWriter::forRange(ByteSink& sink) const {
    auto range = std::make_unique<LasWriter>(sink);
    range->bounds_ = bounds_;
    for (int i = 0; i < 3; ++i) range->axes_[i] = axes_[i];
    range->setAttributes(attributes_);
    return range;
}

}  // namespace qkcli
