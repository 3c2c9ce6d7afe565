#pragma once
// The simulated drive: the vehicle's path and a scene of known geometry to scan.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qksim {

// Vehicle position on the ground and heading, counter-clockwise from world x, radians.
struct Pose {
    double x = 0.0;
    double y = 0.0;
    double heading = 0.0;
};

enum class PathShape { Arc, S };

// A path of constant speed from the origin along world x: one arc of constant
// curvature, or an S of two arcs (left, then right) of half the length each.
// Beyond its length the last arc goes on.
class DrivePath {
public:
    DrivePath() = default;
    DrivePath(PathShape shape, double curvature, double length);

    Pose at(double s) const;  // s: distance along the path, metres
    double length() const { return length_; }
    double curvature() const { return curvature_; }
    // Largest heading change from the start, radians.
    double maxHeading() const;

private:
    PathShape shape_ = PathShape::S;
    double curvature_ = 0.0;
    double length_ = 0.0;
    Pose middle_;  // start of the second arc of the S
};

// Pose after driving u metres on an arc of curvature k from p (exact chord form).
Pose driveArc(const Pose& p, double k, double u);

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

enum class SurfaceKind { Floor, Wall, Pole, Box };
const char* surfaceKindName(SurfaceKind kind);

// Floor: the plane z = 0. Wall: the vertical plane y = y0 for x0..x1, z 0..z1.
// Pole: vertical cylinder about (x0, y0) of radius r, z 0..z1. Box: x0..x1, y0..y1, z 0..z1.
struct Surface {
    int id = 0;
    SurfaceKind kind = SurfaceKind::Floor;
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0, z1 = 0.0, r = 0.0;
};

struct Hit {
    int surface = -1;  // -1: the ray hits nothing
    double distance = 0.0;
    Vec3 normal;
};

class Scene {
public:
    // Two walls beside the whole path, the floor, a row of poles on the right of
    // the path and a row of boxes on its left. scannerHeight and fanUp (radians
    // above horizontal of the outermost beam) size the walls so that every beam hits.
    static Scene around(const DrivePath& path, double scannerHeight, double fanUp);

    const std::vector<Surface>& surfaces() const { return surfaces_; }
    const Surface& surface(int id) const { return surfaces_[static_cast<std::size_t>(id)]; }

    // The poles and boxes that a beam from world x in xLo..xHi may reach, as an index range.
    void objectsNear(double xLo, double xHi, std::size_t& begin, std::size_t& end) const;
    // Nearest hit of the ray origin + t * dir (dir of unit length), testing the floor,
    // the walls and the objects begin..end.
    Hit cast(const Vec3& origin, const Vec3& dir, std::size_t begin, std::size_t end) const;
    // Distance of p from the surface with this id (from its plane, mantle or box faces).
    double distanceTo(int id, const Vec3& p) const;

    double reach() const { return reach_; }

private:
    std::vector<Surface> surfaces_;  // floor, walls, then objects sorted by x0
    std::size_t firstObject_ = 0;
    std::vector<double> objectX_;  // centre x of each object, ascending
    double reach_ = 0.0;           // largest horizontal distance a beam travels
};

}  // namespace qksim
