// geo2utm per point against PROJ's transverse Mercator with the same ellipsoid,
// scale factor and false easting, on the same points.

#include <proj.h>

#include <cmath>
#include <random>

#include "BenchSupport.h"
#include "gps/Geo2Utm.h"

namespace bench {
namespace {

// Must equal lon_0 in the definition below, or the two projections would answer different
// questions and max_diff_mm would grow.
constexpr double kCentralMeridian = 9.0;  // zone 32
// x_0 is the usual 500000 m false easting with the zone number 32 in front.
constexpr const char* kTmerc =
    "+proj=tmerc +lat_0=0 +lon_0=9 +k_0=0.9996 +x_0=32500000 +y_0=0 +ellps=WGS84 +units=m";

// The three vectors run in parallel: index i is the same point in each. The fixed seed gives the
// same points in each run, so timings can be compared.
struct GeoPoints {
    std::vector<double> lat, lon;  // degrees, zone 32 and its neighbours' edges
    std::vector<PJ_COORD> radians;  // the same points as PROJ takes them
    explicit GeoPoints(int n) {
        std::mt19937_64 rng(7);
        // Longitudes reach 4 degrees to either side of the central meridian, one degree beyond the
        // zone's own edges at 6 and 12.
        std::uniform_real_distribution<double> la(47.0, 55.0), lo(5.0, 13.0);
        for (int i = 0; i < n; ++i) {
            lat.push_back(la(rng));
            lon.push_back(lo(rng));
            // PROJ takes longitude first and in radians. Converting here keeps that work out of
            // the timed loop.
            radians.push_back(proj_coord(proj_torad(lon.back()), proj_torad(lat.back()), 0, 0));
        }
    }
};

const GeoPoints& points() {
    static GeoPoints p(options().geoPoints);
    return p;
}

// Owns a PROJ context and one projection in it. A rejected definition leaves pj null, which the
// caller must check; logging is turned off first so the rejection prints nothing.
struct Proj {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = nullptr;
    explicit Proj(const std::string& definition) {
        proj_log_level(ctx, PJ_LOG_NONE);
        pj = proj_create(ctx, definition.c_str());
    }
    ~Proj() {
        // The projection goes before the context it was created in.
        if (pj != nullptr) proj_destroy(pj);
        proj_context_destroy(ctx);
    }
};

void geo2utmBench(benchmark::State& state) {
    const GeoPoints& p = points();
    const std::size_t n = p.lat.size();
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            double e, north;
            qkworld::gps::geo2utm(p.lat[i], p.lon[i], kCentralMeridian, e, north, qkworld::gps::WGS84);
            // Marks both results as used, so the compiler cannot drop the call.
            benchmark::DoNotOptimize(e);
            benchmark::DoNotOptimize(north);
        }
    }
    setItems(state, static_cast<double>(n));
}

void projBench(benchmark::State& state, const std::string& definition) {
    const GeoPoints& p = points();
    Proj proj(definition);
    if (proj.pj == nullptr) {
        state.SkipWithError("PROJ rejected the projection");
        return;
    }
    // How far the two agree, in metres, over all points (outside the timing).
    double worst = 0.0;
    // Takes the largest plane distance between the two results: offsets of 3 mm and 4 mm count as
    // 5 mm.
    for (std::size_t i = 0; i < p.lat.size(); ++i) {
        double e = 0, north = 0;
        qkworld::gps::geo2utm(p.lat[i], p.lon[i], kCentralMeridian, e, north, qkworld::gps::WGS84);
        const PJ_COORD c = proj_trans(proj.pj, PJ_FWD, p.radians[i]);
        worst = std::max(worst, std::hypot(c.xy.x - e, c.xy.y - north));
    }
    for (auto _ : state) {
        for (const PJ_COORD& in : p.radians) {
            // One point per call, as in geo2utmBench, so both sides carry the same loop overhead.
            PJ_COORD c = proj_trans(proj.pj, PJ_FWD, in);
            benchmark::DoNotOptimize(c);
        }
    }
    setItems(state, static_cast<double>(p.radians.size()));
    state.counters["max_diff_mm"] = worst * 1000.0;
}

}  // namespace

void registerGeoBenchmarks() {
    benchmark::RegisterBenchmark("geo/geo2utm", geo2utmBench)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("geo/proj_tmerc", [](benchmark::State& st) { projBench(st, kTmerc); })
        ->Unit(benchmark::kMillisecond);
    // Runs the same projection with PROJ's faster, approximate algorithm; the leading space
    // separates the added parameter from the definition.
    benchmark::RegisterBenchmark("geo/proj_tmerc_approx",
                                 [](benchmark::State& st) { projBench(st, std::string(kTmerc) + " +approx"); })
        ->Unit(benchmark::kMillisecond);
    addComparison({"geo2utm vs PROJ tmerc (proj_trans)", "geo/geo2utm", "geo/proj_tmerc", "ns/point", true, 0.25,
                   "<= 0.25"});
    // Has no floor, so the table shows the counter alone, already in millimetres, and no ratio.
    addComparison({"geo2utm vs PROJ tmerc: largest difference", "geo/proj_tmerc", "", "mm", false, 0.0, "", "max_diff_mm"});
    addComparison({"geo2utm vs PROJ tmerc +approx", "geo/geo2utm", "geo/proj_tmerc_approx", "ns/point", true, 0.0,
                   ""});
}

}  // namespace bench
