#include "formats/PlyWriter.h"

#include <cstring>

#include "common/Text.h"

namespace qkcli {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the PLY writer stores values in host byte order");

namespace {

// One PLY vertex: x y z (double), red green blue (uchar), line pixel (int), no padding.
constexpr std::size_t kPlyVertexSize = 3 * sizeof(double) + 3 + 2 * sizeof(std::int32_t);

}  // namespace

void PlyWriter::begin(std::uint64_t points) {
    out_.put("ply\nformat binary_little_endian 1.0\ncomment written by qkworld transform\n");
    if (!crs_.empty()) {
        // The header is ASCII text whose lines end at a line break: the definition's line
        // breaks and tabs become spaces, any other byte but printable ASCII \xHH.
        std::string line;
        for (char c : crs_) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '\n' || c == '\r' || c == '\t')
                line += ' ';
            else if (byte < 0x20 || byte > 0x7E)
                appendHexByte(line, byte);
            else
                line += c;
        }
        out_.put("comment crs ");
        out_.put(line);
        out_.put('\n');
    }
    out_.put("element vertex ");
    out_.putInt(static_cast<long long>(points));
    out_.put(
        "\nproperty double x\nproperty double y\nproperty double z\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\n"
        "property int line\nproperty int pixel\n");
    for (PointAttribute a : attributes_) out_.put(a == PointAttribute::Time ? "property double time\n" : "property float error\n");
    out_.put("end_header\n");
}

void PlyWriter::writeLine(int line, const ScanPoint* points, int count) {
    const std::int32_t line32 = line;
    for (std::int32_t p = 0; p < count; ++p) {
        const ScanPoint& s = points[p];
        char v[kPlyVertexSize];
        std::memcpy(v, &s.x, 8);
        std::memcpy(v + 8, &s.y, 8);
        std::memcpy(v + 16, &s.z, 8);
        v[24] = static_cast<char>(s.colour.red);
        v[25] = static_cast<char>(s.colour.green);
        v[26] = static_cast<char>(s.colour.blue);
        std::memcpy(v + 27, &line32, 4);
        std::memcpy(v + 31, &p, 4);
        out_.write(v, sizeof v);
        for (PointAttribute a : attributes_) {
            if (a == PointAttribute::Time) {
                out_.write(reinterpret_cast<const char*>(&s.time), 8);
            } else {
                const float error = errorAsFloat(s.error);
                out_.write(reinterpret_cast<const char*>(&error), 4);
            }
        }
    }
}

std::unique_ptr<PointWriter> PlyWriter::forRange(ByteSink& sink) const {
    auto range = std::make_unique<PlyWriter>(sink, crs_);
    range->setAttributes(attributes_);
    return range;
}

}  // namespace qkcli
