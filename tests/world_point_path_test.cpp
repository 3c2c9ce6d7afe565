// The per-point path of a world with one container (evaluated inline, the colour
// taken from what the point callback found, the current sample kept while the sync
// value stays in its interval) gives the same bits as the general path over an
// unprepared copy of the container, which searches the whole range for every new
// sync value: every point, colour and result, and after every point the pose copy
// and the container's lookup state; with interpolation and the report as well.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sensors/NearestInterval.h"
#include "sensors/SensorDataMatrix.h"
#include "report/CorrectionRecorder.h"
#include "sensors/SensorExternBase.h"
#include "support/LookupCases.h"
#include "support/ScanBuilder.h"
#include "world/DynamicWorld.h"

namespace {

using testsupport::ReaderPtr;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kUnset = -1000.0f;

template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// One pose element: a turn, a shift, the pose as given (some values unset, one NaN),
// and for some a highlight (shown with flag 1, or flagged but not shown).
struct Element {
    double sync;
    double angle, dx, dy, dz;
    float poseX, poseY, poseZ, poseAngle;
    bool show;
    int flag;
};

std::vector<Element> makeElements(const std::vector<double>& sync, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> any(-1, 1);
    std::vector<Element> out;
    for (std::size_t i = 0; i < sync.size(); ++i) {
        Element e{sync[i], any(rng), any(rng) * 10, any(rng) * 10, any(rng), 0, 0, 0, 0, false, 0};
        e.poseX = static_cast<float>(e.dx);
        e.poseY = i % 5 == 1 ? kUnset : static_cast<float>(e.dy);
        e.poseZ = i % 11 == 3 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(e.dz);
        e.poseAngle = i % 7 == 2 ? kUnset : static_cast<float>(e.angle);
        e.show = i % 3 == 0;
        e.flag = i % 4 == 0 ? 1 : 0;
        out.push_back(e);
    }
    return out;
}

// A container of the elements with a time sync on reader; prepared when asked.
SensorExternBase* makeContainer(const std::vector<Element>& elements, QKSLinebyline* reader, bool prepared) {
    auto* c = new SensorExternBase;
    c->allocate(static_cast<int>(elements.size()));
    for (const Element& e : elements) {
        auto* m = new SensorDataMatrix;
        m->syncValue = e.sync;
        m->matrix.SetRotate(0, 0, 1, e.angle);
        m->matrix.transX = e.dx;
        m->matrix.transY = e.dy;
        m->matrix.transZ = e.dz;
        m->matrix.CalcTR();
        m->poseX = e.poseX;
        m->poseY = e.poseY;
        m->poseZ = e.poseZ;
        m->poseAngle = e.poseAngle;
        m->show = e.show;
        m->flag = e.flag;
        m->factorGreen = 0.5;
        c->samples[c->count++] = m;
    }
    c->setSync("time", reader, 0, 0, 0.0, false);
    if (prepared) c->prepare();
    return c;
}

// 30 lines of 40 points, 100 ms apart (sync values 0 to 3 s in steps of 2.5 ms);
// some lines have no record, so their points get no sync value.
qks::ScanData makeScan() {
    qks::ScanData scan = testsupport::makeScan(30, 40);
    for (std::size_t line : {4u, 5u, 17u, 29u}) {
        scan.lines[line].hasRecord = false;
        scan.lines[line].record.clear();
    }
    for (std::size_t i = 0; i < scan.points.size(); ++i) {
        scan.points[i].z = std::sin(0.1 * static_cast<double>(i));
        scan.points[i].intensity = static_cast<std::uint8_t>(i * 37);
    }
    return scan;
}

struct World {
    ReaderPtr reader;
    DynamicWorld* world = nullptr;
    SensorExternBase* container = nullptr;
};

// The world under test: its one container prepared. The reference: a copy followed
// by an empty slot in the list, which takes the general path; unprepared, so that it
// searches the whole range, unless it interpolates or reports (which use the prepared
// values).
World install(const qks::ScanData& scan, const std::vector<Element>& elements, bool reference, bool showPose,
              bool interpolate, bool report = false) {
    World w;
    w.reader = testsupport::openScan(scan);
    w.world = DynamicInstall(w.reader.get(), false);
    if (w.world == nullptr) return w;
    w.container = makeContainer(elements, w.reader.get(), !reference || interpolate || report);
    w.world->sensors.push_back(w.container);
    if (reference) w.world->sensors.push_back(nullptr);
    w.world->showPose = showPose;
    w.world->setInterpolation(interpolate);
    w.world->setReport(report);
    return w;
}

// The point figures of the report for the first container.
void expectSameFigures(const World& a, const World& b) {
    const qkworld::CorrectionReport ra = a.world->correctionReport();
    const qkworld::CorrectionReport rb = b.world->correctionReport();
    ASSERT_FALSE(ra.containers.empty());
    ASSERT_FALSE(rb.containers.empty());
    const qkworld::ContainerReport& ca = ra.containers.front();
    const qkworld::ContainerReport& cb = rb.containers.front();
    EXPECT_EQ(ca.points, cb.points);
    EXPECT_EQ(ca.withoutTime, cb.withoutTime);
    EXPECT_EQ(ca.withoutSample, cb.withoutSample);
    EXPECT_EQ(ca.before, cb.before);
    EXPECT_EQ(ca.after, cb.after);
    EXPECT_EQ(ca.interpolated, cb.interpolated);
    EXPECT_EQ(ca.linesOutside, cb.linesOutside);
    EXPECT_EQ(ca.boundUnknown, cb.boundUnknown);
    for (auto member : {&qkworld::ContainerReport::maxTimeDistance, &qkworld::ContainerReport::p95TimeDistance,
                        &qkworld::ContainerReport::maxBound, &qkworld::ContainerReport::p95Bound})
        EXPECT_TRUE(sameBits(ca.*member, cb.*member)) << ca.*member << " vs " << cb.*member;
}

void expectSamePoint(World& a, World& b, int line, int pixel) {
    double ax = 1, ay = 2, az = 3, bx = 1, by = 2, bz = 3;
    QKrgb ac, bc;
    const bool ar = a.reader->ReadPoint(pixel, ax, ay, az, ac);
    const bool br = b.reader->ReadPoint(pixel, bx, by, bz, bc);
    const DynamicWorld& wa = *a.world;
    const DynamicWorld& wb = *b.world;
    const SensorExternBase& ca = *a.container;
    const SensorExternBase& cb = *b.container;
    const bool same = ar == br && sameBits(ax, bx) && sameBits(ay, by) && sameBits(az, bz) && ac.red == bc.red &&
                      ac.green == bc.green && ac.blue == bc.blue && sameBits(wa.poseX, wb.poseX) &&
                      sameBits(wa.poseY, wb.poseY) && sameBits(wa.poseZ, wb.poseZ) &&
                      sameBits(wa.poseAngle, wb.poseAngle) && wa.poseIndex == wb.poseIndex &&
                      std::memcmp(wa.poseMatrix, wb.poseMatrix, sizeof wa.poseMatrix) == 0 &&
                      sameBits(wa.poseRelativeSync, wb.poseRelativeSync) && sameBits(wa.poseSync, wb.poseSync) &&
                      ca.index == cb.index && sameBits(ca.lastSyncValue, cb.lastSyncValue) &&
                      sameBits(ca.currentSyncValue, cb.currentSyncValue);
    ASSERT_TRUE(same) << "line " << line << " pixel " << pixel << ": point " << ax << " " << ay << " " << az
                      << " vs " << bx << " " << by << " " << bz << ", colour " << int(ac.green) << " vs "
                      << int(bc.green) << ", index " << ca.index << " vs " << cb.index;
}

// Every point in scan order, then jumps between lines and pixels, and repeats.
void compareReading(World& a, World& b, std::mt19937_64& rng) {
    for (int line = a.reader->SkipTo(0, false); line != -1; line = a.reader->Skip(1)) {
        ASSERT_EQ(b.reader->SkipTo(line, false), line);
        for (int p = 0; p < a.reader->Pixel(); ++p) {
            expectSamePoint(a, b, line, p);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
    const int lines = a.reader->Lines(), pixels = a.reader->Pixel();
    for (int k = 0; k < 600; ++k) {
        const int line = static_cast<int>(rng() % static_cast<unsigned>(lines));
        if (k % 3 == 0) {
            a.reader->SkipTo(line, false);
            b.reader->SkipTo(line, false);
        }
        const int p = static_cast<int>(rng() % static_cast<unsigned>(pixels));
        expectSamePoint(a, b, a.reader->CurrentLine(), p);
        if (k % 5 == 0) expectSamePoint(a, b, a.reader->CurrentLine(), p);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// Sync values over the scan's 0 to 3 s: regular, on the points' own grid (ties at
// exact midpoints), with duplicates, out of order, with NaN, and clustered.
std::vector<std::vector<double>> sampleShapes(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> step(0.001, 0.2);
    std::vector<std::vector<double>> shapes(6);
    double t = -0.1;
    for (int i = 0; i < 40; ++i) shapes[0].push_back(t += step(rng));
    for (int i = 0; i < 300; ++i) shapes[1].push_back(0.0025 * (i * 3 / 2));
    t = 0;
    for (int i = 0; i < 60; ++i) shapes[2].push_back(rng() % 3 == 0 ? t : (t += 0.05));
    for (int i = 0; i < 50; ++i) shapes[3].push_back(std::uniform_real_distribution<double>(-0.5, 3.5)(rng));
    t = 0;
    for (int i = 0; i < 50; ++i) shapes[4].push_back(i % 6 == 5 ? kNaN : (t += 0.06));
    t = 1.0;
    for (int i = 0; i < 30; ++i) shapes[5].push_back(t += (i % 4 == 0 ? 0.4 : 1e-9));
    shapes.push_back({1.5});
    return shapes;
}

TEST(PointPath, OneContainerMatchesTheGeneralPathBitForBit) {
    std::mt19937_64 rng(20240612);
    const qks::ScanData scan = makeScan();
    for (const std::vector<double>& sync : sampleShapes(rng)) {
        const std::vector<Element> elements = makeElements(sync, rng);
        for (bool showPose : {false, true}) {
            for (bool interpolate : {false, true}) {
                for (bool report : {false, true}) {
                    SCOPED_TRACE(testing::Message() << sync.size() << " samples, showPose " << showPose
                                                    << ", interpolation " << interpolate << ", report " << report);
                    World fast = install(scan, elements, false, showPose, interpolate, report);
                    World reference = install(scan, elements, true, showPose, interpolate, report);
                    ASSERT_TRUE(fast.world && reference.world);
                    compareReading(fast, reference, rng);
                    if (HasFatalFailure()) return;
                    if (report) expectSameFigures(fast, reference);
                }
            }
        }
    }
}

TEST(PointPath, ColourCallbackOnItsOwnWorksTheSampleOutAfresh) {
    // Reads with both callbacks, with the point callback alone (what it found is not
    // taken up) and with the colour callback alone: then it looks the sample up itself
    // and colours the point as the full path does, whatever point came before.
    std::mt19937_64 rng(5);
    const qks::ScanData scan = makeScan();
    std::vector<double> sync;
    for (int i = 0; i < 400; ++i) sync.push_back(0.0075 * i);
    std::vector<Element> elements = makeElements(sync, rng);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        elements[i].flag = static_cast<int>((i / 3) % 2);
        elements[i].show = elements[i].flag == 1;
    }
    World fast = install(scan, elements, false, false, false);
    World reference = install(scan, elements, true, false, false);
    ASSERT_TRUE(fast.world && reference.world);
    const QKPointCallback point = fast.reader->pointCallback;
    const QKRgbCallback colour = fast.reader->rgbCallback;
    for (int k = 0; k < 600; ++k) {
        if (k % 7 == 0) {
            const int line = static_cast<int>(rng() % 30);
            fast.reader->SkipTo(line, false);
            reference.reader->SkipTo(line, false);
        }
        for (World* w : {&fast, &reference}) {
            w->reader->pointCallback = k % 3 == 2 ? nullptr : point;
            w->reader->rgbCallback = k % 3 == 1 ? nullptr : colour;
        }
        expectSamePoint(fast, reference, fast.reader->CurrentLine(), static_cast<int>(rng() % 40));
        if (HasFatalFailure()) break;
    }
    for (World* w : {&fast, &reference}) {
        w->reader->pointCallback = point;
        w->reader->rgbCallback = colour;
    }
}

// The sample the report describes for each point is the sample the point path gave it:
// after every line read in order, the figures of each container are asked what they
// take each of its points to have got (time, sample, interpolated interval), which must
// be what the container held once the point was evaluated. Over ties on the points'
// grid, duplicates the points' times hit exactly, samples out of order, both lookups,
// and one container (its inline path) or two (the general path).
struct DescribedCase {
    const char* name;
    std::vector<double> first, second;  // second empty: one container
    bool interpolate;
};

std::vector<DescribedCase> describedCases() {
    std::mt19937_64 rng(4242);
    const std::vector<std::vector<double>> shapes = sampleShapes(rng);
    // On the points' grid of 2.5 ms: one sample at every 7.5 ms, each duplicated, so
    // that many points fall exactly on a pair of equal sync values.
    std::vector<double> pairs;
    for (int i = 0; i < 400; ++i) pairs.push_back(0.0075 * (i / 2));
    const char* names[] = {"rising", "grid ties", "duplicates", "out of order", "with NaN", "clustered", "single"};
    std::vector<DescribedCase> cases;
    for (bool interpolate : {false, true}) {
        for (std::size_t i = 0; i < shapes.size(); ++i) cases.push_back({names[i], shapes[i], {}, interpolate});
        cases.push_back({"duplicated pairs", pairs, {}, interpolate});
        cases.push_back({"two containers", pairs, shapes[3], interpolate});
        cases.push_back({"two containers, ties", shapes[1], shapes[2], interpolate});
    }
    return cases;
}

class ReportDescribesThePointsSample : public ::testing::TestWithParam<DescribedCase> {};

TEST_P(ReportDescribesThePointsSample, ForEveryPoint) {
    const DescribedCase& c = GetParam();
    std::mt19937_64 rng(99);
    const qks::ScanData scan = makeScan();
    ReaderPtr reader = testsupport::openScan(scan);
    DynamicWorld* world = DynamicInstall(reader.get(), false);
    ASSERT_NE(world, nullptr);
    std::vector<SensorExternBase*> containers;
    for (const std::vector<double>* sync : {&c.first, &c.second}) {
        if (sync->empty()) continue;
        containers.push_back(makeContainer(makeElements(*sync, rng), reader.get(), true));
        world->sensors.push_back(containers.back());
    }
    world->setInterpolation(c.interpolate);
    world->setReport(true);
    const int pixels = reader->Pixel();
    // What each container held after each point of the line: index, interpolated
    // interval, sync value; the index -1 where the point had no time.
    struct Held {
        int sample, segment;
        double time;
    };
    std::vector<std::vector<Held>> held(containers.size(), std::vector<Held>(static_cast<std::size_t>(pixels)));
    std::size_t described = 0, interpolated = 0;
    for (int line = reader->SkipTo(0, false); line != -1; line = reader->Skip(1)) {
        for (int p = 0; p < pixels; ++p) {
            double x = 1, y = 2, z = 3;
            QKrgb colour;
            reader->ReadPoint(p, x, y, z, colour);
            for (std::size_t k = 0; k < containers.size(); ++k) {
                const SensorExternBase& s = *containers[k];
                const bool timed = !std::isnan(s.currentSyncValue);
                held[k][static_cast<std::size_t>(p)] = {timed ? s.index : -1,
                                                        timed && s.lastInterpolated() ? s.segmentStart() : -1,
                                                        s.currentSyncValue};
            }
        }
        std::unique_ptr<qkworld_detail::CorrectionRecorder> figures = world->takeReportFigures();
        ASSERT_NE(figures, nullptr);
        for (std::size_t k = 0; k < containers.size(); ++k) {
            for (int p = 0; p < pixels; ++p) {
                const Held& h = held[k][static_cast<std::size_t>(p)];
                double time;
                int sample, segment;
                const bool timed = figures->pointSample(k, *containers[k], line, p, time, sample, segment);
                ASSERT_EQ(timed, h.sample >= 0) << "container " << k << " line " << line << " pixel " << p;
                if (!timed) continue;
                ++described;
                interpolated += segment >= 0;
                ASSERT_TRUE(sameBits(time, h.time)) << "container " << k << " line " << line << " pixel " << p;
                ASSERT_EQ(sample, h.sample) << "container " << k << " line " << line << " pixel " << p << " at "
                                            << time;
                ASSERT_EQ(segment, h.segment) << "container " << k << " line " << line << " pixel " << p;
            }
        }
        world->putReportFigures(std::move(figures));
    }
    EXPECT_GT(described, 0u);
    if (!c.interpolate) {
        EXPECT_EQ(interpolated, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, ReportDescribesThePointsSample, ::testing::ValuesIn(describedCases()),
                         [](const ::testing::TestParamInfo<DescribedCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name + (info.param.interpolate ? "_interpolated" : "_nearest");
                         });

// The three-distance test of the lookup, for a value v and sample i of s.
bool strictlyNearest(const std::vector<double>& s, std::size_t i, double v) {
    const double d = std::fabs(v - s[i]);
    return (i == 0 || std::fabs(v - s[i - 1]) > d) && (i + 1 == s.size() || std::fabs(v - s[i + 1]) > d);
}

TEST(NearestInterval, HoldsOnlyWhereTheSampleIsStrictlyNearest) {
    // Each interval is checked at its ends, one step beyond them (outside, where the
    // neighbours tie or win, unless rounding made it stop short) and inside.
    std::mt19937_64 rng(77);
    // The first arrays are ordinary (neighbouring gaps alike), where the interval is
    // expected to be tight; the later ones have gaps 2^50 times apart and extremes.
    std::vector<std::vector<double>> arrays;
    for (auto shape : {lookupcases::Shape::strictlyRising, lookupcases::Shape::rounded})
        for (int n : {2, 3, 20, 200}) arrays.push_back(lookupcases::makeSamples(shape, n, rng));
    const std::size_t ordinary = arrays.size();
    for (int n : {20, 200}) arrays.push_back(lookupcases::makeSamples(lookupcases::Shape::clustered, n, rng));
    arrays.push_back({-1e300, -1.0, 0.0, 5e-324, 1e-300, 1.0, 1e16, 1e16 + 2, 1e300, 1.7e308});
    arrays.push_back({-0.0, 1.0});
    arrays.push_back({0.1, 0.2, 0.30000000000000004, 0.4});
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t a = 0; a < arrays.size(); ++a) {
        const std::vector<double>& s = arrays[a];
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Where rounding made neighbours equal there is none.
            const bool distinct = (i == 0 || s[i - 1] < s[i]) && (i + 1 == s.size() || s[i] < s[i + 1]);
            double lo = 0, hi = 0;
            ASSERT_EQ(nearestInterval(s.data(), s.size(), i, lo, hi), distinct) << "sample " << i << " of " << s.size();
            if (!distinct) continue;
            ASSERT_LE(lo, s[i]);
            ASSERT_GE(hi, s[i]);
            std::vector<double> inside = {lo, hi, s[i], std::nextafter(lo, inf), std::nextafter(hi, -inf)};
            for (int k = 0; k < 50; ++k)
                inside.push_back(lo + (hi - lo) * std::uniform_real_distribution<double>(0, 1)(rng));
            for (double v : inside) {
                if (v >= lo && v <= hi) {
                    ASSERT_TRUE(strictlyNearest(s, i, v)) << v << " in [" << lo << ", " << hi << "]";
                }
            }
            // Tight between ordinary neighbours: one step out the neighbour is as near.
            if (a < ordinary && i > 0) {
                EXPECT_FALSE(strictlyNearest(s, i, std::nextafter(lo, -inf))) << "below " << lo;
            }
            if (a < ordinary && i + 1 < s.size()) {
                EXPECT_FALSE(strictlyNearest(s, i, std::nextafter(hi, inf))) << "above " << hi;
            }
        }
    }
}

TEST(NearestInterval, NoneForEqualOrUnorderedNeighbours) {
    double lo = 0, hi = 0;
    const double equal[] = {1.0, 2.0, 2.0, 3.0};
    EXPECT_FALSE(nearestInterval(equal, 4, 1, lo, hi));
    EXPECT_FALSE(nearestInterval(equal, 4, 2, lo, hi));
    const double falling[] = {3.0, 2.0, 1.0};
    EXPECT_FALSE(nearestInterval(falling, 3, 1, lo, hi));
    const double nan[] = {1.0, kNaN, 3.0};
    EXPECT_FALSE(nearestInterval(nan, 3, 0, lo, hi));
    EXPECT_FALSE(nearestInterval(nan, 3, 1, lo, hi));
    EXPECT_FALSE(nearestInterval(equal, 4, 4, lo, hi));
}

}  // namespace
