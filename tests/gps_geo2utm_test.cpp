// geo2utm: worked values, the two ellipsoids, rejected systems, the shortened pi
// and the meridian arc computed apart from the series.
#include <gtest/gtest.h>

#include <cmath>

#include "gps/Geo2Utm.h"

namespace {

using qkworld::gps::bezugssystem_t;
using qkworld::gps::geo2utm;
using qkworld::gps::GRS80;
using qkworld::gps::WGS84;

// One row of expected results: angles in degrees, easting and northing in metres. The easting
// carries the zone in its millions, so a central meridian of 9 gives (9 + 3) / 6 + 30.5 = 32.5 and
// a false easting of 32500000. Southern northings stay negative, with no false northing added.
struct Worked {
    const char* what;
    double latitude, longitude, centralMeridian;
    bezugssystem_t system;
    double easting, northing;
};

TEST(Geo2Utm, WorkedValuesToTheMillimetre) {
    const Worked cases[] = {
        {"on the central meridian", 50.0, 9.0, 9.0, WGS84, 32500000.000, 5538630.697},
        {"three degrees east", 50.0, 12.0, 9.0, WGS84, 32714984.237, 5542944.012},
        {"three degrees east, GRS80", 50.0, 12.0, 9.0, GRS80, 32714984.237, 5542944.012},
        {"Munich", 48.137, 11.575, 9.0, WGS84, 32691567.326, 5334734.324},
        {"southern hemisphere", -33.9, 18.4, 21.0, WGS84, 34259583.222, -3754111.950},
        {"equator on the meridian", 0.0, 3.0, 3.0, WGS84, 31500000.000, 0.0},
        {"equator three degrees east", 0.0, 6.0, 3.0, WGS84, 31833978.556, 0.0},
        {"central meridian 0", 50.0, 9.0, 0.0, WGS84, 31644535.665, 5577555.964},
    };
    for (const Worked& c : cases) {
        double easting = 0.0, northing = 0.0;
        ASSERT_TRUE(geo2utm(c.latitude, c.longitude, c.centralMeridian, easting, northing, c.system)) << c.what;
        // Half a millimetre is the rounding error of expected values written with three decimals,
        // so a tighter bound would fail on the table itself.
        EXPECT_NEAR(easting, c.easting, 0.0005) << c.what;
        EXPECT_NEAR(northing, c.northing, 0.0005) << c.what;
    }
}

TEST(Geo2Utm, TermsInLongitudeVanishOnTheCentralMeridian) {
    double easting = 0.0, northing = 0.0;
    ASSERT_TRUE(geo2utm(50.0, 9.0, 9.0, easting, northing, WGS84));
    // Exact equality holds because the longitude difference is 0, which makes each longitude term
    // 0 and leaves the false easting alone. On the equator the meridian arc is 0 as well, so the
    // northing below is exactly 0.
    EXPECT_EQ(easting, 32500000.0);
    ASSERT_TRUE(geo2utm(0.0, 3.0, 3.0, easting, northing, WGS84));
    EXPECT_EQ(easting, 31500000.0);
    EXPECT_EQ(northing, 0.0);
}

// GRS80's semi-minor axis is 0.25 mm shorter: northing 0.3 mm less, easting the same to the millimetre.
TEST(Geo2Utm, Grs80DiffersFromWgs84ByAFractionOfAMillimetre) {
    double eW = 0.0, nW = 0.0, eG = 0.0, nG = 0.0;
    ASSERT_TRUE(geo2utm(50.0, 12.0, 9.0, eW, nW, WGS84));
    ASSERT_TRUE(geo2utm(50.0, 12.0, 9.0, eG, nG, GRS80));
    EXPECT_NEAR(nW - nG, 0.0003, 0.00005);
    EXPECT_NEAR(eW, eG, 0.0005);
    // Fails if the system argument were ignored, since both calls would then return the same
    // northing.
    EXPECT_NE(nW, nG);
}

TEST(Geo2Utm, UnknownReferenceSystemLeavesOutputsUntouched) {
    for (int system : {2, -1, 1000}) {
        // Both start values are non-zero and exact in binary, so zeroing the outputs or computing
        // into them before the refusal would show.
        double easting = 12.5, northing = -7.25;
        EXPECT_FALSE(geo2utm(50.0, 9.0, 9.0, easting, northing, static_cast<bezugssystem_t>(system))) << system;
        EXPECT_EQ(easting, 12.5);
        EXPECT_EQ(northing, -7.25);
    }
}

TEST(Geo2Utm, NonFiniteInputIsComputedThrough) {
    double easting = 0.0, northing = 0.0;
    // A true result does not promise finite coordinates: the NaN latitude passes through the
    // meridian arc into the northing.
    EXPECT_TRUE(geo2utm(NAN, 9.0, 9.0, easting, northing, WGS84));
    EXPECT_TRUE(std::isnan(northing));
    EXPECT_TRUE(geo2utm(50.0, INFINITY, 9.0, easting, northing, WGS84));
    // Not finite rather than infinite, because at latitude 50 the first and third order terms have
    // opposite signs and their infinite sum is NaN.
    EXPECT_FALSE(std::isfinite(easting));
}

TEST(Geo2Utm, HeightAnomaly) {
    // The result is the first argument minus the second: 100 - 47.5 = 52.5.
    EXPECT_EQ(qkworld::gps::high2HighNormal(100.0, 47.5), 52.5);
    EXPECT_EQ(qkworld::gps::high2HighNormal(-3.0, 2.0), -5.0);
}

// The factors of the shortened pi 3.14159265, each from one division.
TEST(Geo2Utm, ShortenedPiFactors) {
    const double deg = 3.14159265 / 180.0;
    const double rho = 180.0 / 3.14159265;
    // The rounded quotient lies one double above the literal 0.0174532925, so replacing the
    // division by that decimal would change the last bit.
    EXPECT_EQ(deg, std::nextafter(0.0174532925, 1.0));
    EXPECT_EQ(rho, 57.29577957855229);
}

// The meridian arc from the equator to phi, a (1 - e^2) / (1 - e^2 sin^2 p)^1.5 over p,
// by three-point Gauss-Legendre on 2000 pieces (far below a micrometre): independent of
// the series in the second eccentricity the projection takes it from.
double meridianArc(double phi, double a, double b) {
    const double e2 = 1.0 - (b / a) * (b / a);
    const int pieces = 2000;
    const double h = phi / pieces, node = std::sqrt(0.6) * h / 2;
    const auto g = [&](double p) { return a * (1 - e2) / std::pow(1 - e2 * std::sin(p) * std::sin(p), 1.5); };
    double sum = 0.0;
    for (int k = 0; k < pieces; ++k) {
        const double mid = (k + 0.5) * h;
        sum += h * (5.0 / 18 * g(mid - node) + 8.0 / 18 * g(mid) + 5.0 / 18 * g(mid + node));
    }
    return sum;
}

// On the central meridian the northing is k0 times the meridian arc, the latitude taken
// to radians with the short pi. The series in e'^2 up to e'^8 leaves out terms of about
// 0.12 mm at most: a coefficient or a power wrong moves it by far more.
TEST(Geo2Utm, NorthingOnTheCentralMeridianIsTheMeridianArc) {
    const struct {
        bezugssystem_t system;
        double b;
    } systems[] = {{WGS84, 6356752.31425}, {GRS80, 6356752.314}};
    const double deg = 3.14159265 / 180.0;
    for (const auto& s : systems) {
        for (double lat = -89.63; lat < 90.0; lat += 1.37) {
            double e = 0, n = 0;
            ASSERT_TRUE(geo2utm(lat, 9.0, 9.0, e, n, s.system));
            EXPECT_NEAR(n, 0.9996 * meridianArc(lat * deg, 6378137.0, s.b), 0.00015) << lat << " " << s.system;
        }
    }
}

}  // namespace
