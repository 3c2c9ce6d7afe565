/*
 * Builds a simulated street around a drive path and finds what a beam hits in it. Scene::around
 * lays out the floor, two walls, poles and boxes from the path's extent; objectsNear narrows the
 * objects to a stretch of the drive, cast intersects a beam with the floor, the walls and that
 * range, and distanceTo measures a point against one known surface. Throughout, a surface's id is
 * its index in surfaces_: floor 0, then the walls, then the objects sorted by x. The floor lies at
 * z = 0 and lengths are metres.
 */
#include "sim/Scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qksim {

namespace {

// A root at or behind the beam's origin is no hit either.
constexpr double kEps = 1e-9;  // hits closer than this to the origin are ignored

// sin(a) / a, exact also near 0.
double sinc(double a) {
    // The next term of the series, a^4 / 120, is below 1e-18 here, less than a double can resolve
    // beside 1; it also avoids 0 / 0.
    if (std::fabs(a) < 1e-4) return 1.0 - a * a / 6.0;
    return std::sin(a) / a;
}

}  // namespace

// Moves p by arc length u at curvature k. The chord of the arc points along the heading at half
// the turn and is u * sinc(half) long, which also covers k = 0. From the origin with k = 0.1 and u
// = 10, half is 0.5, the chord 9.589, and the end (8.415, 4.597) with heading 1.
Pose driveArc(const Pose& p, double k, double u) {
    const double half = 0.5 * k * u;
    const double chord = u * sinc(half);
    Pose q;
    q.x = p.x + chord * std::cos(p.heading + half);
    q.y = p.y + chord * std::sin(p.heading + half);
    q.heading = p.heading + k * u;
    return q;
}

DrivePath::DrivePath(PathShape shape, double curvature, double length)
    : shape_(shape), curvature_(curvature), length_(length) {
    // Where the second half of a path that is not an arc begins; computed once, as at() needs it
    // for each such point.
    middle_ = driveArc(Pose{}, curvature_, 0.5 * length_);
}

// s may go beyond length: the current curve simply continues, which Scene::around relies on. In
// the two-part shape the curvature changes sign half way, so the heading is back at 0 at s =
// length.
Pose DrivePath::at(double s) const {
    if (shape_ == PathShape::Arc) return driveArc(Pose{}, curvature_, s);
    const double half = 0.5 * length_;
    if (s <= half) return driveArc(Pose{}, curvature_, s);
    return driveArc(middle_, -curvature_, s - half);
}

double DrivePath::maxHeading() const {
    const double turn = std::fabs(curvature_) * length_;
    return shape_ == PathShape::Arc ? turn : 0.5 * turn;
}

const char* surfaceKindName(SurfaceKind kind) {
    switch (kind) {
        case SurfaceKind::Floor: return "floor";
        case SurfaceKind::Wall: return "wall";
        case SurfaceKind::Pole: return "pole";
        case SurfaceKind::Box: return "box";
    }
    return "unknown";
}

