// qkworld utm: geographic coordinates to Transverse Mercator grid coordinates.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "gps/Geo2Utm.h"
#include "tools/CliSupport.h"
#include "tools/Commands.h"

namespace qkcli {

namespace {

// Adds a subcommand that converts one position and prints easting and northing on one line.
// addUtmCommand ties the arguments to a shared UtmOptions. While parsing, CLI11 checks the angles
// with the degrees validators, then the callback runs runUtm inside runGuarded and stores the exit
// code in the caller's variable. runUtm tests no ranges itself.
struct UtmOptions {
    double latitude = 0.0;
    double longitude = 0.0;
    double centralMeridian = 0.0;
    bool grs80 = false;
    int precision = 3;
};

// Fixed-point text with the given decimals; a value that rounds to zero has no minus sign.
std::string fixed(double value, int decimals) {
    // Room for the longest result: up to 309 digits before the point, plus sign, point, 12
    // decimals and terminator, make 324.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string text = buf;
    // With 3 decimals, -0.0004 prints as "-0.000" and loses its sign; -0.0006 gives "-0.001" and
    // keeps it.
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
    return text;
}

int runUtm(const UtmOptions& o) {
    double easting = 0.0;
    double northing = 0.0;
    const auto system = o.grs80 ? qkworld::gps::GRS80 : qkworld::gps::WGS84;
    if (!qkworld::gps::geo2utm(o.latitude, o.longitude, o.centralMeridian, easting, northing, system))
        throw CliError("the conversion refused the reference system");
    std::printf("%s %s\n", fixed(easting, o.precision).c_str(), fixed(northing, o.precision).c_str());
    return 0;
}

// A number option that must be finite and lie within [low, high].
CLI::Validator degrees(double low, double high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            char* end = nullptr;
            // strtod sets errno on a range error but never clears it, so a stale ERANGE would
            // refuse a good number.
            errno = 0;
            double v = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != '\0') return "not a number: " + text;
            // Has to come before the range test: a NaN compares false with both limits and would
            // pass it.
            if (!std::isfinite(v) || errno == ERANGE) return "not a finite number: " + text;
            if (v < low || v > high) return text + " is outside " + realText(low) + " to " + realText(high);
            return {};
        },
        "DEGREES");
}

}  // namespace

void addUtmCommand(CLI::App& app, int& exitCode) {
    // Parsing fills these fields after this function has returned; the callback's copy of the
    // pointer keeps them alive until then.
    auto o = std::make_shared<UtmOptions>();
    auto* cmd = app.add_subcommand(
        "utm", "Convert latitude and longitude to Transverse Mercator grid coordinates: prints EASTING NORTHING");
    cmd->add_option("LAT", o->latitude, "Latitude in degrees, north positive")
        ->required()
        ->check(degrees(-90.0, 90.0));
    cmd->add_option("LON", o->longitude, "Longitude in degrees, east positive")
        ->required()
        ->check(degrees(-1e6, 1e6));
    cmd->add_option("LON0", o->centralMeridian, "Central meridian in degrees")
        ->required()
        ->check(degrees(-1e6, 1e6));
    cmd->add_flag("--grs80", o->grs80, "GRS 80 ellipsoid instead of WGS 84");
    cmd->add_option("--precision", o->precision, "Decimals of the metres (default 3)")->check(CLI::Range(0, 12));
    cmd->footer("Example: qkworld utm 50 12 9 prints 32714984.237 5542944.012\n");
    cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runUtm(*o); }); });
}

}  // namespace qkcli
