#pragma once
// Binary little-endian PLY: x y z (double), red green blue (uchar), line pixel (int);
// and the header and vertex forms of any such PLY file.

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "formats/PointWriter.h"
#include "output/ByteSink.h"

namespace qkcli {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "PLY values are stored in host byte order");

// One property of a PLY vertex: its type ("double", "int", ...) and name.
struct PlyProperty {
    const char* type;
    const char* name;
};

// The header of a binary little-endian PLY file of one vertex element: each comment on
// a line of its own (text that breaks no line), then the vertices' count and properties.
void writePlyHeader(ByteSink& out, const std::vector<std::string>& comments, std::uint64_t vertices,
                    const std::vector<PlyProperty>& properties);

// Values of a vertex (double, float, std::int32_t, std::uint8_t), in the order of the
// header's properties, each in its binary form, without padding.
template <class... Values>
void writePlyValues(ByteSink& out, Values... values) {
    static_assert(((std::is_same<Values, double>::value || std::is_same<Values, float>::value ||
                    std::is_same<Values, std::int32_t>::value || std::is_same<Values, std::uint8_t>::value) &&
                   ...),
                  "a PLY value is a double, float, int or uchar");
    char vertex[(sizeof(Values) + ...)];
    std::size_t at = 0;
    ((std::memcpy(vertex + at, &values, sizeof values), at += sizeof values), ...);
    out.write(vertex, sizeof vertex);
}

class PlyWriter : public PointWriter {
public:
    // crs: the coordinate system's definition, written as a "comment crs" line; empty: none.
    PlyWriter(ByteSink& out, std::string crs) : out_(out), crs_(std::move(crs)) {}
    void begin(std::uint64_t points) override;
    void writeLine(int line, const ScanPoint* points, int count) override;
    std::unique_ptr<PointWriter> forRange(ByteSink& sink) const override;
    void appendRange(PointWriter&, const char* bytes, std::size_t size) override { out_.write(bytes, size); }

private:
    ByteSink& out_;
    std::string crs_;
};

}  // namespace qkcli
