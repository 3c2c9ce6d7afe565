#pragma once
// Clouds read through the transform job, written as PLY and measured against the truth.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/PointWriter.h"
#include "host/qks.h"
#include "sim/Simulator.h"

namespace qksim {

struct CloudPoint {
    double x = 0.0, y = 0.0, z = 0.0;
    QKrgb colour;
};

struct Cloud {
    int lines = 0;
    int pixels = 0;
    std::vector<CloudPoint> points;  // line by line
    double seconds = 0.0;            // time spent reading
    bool keepTpu = false;            // the writer keeps each point's tpu too
    std::vector<float> tpu;          // then: each point's tpu, m (NaN where unknown)
};

// The points a transform delivers, appended to cloud line by line.
class CloudWriter : public qkcli::SerialPointWriter {
public:
    explicit CloudWriter(Cloud& cloud) : cloud_(cloud) {}
    void begin(std::uint64_t points) override;
    void writeLine(int line, const qkcli::ScanPoint* points, int count) override;

private:
    Cloud& cloud_;
};

// Binary little-endian PLY: x y z (double), red green blue (uchar), line pixel (int).
void writeCloudPly(const Cloud& cloud, const std::string& path, const std::string& comment);

struct DistanceStats {
    std::size_t count = 0;  // points with a true surface
    double median = 0.0, p95 = 0.0, max = 0.0;
};

// Distance of each point from the surface its beam truly hit; points without an echo are
// left out, and so are the floor's when withFloor is false.
std::vector<double> surfaceDistances(const Simulation& sim, const Cloud& cloud, bool withFloor = true);
DistanceStats statsOf(std::vector<double> distances);

}  // namespace qksim
