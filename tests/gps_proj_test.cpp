// geo2utm against PROJ's exact transverse Mercator with the same ellipsoid, scale
// factor and false easting. Measured on this machine (PROJ 9.1, WGS 84, latitudes
// -80..84 in 0.5 degree steps):
//  - within 3 degrees of the central meridian: easting at most 0.52 mm apart;
//    northing at most 10.6 mm apart (at 84 degrees), of which all but 0.12 mm is the
//    shortened pi 3.14159265, which scales the meridian arc by 1.143e-9;
//  - at 6 degrees: easting at most 12.3 mm apart, northing 5.9 mm beyond the pi share;
//  - at 10 degrees: easting 0.41 m, northing 0.13 m; at 11.5 degrees easting 1.08 m.
// The bounds sit just above these figures, so a wrong coefficient, a lost term or a
// wrong false easting fails.
#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <string>

#include "gps/Geo2Utm.h"

namespace {

constexpr double kPiShare = (M_PI - 3.14159265) / M_PI;  // relative shortening of the arc

class Tmerc {
public:
    explicit Tmerc(double centralMeridian) {
        const double falseEasting = ((centralMeridian + 3.0) / 6.0 + 30.5) * 1e6;
        const std::string definition = "+proj=tmerc +approx=false +lat_0=0 +lon_0=" + std::to_string(centralMeridian) +
                                       " +k=0.9996 +x_0=" + std::to_string(falseEasting) + " +y_0=0 +ellps=WGS84";
        ctx_ = proj_context_create();
        proj_log_level(ctx_, PJ_LOG_NONE);
        pj_ = proj_create(ctx_, definition.c_str());
    }
    Tmerc(const Tmerc&) = delete;
    Tmerc& operator=(const Tmerc&) = delete;
    ~Tmerc() {
        if (pj_ != nullptr) proj_destroy(pj_);
        proj_context_destroy(ctx_);
    }
    bool ok() const { return pj_ != nullptr; }
    PJ_XY forward(double latitude, double longitude) const {
        return proj_trans(pj_, PJ_FWD, proj_coord(proj_torad(longitude), proj_torad(latitude), 0, 0)).xy;
    }

private:
    PJ_CONTEXT* ctx_ = nullptr;
    PJ* pj_ = nullptr;
};

struct Worst {
    double easting = 0.0;   // metres
    double northing = 0.0;  // metres, all of it
    double beyondPi = 0.0;  // metres, after removing the share of the shortened pi
};

Worst compare(double centralMeridian, double lonStep, double lonMax) {
    Tmerc proj(centralMeridian);
    EXPECT_TRUE(proj.ok());
    Worst w;
    if (!proj.ok()) return w;
    for (double lat = -80.0; lat <= 84.0; lat += 0.5) {
        for (double dl = -lonMax; dl <= lonMax + 1e-9; dl += lonStep) {
            double e = 0.0, n = 0.0;
            EXPECT_TRUE(qkworld::gps::geo2utm(lat, centralMeridian + dl, centralMeridian, e, n, qkworld::gps::WGS84));
            const PJ_XY ref = proj.forward(lat, centralMeridian + dl);
            w.easting = std::max(w.easting, std::fabs(ref.x - e));
            w.northing = std::max(w.northing, std::fabs(ref.y - n));
            w.beyondPi = std::max(w.beyondPi, std::fabs((ref.y - n) - kPiShare * ref.y));
        }
    }
    return w;
}

TEST(Geo2UtmAgainstProj, WithinThreeDegrees) {
    for (double centralMeridian : {9.0, 0.0, -177.0, 21.0}) {
        const Worst w = compare(centralMeridian, 0.25, 3.0);
        EXPECT_LT(w.easting, 0.0006) << centralMeridian;
        EXPECT_LT(w.northing, 0.0110) << centralMeridian;
        EXPECT_LT(w.beyondPi, 0.00015) << centralMeridian;
    }
}

TEST(Geo2UtmAgainstProj, AtSixDegrees) {
    for (double centralMeridian : {9.0, -177.0}) {
        const Worst w = compare(centralMeridian, 12.0, 6.0);  // -6 and +6 only
        EXPECT_LT(w.easting, 0.0130) << centralMeridian;
        EXPECT_LT(w.beyondPi, 0.0065) << centralMeridian;
    }
}

// qkworld utm refuses points more than 10 degrees from their meridian: up to there the
// series stays within half a metre; a little farther it passes a metre.
TEST(Geo2UtmAgainstProj, WithinHalfAMetreUpToTheCommandsLimit) {
    const Worst atLimit = compare(9.0, 0.5, 10.0);
    EXPECT_LT(atLimit.easting, 0.42);
    EXPECT_LT(atLimit.northing, 0.14);
    EXPECT_GT(compare(9.0, 11.5, 11.5).easting, 1.0);
}

}  // namespace