Scene Scene::around(const DrivePath& path, double scannerHeight, double fanUp) {
    // Extent of the path, a little past its end (the last line's points).
    double xMin = 0.0, xMax = 0.0, yMin = 0.0, yMax = 0.0;
    const int steps = 2000;
    // A path of 40 m is sampled up to 43 m.
    const double end = path.length() * 1.05 + 1.0;
    for (int i = 0; i <= steps; ++i) {
        const Pose p = path.at(end * i / steps);
        xMin = std::min(xMin, p.x);
        xMax = std::max(xMax, p.x);
        yMin = std::min(yMin, p.y);
        yMax = std::max(yMax, p.y);
    }
    constexpr double kWallGap = 6.0;  // from the path's outermost point to each wall
    const double leftY = yMax + kWallGap;
    const double rightY = yMin - kWallGap;
    const double across = leftY - rightY;
    // Horizontal travel of a beam to the far wall at the largest heading, and the
    // height it climbs meanwhile.
    const double cosHeading = std::max(std::cos(path.maxHeading()), 0.25);
    // The lower bound on the cosine keeps reach finite for headings near or past a right angle, as
    // the cap of 1.2 does for the tangent below. A straight path gives across 12, reach 13 and
    // margin 20.
    const double reach = across / cosHeading + 1.0;
    const double margin = reach * std::tan(std::min(path.maxHeading(), 1.2)) + 20.0;
    const double height = scannerHeight + reach * std::tan(fanUp) + 2.0;

    Scene scene;
    // objectsNear widens its search by this.
    scene.reach_ = reach;
    Surface floor;
    floor.id = 0;
    floor.kind = SurfaceKind::Floor;
    floor.x0 = xMin - margin;
    floor.x1 = xMax + margin;
    floor.y0 = rightY;
    floor.y1 = leftY;
    scene.surfaces_.push_back(floor);
    for (double y : {leftY, rightY}) {
        Surface wall;
        wall.id = static_cast<int>(scene.surfaces_.size());
        wall.kind = SurfaceKind::Wall;
        wall.x0 = xMin - margin;
        wall.x1 = xMax + margin;
        wall.y0 = wall.y1 = y;
        wall.z1 = height;
        scene.surfaces_.push_back(wall);
    }
    // Objects start here; everything before is tested for each beam.
    scene.firstObject_ = scene.surfaces_.size();

    // Poles every 10 m on the right, boxes every 15 m on the left, along the drive.
    std::vector<Surface> objects;
    // With xMax = 30 the poles stand at 5, 15 and 25 and the boxes at 10 and 25.
    for (double x = 5.0; x <= xMax; x += 10.0) {
        Surface pole;
        pole.kind = SurfaceKind::Pole;
        pole.x0 = pole.x1 = x;
        pole.y0 = pole.y1 = rightY + 2.5;
        pole.r = 0.15;
        pole.z1 = 5.0;
        objects.push_back(pole);
    }
    for (double x = 10.0; x <= xMax; x += 15.0) {
        Surface box;
        box.kind = SurfaceKind::Box;
        box.x0 = x - 0.75;
        box.x1 = x + 0.75;
        box.y0 = leftY - 3.0;
        box.y1 = leftY - 2.0;
        box.z1 = 1.2;
        objects.push_back(box);
    }
    // Sorted before ids are given out, so that ids match indices and objectX_ comes out ascending,
    // as the binary searches in objectsNear require. objectX_[k] belongs to surfaces_[firstObject_
    // + k].
    std::sort(objects.begin(), objects.end(),
              [](const Surface& a, const Surface& b) { return a.x0 + a.x1 < b.x0 + b.x1; });
    for (Surface& o : objects) {
        o.id = static_cast<int>(scene.surfaces_.size());
        scene.surfaces_.push_back(o);
        scene.objectX_.push_back(0.5 * (o.x0 + o.x1));
    }
    return scene;
}

// Gives the half-open index range of objects that beams starting between xLo and xHi may meet.
// With reach 13 and both at 40, it holds the centres from 25 to 55.
void Scene::objectsNear(double xLo, double xHi, std::size_t& begin, std::size_t& end) const {
    const double slack = reach_ + 2.0;  // objects are at most 1.5 m long
    begin = firstObject_ + static_cast<std::size_t>(
                               std::lower_bound(objectX_.begin(), objectX_.end(), xLo - slack) - objectX_.begin());
    end = firstObject_ + static_cast<std::size_t>(
                             std::upper_bound(objectX_.begin(), objectX_.end(), xHi + slack) - objectX_.begin());
}

