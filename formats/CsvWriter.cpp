/*
 * Writes a cloud as comma-separated text, one row per point, straight into a byte sink. A range
 * writer shares no state with its parent but the attribute list, and its bytes are appended
 * unchanged, so calling begin on it would repeat the header row among the points.
 */
#include "formats/CsvWriter.h"

namespace qkcli {

void TableRows::row(long long first, std::initializer_list<double> reals) {
    integer(first);
    for (double value : reals) real(value);
    // Also resets the field count, so the next row starts without a separator.
    endRow();
}

void CsvWriter::begin(std::uint64_t) {
    out_.put("line,pixel,x,y,z,red,green,blue");
    for (PointAttribute a : attributes_) {
        out_.put(',');
        out_.put(attributeName(a));
    }
    out_.put('\n');
}

// The pixel column is the index into points, so points must start at the line's first pixel.
void CsvWriter::writeLine(int line, const ScanPoint* points, int count) {
    for (int p = 0; p < count; ++p) {
        const ScanPoint& s = points[p];
        out_.putInt(line);
        out_.put(',');
        out_.putInt(p);
        out_.put(',');
        out_.putReal(s.x);
        out_.put(',');
        out_.putReal(s.y);
        out_.put(',');
        out_.putReal(s.z);
        out_.put(',');
        out_.putInt(s.colour.red);
        out_.put(',');
        out_.putInt(s.colour.green);
        out_.put(',');
        out_.putInt(s.colour.blue);
        for (PointAttribute a : attributes_) {
            out_.put(',');
            out_.putReal(attributeValue(s, a));
        }
        out_.put('\n');
    }
}

std::unique_ptr<PointWriter> CsvWriter::forRange(ByteSink& sink) const {
    auto range = std::make_unique<CsvWriter>(sink);
    range->setAttributes(attributes_);
    return range;
}

}  // namespace qkcli
