#pragma once
// ASPRS LAS 1.4, point data record format 7: x, y, z as scaled integers, intensity,
// GPS time, RGB, and the scan line and pixel as two extra bytes fields (int32), with
// the estimated error as a third (float) when asked for.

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
    // The estimated error as an extra bytes field (the time is the GPS time anyway).
    std::size_t withError() const {
        for (PointAttribute a : attributes_)
            if (a == PointAttribute::Error) return 1;
        return 0;
    }
    ByteSink& out_;
    PointBounds bounds_;
    LasAxis axes_[3];
};

}  // namespace qkcli