// Returns the nearest hit, or an untouched Hit when there is none. t counts in lengths of d, so
// distance is in metres only for a unit vector d. begin and end come from objectsNear.
Hit Scene::cast(const Vec3& o, const Vec3& d, std::size_t begin, std::size_t end) const {
    Hit best;
    double bestT = std::numeric_limits<double>::infinity();
    auto take = [&](int id, double t, Vec3 n) {
        // Strictly nearer, so on a tie the surface tested first stays.
        if (t > kEps && t < bestT) {
            bestT = t;
            best.surface = id;
            best.distance = t;
            best.normal = n;
        }
    };

    // Only a falling beam can meet the floor: from z = 2 with d.z = -0.5, t is 4.
    if (d.z < 0.0) take(0, -o.z / d.z, {0.0, 0.0, 1.0});
    for (std::size_t i = 1; i < firstObject_; ++i) {
        const Surface& w = surfaces_[i];
        // A beam parallel to the walls meets neither, and the division below needs d.y to differ
        // from 0.
        if (d.y == 0.0) continue;
        const double t = (w.y0 - o.y) / d.y;
        const double x = o.x + t * d.x;
        const double z = o.z + t * d.z;
        // The normal faces back towards the beam's origin.
        if (x >= w.x0 && x <= w.x1 && z >= 0.0 && z <= w.z1) take(w.id, t, {0.0, d.y > 0.0 ? -1.0 : 1.0, 0.0});
    }
    for (std::size_t i = begin; i < end && i < surfaces_.size(); ++i) {
        const Surface& s = surfaces_[i];
        if (s.kind == SurfaceKind::Pole) {
            // |o + t d - c| = r in the horizontal plane, the nearer root.
            const double px = o.x - s.x0, py = o.y - s.y0;
            const double a = d.x * d.x + d.y * d.y;
            // An almost vertical beam has no usable horizontal direction to solve for.
            if (a < 1e-15) continue;
            // b is half the usual linear coefficient, so the factors 4 and 2 drop out. A pole 5 m
            // ahead with r = 0.15 gives b = -5, c = 24.9775, disc = 0.0225 and t = 4.85.
            const double b = px * d.x + py * d.y;
            const double c = px * px + py * py - s.r * s.r;
            const double disc = b * b - a * c;
            if (disc < 0.0) continue;
            const double t = (-b - std::sqrt(disc)) / a;
            const double z = o.z + t * d.z;
            if (z < 0.0 || z > s.z1) continue;
            // The hit lies on the circle, so dividing by r makes the normal a unit vector.
            const double nx = (px + t * d.x) / s.r, ny = (py + t * d.y) / s.r;
            take(s.id, t, {nx, ny, 0.0});
        } else {
            // Slabs of the box; the entry face gives the normal.
            const double lo[3] = {s.x0, s.y0, 0.0}, hi[3] = {s.x1, s.y1, s.z1};
            const double oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
            double tIn = -std::numeric_limits<double>::infinity();
            double tOut = std::numeric_limits<double>::infinity();
            int axis = -1;
            bool miss = false;
            for (int k = 0; k < 3; ++k) {
                // Parallel to this pair of faces: the beam misses unless it already runs between
                // them.
                if (dd[k] == 0.0) {
                    if (oo[k] < lo[k] || oo[k] > hi[k]) miss = true;
                    continue;
                }
                double t0 = (lo[k] - oo[k]) / dd[k], t1 = (hi[k] - oo[k]) / dd[k];
                if (t0 > t1) std::swap(t0, t1);
                // The beam is inside the box only once it has entered all slabs, so the latest
                // entry counts, and its axis names the face.
                if (t0 > tIn) {
                    tIn = t0;
                    axis = k;
                }
                tOut = std::min(tOut, t1);
            }
            // Leaving one slab before entering another is a miss. From (10, 0, 1) along +y, a box
            // with y from 3 to 4 around that x gives tIn = 3, tOut = 4 and normal y = -1.
            if (miss || axis < 0 || tIn > tOut) continue;
            Vec3 n;
            (axis == 0 ? n.x : axis == 1 ? n.y : n.z) = dd[axis] > 0.0 ? -1.0 : 1.0;
            take(s.id, tIn, n);
        }
    }
    return best;
}

// Unsigned distance from p to surface id, NaN for an unknown id. Floor, wall and pole are taken as
// unbounded, so a point past a wall's end or above a pole is measured to the extended shape.
double Scene::distanceTo(int id, const Vec3& p) const {
    if (id < 0 || static_cast<std::size_t>(id) >= surfaces_.size()) return std::numeric_limits<double>::quiet_NaN();
    const Surface& s = surfaces_[static_cast<std::size_t>(id)];
    switch (s.kind) {
        case SurfaceKind::Floor: return std::fabs(p.z);
        case SurfaceKind::Wall: return std::fabs(p.y - s.y0);
        case SurfaceKind::Pole: return std::fabs(std::hypot(p.x - s.x0, p.y - s.y0) - s.r);
        case SurfaceKind::Box: {
            // Each term is 0 while p lies between the two faces. Outside by 0.3 in x and 0.4 in y,
            // the distance is 0.5, to the edge.
            const double dx = std::max({s.x0 - p.x, 0.0, p.x - s.x1});
            const double dy = std::max({s.y0 - p.y, 0.0, p.y - s.y1});
            const double dz = std::max({0.0 - p.z, 0.0, p.z - s.z1});
            if (dx > 0.0 || dy > 0.0 || dz > 0.0) return std::sqrt(dx * dx + dy * dy + dz * dz);
            // Inside: the nearest face.
            return std::min({p.x - s.x0, s.x1 - p.x, p.y - s.y0, s.y1 - p.y, p.z, s.z1 - p.z});
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace qksim
