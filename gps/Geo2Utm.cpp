#include "gps/Geo2Utm.h"

#include <cmath>

namespace qkworld {
namespace gps {
namespace {

// x to the power n by square and multiply, lowest bit first (x^6 = x^2 * x^4).
template <unsigned N>
constexpr double ipow(double x) {
    double result = 1.0;
    for (unsigned n = N;; x *= x) {
        if ((n & 1u) != 0) result *= x;
        if ((n >>= 1u) == 0) return result;
    }
}

// The shortened pi of the original series, and the two factors made from it.
constexpr double kPi = 3.14159265;
constexpr double DEG = kPi / 180.0;
constexpr double RHO = 180.0 / kPi;
constexpr double K0 = 0.9996;
constexpr double A = 6378137.0;

// Coefficients of the longitude terms that depend on constants only.
constexpr double kE1 = K0 / RHO;
constexpr double kN2 = K0 / (2.0 * ipow<2>(RHO));
constexpr double kE3 = K0 / (6.0 * ipow<3>(RHO));
constexpr double kN4 = K0 / (24.0 * ipow<4>(RHO));
constexpr double kE5 = K0 / (120.0 * ipow<5>(RHO));
constexpr double kN6 = K0 / (720.0 * ipow<6>(RHO));
constexpr double kMillion = ipow<6>(10.0);

// Quantities of one ellipsoid, evaluated at compile time in double precision.
struct Ellipsoid {
    double c;      // polar radius of curvature
    double alpha;  // meridian-arc coefficients; alpha carries DEG
    double beta;
    double gamma;
    double delta;
    double ep2;  // (a^2 - b^2) / b^2
};

constexpr Ellipsoid makeEllipsoid(double b) {
    const double f = (A - b) / A;
    const double c = A / (1.0 - f);
    const double e2 = (2.0 * f - f * f) / ((1.0 - f) * (1.0 - f));
    const double e4 = e2 * e2;
    const double e6 = e4 * e2;
    const double e8 = e4 * e4;
    Ellipsoid el{};
    el.c = c;
    el.alpha = (1.0 - 3.0 * e2 * 0.25 + 45.0 * e4 * 0.015625 - 175.0 * e6 * 0.00390625 +
                11025.0 * e8 * 0.00006103515625) *
               (c * DEG);
    el.beta = c * (-3.0 * e2 * 0.125 + 15.0 * e4 * 0.03125 - 525.0 * e6 * 0.0009765625 +
                   2205.0 * e8 * 0.000244140625);
    el.gamma = c * (15.0 * e4 * 0.00390625 - 105.0 * e6 * 0.0009765625 + 2205.0 * e8 * 0.00006103515625);
    el.delta = c * (315.0 * e8 / 12288.0 - 35.0 * e6 / 3072.0);
    el.ep2 = (A * A - b * b) / (b * b);
    return el;
}

constexpr Ellipsoid kWgs84 = makeEllipsoid(6356752.31425);
constexpr Ellipsoid kGrs80 = makeEllipsoid(6356752.314);

}  // namespace

bool geo2utm(double latitude, double longitude, double centralMeridian, double& easting, double& northing,
             bezugssystem_t system) {
    const Ellipsoid* el = nullptr;
    switch (system) {
        case WGS84:
            el = &kWgs84;
            break;
        case GRS80:
            el = &kGrs80;
            break;
        default:
            return false;
    }

    // Meridian arc from the equator.
    const double arc = el->beta * std::sin(2.0 * latitude * DEG) + el->alpha * latitude +
                       el->gamma * std::sin(4.0 * latitude * DEG) + el->delta * std::sin(6.0 * latitude * DEG);

    const double phi = DEG * latitude;
    const double cosPhi = std::cos(phi);  // every power of cos phi starts from this value
    const double cos2 = ipow<2>(cosPhi);
    const double eta2 = el->ep2 * cos2;
    const double n = el->c / std::sqrt(1.0 + eta2);
    const double t = std::tan(phi);
    const double t2 = ipow<2>(t);
    const double t4 = ipow<4>(t);

    const double falseEasting = ((centralMeridian + 3.0) / 6.0 + 30.5) * kMillion;
    const double l = longitude - centralMeridian;  // degrees; the powers of RHO make it radians

    const double e1 = cosPhi * (kE1 * n);
    const double n2 = kN2 * n * cos2 * t;
    const double e3 = kE3 * n * ipow<3>(cosPhi) * ((1.0 - t2) + eta2);
    const double n4 = kN4 * n * ipow<4>(cosPhi) * t * (5.0 - t2 + 9.0 * eta2);
    const double e5 = ((14.0 - 58.0 * t2) * eta2 + (5.0 - 18.0 * t2 + t4)) * (kE5 * n * ipow<5>(cosPhi));
    const double n6 = kN6 * n * ipow<6>(cosPhi) * t * (61.0 - 58.0 * t2 + t4);

    const double l2 = ipow<2>(l);
    easting = e1 * l + falseEasting + e3 * ipow<3>(l) + e5 * ipow<5>(l);
    northing = n2 * l2 + K0 * arc + n4 * ipow<4>(l) + n6 * ipow<6>(l);
    return true;
}

double high2HighNormal(double height, double anomaly) { return height - anomaly; }

}  // namespace gps
}  // namespace qkworld
