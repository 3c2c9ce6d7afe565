#pragma once
// CSV points: line,pixel,x,y,z,red,green,blue, one row per point.

#include "formats/PointWriter.h"
#include "output/ByteSink.h"

namespace qkcli {

class CsvWriter : public PointWriter {
public:
    explicit CsvWriter(ByteSink& out) : out_(out) {}
    void begin(std::uint64_t points) override;
    void writeLine(int line, const ScanPoint* points, int count) override;
    std::unique_ptr<PointWriter> forRange(ByteSink& sink) const override;
    void appendRange(PointWriter&, const char* bytes, std::size_t size) override { out_.write(bytes, size); }

private:
    ByteSink& out_;
};

}  // namespace qkcli
