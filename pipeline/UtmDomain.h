#pragma once
// Where the grid conversion gives a usable point: latitude, longitude and central
// meridian in their ranges, and the point near enough to its meridian for the series.
// utm's input lines and the Python geo2utm refuse the same points in the same words.

#include <string>

namespace qkcli {

// A number by its place: what it is called and the range it must lie in.
struct Quantity {
    const char* name;
    double low, high;
};
inline constexpr Quantity kLatitude{"latitude", -90.0, 90.0};
inline constexpr Quantity kLongitude{"longitude", -180.0, 180.0};
inline constexpr Quantity kCentralMeridian{"central meridian", -180.0, 180.0};

// Farthest a point may lie from its central meridian. The series diverges towards 90
// degrees; against an exact Transverse Mercator it stays within 0.41 m up to 10 degrees
// (1 m is passed near 11.4, 53 m at 20, 18 km at 45), at the equator, where it is worst.
inline constexpr double kMaxFromMeridian = 10.0;

// False with why ("latitude 91 is outside -90 to 90") when value lies outside q's range;
// NaN is not outside.
bool withinRange(double value, const Quantity& q, std::string& why);

// The longitude to convert, taken across the antimeridian when that is the short way
// (179 and -179 are 2 degrees apart), so that its difference to lon0 lies within
// -180 to 180; false with why when the point is too far from the meridian.
bool seriesLongitude(double longitude, double lon0, double& value, std::string& why);

}  // namespace qkcli
