/*
 * Writes a cloud as binary PLY: one text header, then a packed record per point. begin builds the
 * property list and hands it to writePlyHeader; writeLine then puts the values out in that same
 * order. The header alone tells a reader how long a record is, so begin and writeLine must change
 * together. Writers from forRange write records without a header, and their bytes are later copied
 * in behind the lines before them.
 */
#include "formats/PlyWriter.h"

#include <cstring>

#include "common/Text.h"

namespace qkcli {

void writePlyHeader(ByteSink& out, const std::vector<std::string>& comments, std::uint64_t vertices,
                    const std::vector<PlyProperty>& properties) {
    out.put("ply\nformat binary_little_endian 1.0\n");
    for (const std::string& comment : comments) {
        out.put("comment ");
        out.put(comment);
        out.put('\n');
    }
    // The count stands ahead of the data, so it must equal the number of records that follow.
    out.put("element vertex ");
    out.putInt(static_cast<long long>(vertices));
    out.put('\n');
    for (const PlyProperty& property : properties) {
        out.put("property ");
        out.put(property.type);
        out.put(' ');
        out.put(property.name);
        out.put('\n');
    }
    out.put("end_header\n");
}

void PlyWriter::begin(std::uint64_t points) {
    std::vector<std::string> comments = {"written by qkworld transform"};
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
        comments.push_back("crs " + line);
    }
    std::vector<PlyProperty> properties = {{"double", "x"}, {"double", "y"},    {"double", "z"},
                                           {"uchar", "red"}, {"uchar", "green"}, {"uchar", "blue"},
                                           {"int", "line"},  {"int", "pixel"}};
    // Time takes 8 bytes and the other attributes 4, as in writeLine: with time and error a record
    // is 24 + 3 + 8 + 8 + 4 = 47 bytes.
    for (PointAttribute a : attributes_)
        properties.push_back({a == PointAttribute::Time ? "double" : "float", attributeName(a)});
    writePlyHeader(out_, comments, points, properties);
}

void PlyWriter::writeLine(int line, const ScanPoint* points, int count) {
    // writePlyValues accepts only the exact types of the format, so the line number and the pixel
    // index are held as 32-bit integers.
    const std::int32_t line32 = line;
    for (std::int32_t p = 0; p < count; ++p) {
        const ScanPoint& s = points[p];
        writePlyValues(out_, s.x, s.y, s.z, s.colour.red, s.colour.green, s.colour.blue, line32, p);
        for (PointAttribute a : attributes_) {
            // Time keeps its double precision; the other figures are rounded upwards to float, so
            // that none is stored smaller than it is.
            if (a == PointAttribute::Time)
                writePlyValues(out_, s.time);
            else
                writePlyValues(out_, errorAsFloat(attributeValue(s, a)));
        }
    }
}

std::unique_ptr<PointWriter> PlyWriter::forRange(ByteSink& sink) const {
    auto range = std::make_unique<PlyWriter>(sink, crs_);
    range->setAttributes(attributes_);
    return range;
}

}  // namespace qkcli
