#include "sim/Cloud.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "output/FileSafety.h"

namespace qksim {

Cloud readCloud(QKSLinebyline* r) {
    Cloud cloud;
    cloud.pixels = r->Pixel();
    const int lines = r->Lines();
    if (lines > 0 && cloud.pixels > 0)
        cloud.points.reserve(static_cast<std::size_t>(lines) * static_cast<std::size_t>(cloud.pixels));
    const auto start = std::chrono::steady_clock::now();
    CloudPoint p;
    for (int line = r->SkipTo(0, false); line != -1; line = r->Skip(1)) {
        for (int i = 0; i < cloud.pixels; ++i) {
            r->ReadPoint(i, p.x, p.y, p.z, p.colour);
            cloud.points.push_back(p);
        }
        ++cloud.lines;
    }
    cloud.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return cloud;
}

void writeCloudPly(const Cloud& cloud, const std::string& path, const std::string& comment) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "PLY values are stored in host byte order");
    qkcli::OutputFile out(path);
    out.put("ply\nformat binary_little_endian 1.0\ncomment ");
    out.put(comment);
    out.put("\nelement vertex ");
    out.putInt(static_cast<long long>(cloud.points.size()));
    out.put("\nproperty double x\nproperty double y\nproperty double z\n"
            "property uchar red\nproperty uchar green\nproperty uchar blue\n"
            "property int line\nproperty int pixel\nend_header\n");
    const std::size_t pixels = cloud.pixels > 0 ? static_cast<std::size_t>(cloud.pixels) : 1;
    char v[35];
    for (std::size_t i = 0; i < cloud.points.size(); ++i) {
        const CloudPoint& p = cloud.points[i];
        const double xyz[3] = {p.x, p.y, p.z};
        const std::int32_t ids[2] = {static_cast<std::int32_t>(i / pixels), static_cast<std::int32_t>(i % pixels)};
        std::memcpy(v, xyz, 24);
        v[24] = static_cast<char>(p.colour.red);
        v[25] = static_cast<char>(p.colour.green);
        v[26] = static_cast<char>(p.colour.blue);
        std::memcpy(v + 27, ids, 8);
        out.write(v, sizeof v);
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
