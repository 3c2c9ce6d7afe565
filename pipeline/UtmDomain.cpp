/*
 * Tests coordinates ahead of the grid conversion, filling why only on refusal and value only on
 * success.
 */
#include "pipeline/UtmDomain.h"

#include <cmath>
#include <cstdio>

#include "common/Text.h"

namespace qkcli {

bool withinRange(double value, const Quantity& q, std::string& why) {
    // Both comparisons are false for NaN, so it passes, as do the bounds themselves.
    if (value < q.low || value > q.high) {
        why = std::string(q.name) + " " + realText(value) + " is outside " + realText(q.low) + " to " +
              realText(q.high);
        return false;
    }
    return true;
}

bool seriesLongitude(double longitude, double lon0, double& value, std::string& why) {
    double shifted = longitude;
    // One turn suffices only if both inputs lie within -180 to 180: 179 against -179 differs by
    // 358, so shifted becomes -181, 2 degrees away.
    if (shifted - lon0 > 180.0) shifted -= 360.0;
    if (shifted - lon0 < -180.0) shifted += 360.0;
    const double apart = std::fabs(shifted - lon0);
    // Exactly 10 degrees is accepted.
    if (apart > kMaxFromMeridian) {
        // 12 digits: 10.000001, not 10.000001000000001
        why = "longitude " + realText(longitude) + " is " + significant(apart, 12) + " degrees from central meridian " +
              realText(lon0) + ", more than " + realText(kMaxFromMeridian);
        return false;
    }
    value = shifted;
    return true;
}

}  // namespace qkcli
