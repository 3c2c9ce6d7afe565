// geo2utm: worked values, the two ellipsoids, rejected systems, the shortened pi
// and bit equality with the series written out term by term.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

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

// The series exactly as written: cos phi evaluated for each power, powers by
// square and multiply, every coefficient from its constants, the given sums.
double lit_pow(double x, unsigned n) {
    double r = 1.0;
    // For n = 5, r takes x, x becomes x^2 and then x^4, and r ends as x * x^4. The order of the
    // multiplications fixes the rounding, so it matters for the bit comparison.
    for (;; x *= x) {
        if (n & 1u) r *= x;
        if ((n >>= 1u) == 0) return r;
    }
}

// Takes degrees and a semi-minor axis b in metres, which is what tells the two ellipsoids apart
// here. Regrouping a product or sum can change the last bit even where the algebra is equal.
void literal(double latDeg, double lonDeg, double l0Deg, double b, double& east, double& north) {
    const double a = 6378137.0, k0 = 0.9996;
    volatile double pi = 3.14159265;  // keeps the divisions at run time
    const double DEG = pi / 180.0, rho = 180.0 / pi;
    const double f = (a - b) / a;
    // Equals a * a / b, the polar radius of curvature. The e2 below is the second eccentricity
    // squared, (a^2 - b^2) / b^2, written in terms of f.
    const double c = a / (1 - f);
    const double e2 = (2 * f - f * f) / ((1 - f) * (1 - f));
    const double e4 = e2 * e2, e6 = e4 * e2, e8 = e4 * e4;
    // The factor DEG is folded in here, so alpha multiplies the latitude in degrees, while the
    // sines below convert their arguments themselves.
    const double alpha =
        (1 - 3 * e2 * 0.25 + 45 * e4 * 0.015625 - 175 * e6 * 0.00390625 + 11025 * e8 * 0.00006103515625) * (c * DEG);
    const double beta = c * (-3 * e2 * 0.125 + 15 * e4 * 0.03125 - 525 * e6 * 0.0009765625 + 2205 * e8 * 0.000244140625);
    const double gamma = c * (15 * e4 * 0.00390625 - 105 * e6 * 0.0009765625 + 2205 * e8 * 0.00006103515625);
    const double delta = c * (315 * e8 / 12288 - 35 * e6 / 3072);
    const double B = beta * std::sin(2 * latDeg * DEG) + alpha * latDeg + gamma * std::sin(4 * latDeg * DEG) +
                     delta * std::sin(6 * latDeg * DEG);
    const double phi = DEG * latDeg;
    const double eta2 = (a * a - b * b) / (b * b) * lit_pow(std::cos(phi), 2);
    const double N = c / std::sqrt(1 + eta2);
    const double t = std::tan(phi);
    // Fractional zones are accepted: a central meridian of 0 gives 31000000, and -177 gives
    // 1500000.
    const double FE = ((l0Deg + 3) / 6 + 30.5) * lit_pow(10, 6);
    // Stays in degrees and is not wrapped at 180, which is why each coefficient below divides by
    // the matching power of rho.
    const double l = lonDeg - l0Deg;
    const double E1 = std::cos(phi) * (k0 / rho * N);
    const double N2 = k0 / (2 * lit_pow(rho, 2)) * N * lit_pow(std::cos(phi), 2) * t;
    const double E3 = k0 / (6 * lit_pow(rho, 3)) * N * lit_pow(std::cos(phi), 3) * ((1 - lit_pow(t, 2)) + eta2);
    const double N4 =
        k0 / (24 * lit_pow(rho, 4)) * N * lit_pow(std::cos(phi), 4) * t * (5 - lit_pow(t, 2) + 9 * eta2);
    const double E5 = ((14 - 58 * lit_pow(t, 2)) * eta2 + (5 - 18 * lit_pow(t, 2) + lit_pow(t, 4))) *
                      (k0 / (120 * lit_pow(rho, 5)) * N * lit_pow(std::cos(phi), 5));
    const double N6 =
        k0 / (720 * lit_pow(rho, 6)) * N * lit_pow(std::cos(phi), 6) * t * (61 - 58 * lit_pow(t, 2) + lit_pow(t, 4));
    // Odd powers of l feed the easting and even powers the northing, so mirrored longitudes give
    // mirrored eastings about FE and the same northing.
    east = E1 * l + FE + E3 * lit_pow(l, 3) + E5 * lit_pow(l, 5);
    north = N2 * lit_pow(l, 2) + k0 * B + N4 * lit_pow(l, 4) + N6 * lit_pow(l, 6);
}

// Stricter than ==, as it separates 0.0 from -0.0.
bool sameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

TEST(Geo2Utm, BitIdenticalToTheSeriesAsWritten) {
    const struct {
        bezugssystem_t system;
        double b;
    } systems[] = {{WGS84, 6356752.31425}, {GRS80, 6356752.314}};
    int mismatches = 0;
    for (const auto& s : systems) {
        for (double lat = -89.75; lat <= 90.0; lat += 0.73) {
            for (double lon = -14.0; lon <= 32.0; lon += 0.61) {
                // With -177 the longitude difference reaches nearly 209 degrees. The series is no
                // longer a usable projection there, but both computations must still round alike.
                for (double l0 : {-177.0, 0.0, 9.0, 21.0}) {
                    double e = 0, n = 0, le = 0, ln = 0;
                    ASSERT_TRUE(geo2utm(lat, lon, l0, e, n, s.system));
                    literal(lat, lon, l0, s.b, le, ln);
                    if (!sameBits(e, le) || !sameBits(n, ln)) {
                        // Prints the first five mismatches and counts the rest, so a changed
                        // rounding does not flood the log.
                        if (++mismatches <= 5)
                            ADD_FAILURE() << "lat " << lat << " lon " << lon << " l0 " << l0 << ": " << e << " "
                                          << n << " against " << le << " " << ln;
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
