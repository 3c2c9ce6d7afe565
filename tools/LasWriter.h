#pragma once
// ASPRS LAS 1.4, point data record format 7: x, y, z as scaled integers, intensity,
// GPS time, RGB, and the scan line and pixel as two extra bytes fields (int32).

#include "tools/PointWriter.h"

namespace qkcli {

// Scale and offset of one axis: value = offset + scale * integer.
struct LasAxis {
    double scale = 0.0001;
    double offset = 0.0;
};

// The finest scale of 0.1 mm times a power of ten that holds [low, high] in int32
// around an offset of whole metres; throws CliError for a non-finite bound.
LasAxis chooseLasAxis(double low, double high);

class LasWriter : public PointWriter {
public:
    explicit LasWriter(ByteSink& out) : out_(out) {}
    bool needsBounds() const override { return true; }
    void setBounds(const PointBounds& bounds) override;
    void begin(std::uint64_t points) override;
    void writeLine(int line, const ScanPoint* points, int count) override;
    std::unique_ptr<PointWriter> forRange(ByteSink& sink) const override;

private:
    ByteSink& out_;
    PointBounds bounds_;
    LasAxis axes_[3];
};

}  // namespace qkcli
