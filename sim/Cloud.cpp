/*
 * Gathers the points a transform delivers, writes them as PLY and measures them against the
 * simulated truth. CloudWriter appends through a reference to a Cloud, which must outlive it. The
 * other functions go by a point's place in that list: the PLY line and pixel come from the index,
 * and surfaceDistances takes entry i of the cloud and of the simulation as one beam.
 */
#include "sim/Cloud.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/PlyWriter.h"
#include "output/FileSafety.h"

namespace qksim {

void CloudWriter::begin(std::uint64_t points) { cloud_.points.reserve(static_cast<std::size_t>(points)); }

void CloudWriter::writeLine(int, const qkcli::ScanPoint* points, int count) {
    for (int p = 0; p < count; ++p) cloud_.points.push_back({points[p].x, points[p].y, points[p].z, points[p].colour});
    // Kept in step with points, so that with keepTpu set from the start tpu[i] belongs to
    // points[i].
    if (cloud_.keepTpu)
        for (int p = 0; p < count; ++p) cloud_.tpu.push_back(static_cast<float>(points[p].tpu));
    ++cloud_.lines;
}

void writeCloudPly(const Cloud& cloud, const std::string& path, const std::string& comment) {
    qkcli::OutputFile out(path);
    qkcli::writePlyHeader(out, {comment}, cloud.points.size(),
                          {{"double", "x"}, {"double", "y"}, {"double", "z"}, {"uchar", "red"}, {"uchar", "green"},
                           {"uchar", "blue"}, {"int", "line"}, {"int", "pixel"}});
    const std::size_t pixels = cloud.pixels > 0 ? static_cast<std::size_t>(cloud.pixels) : 1;
    for (std::size_t i = 0; i < cloud.points.size(); ++i) {
        const CloudPoint& p = cloud.points[i];
        qkcli::writePlyValues(out, p.x, p.y, p.z, p.colour.red, p.colour.green, p.colour.blue,
                              static_cast<std::int32_t>(i / pixels), static_cast<std::int32_t>(i % pixels));
    }
    out.commit();
}

std::vector<double> surfaceDistances(const Simulation& sim, const Cloud& cloud, bool withFloor) {
    std::vector<double> d;
    const std::size_t n = std::min(cloud.points.size(), sim.points.size());
    d.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int surface = sim.points[i].surface;
        if (surface < 0) continue;
        if (!withFloor && sim.scene.surface(surface).kind == SurfaceKind::Floor) continue;
        const CloudPoint& p = cloud.points[i];
        d.push_back(sim.scene.distanceTo(surface, {p.x, p.y, p.z}));
    }
    return d;
}

DistanceStats statsOf(std::vector<double> d) {
    DistanceStats s;
    s.count = d.size();
    if (d.empty()) return s;
    auto at = [&](double q) {
        // Nearest rank: of 10 values, q 0.5 gives floor(5.0) = index 5 and q 0.95 gives
        // floor(9.05) = index 9. nth_element reorders d, which is this function's own copy.
        const std::size_t k = std::min(d.size() - 1, static_cast<std::size_t>(std::floor(q * (d.size() - 1) + 0.5)));
        std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(k), d.end());
        return d[k];
    };
    s.median = at(0.5);
    s.p95 = at(0.95);
    s.max = *std::max_element(d.begin(), d.end());
    return s;
}

}  // namespace qksim
