/*
 * Parses the options for per-point figures, fills those figures in and tallies them for the
 * report. For a row, error and time must be in place before fillPointUncertainty runs, since it
 * looks up the pose by time and passes the error into the tpu. The tallies then take finished rows
 * through their check methods, which CheckingWriter can call just before a row is written. Their
 * words, JSON and percentiles are read afterwards, once the checking threads are done.
 */
#include "formats/PointAttributes.h"

#include <cmath>

#include <cstdlib>
#include <limits>

#include "common/Errors.h"
#include "common/Text.h"
#include "sensors/SensorExternBase.h"
#include "world/DynamicWorld.h"

namespace qkcli {

std::vector<PointAttribute> parseAttributes(const std::string& list, const std::string& option) {
    std::vector<PointAttribute> out;
    std::size_t at = 0;
    // The test is <= so that an empty word at the end is seen too: "time," has size 5, at becomes
    // 5 after the comma, and the empty word is refused. An empty list is refused in the same way.
    while (at <= list.size()) {
        // Without a further comma find gives npos, which min cuts to the list's size; at then
        // becomes size + 1 and ends the loop.
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string word = list.substr(at, comma - at);
        PointAttribute a = PointAttribute::Time;
        bool known = false;
        for (PointAttribute b : {PointAttribute::Time, PointAttribute::Error, PointAttribute::SigmaH,
                                 PointAttribute::SigmaV, PointAttribute::Tpu})
            if (word == attributeName(b)) {
                a = b;
                known = true;
            }
        if (!known)
            throw UsageError(option + ": \"" + word + "\" is not an attribute (time, error, sigma_h, sigma_v, tpu)");
        for (PointAttribute b : out)
            if (b == a) throw UsageError(option + ": \"" + word + "\" is given twice");
        out.push_back(a);
        at = comma + 1;
    }
    return out;
}

bool asksUncertainty(const std::vector<PointAttribute>& attributes) {
    for (PointAttribute a : attributes)
        if (a == PointAttribute::SigmaH || a == PointAttribute::SigmaV || a == PointAttribute::Tpu) return true;
    return false;
}

namespace {

// A finite number of 0 or more, the whole of text.
bool readSigma(const std::string& text, double& v) {
    // strtod skips leading white space, so a text starting with it is refused here first.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    // Text left after the number, as in "0.5m", stops end short of the text's end. isfinite
    // refuses "inf", "nan" and numbers too large for a double, all of which strtod reads.
    return end == text.c_str() + text.size() && std::isfinite(v) && v >= 0.0;
}

}  // namespace

qkworld::AccuracyStatement parseAccuracy(const std::string& text, const std::string& option) {
    qkworld::AccuracyStatement s;
    std::vector<std::string> seen;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        at = comma + 1;
        const std::size_t eq = item.find('=');
        // The split is at the first '='; a second one stays in the value, which then fails as a
        // number.
        const std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
        const auto refuse = [&](const std::string& why) { return UsageError(option + ": \"" + item + "\" " + why); };
        if (eq == std::string::npos)
            throw refuse("is no key=value (position=H/V, heading=DEG, latency=S, range=M[+PPM], lever=M)");
        for (const std::string& k : seen)
            if (k == key) throw refuse("gives " + key + " twice");
        seen.push_back(key);
        // Reads one number, or two parted by mark. "position=0.02/0.05" gives H 0.02 and V 0.05,
        // while "position=0.02" gives 0.02 for both. "range=0.01" has no second part and gets 0
        // ppm. A mark with nothing behind it is refused, because readSigma takes no empty text.
        const auto pair = [&](char mark, double& first, double& second, bool secondIsFirst) {
            const std::size_t m = value.find(mark);
            if (m == std::string::npos) {
                if (!readSigma(value, first)) return false;
                second = secondIsFirst ? first : 0.0;
                return true;
            }
            return readSigma(value.substr(0, m), first) && readSigma(value.substr(m + 1), second);
        };
        bool ok = false;
        if (key == "position")
            ok = pair('/', s.positionH, s.positionV, true);
        else if (key == "heading")
            ok = readSigma(value, s.headingDeg);
        else if (key == "latency")
            ok = readSigma(value, s.latency);
        else if (key == "range")
            ok = pair('+', s.range, s.rangePpm, false);
        else if (key == "lever")
            ok = readSigma(value, s.lever);
        else
            throw refuse("is no accuracy (position, heading, latency, range, lever)");
        if (!ok) throw refuse("is not a finite number of 0 or more" + std::string(key == "position" ? " (H or H/V)" : key == "range" ? " (M or M+PPM)" : ""));
    }
    return s;
}

// Works along the row while holding one sample's pose and motion, so that the search and the
// motion are not worked out anew for points that share a sample. A point's figures are set to NaN
// first and stay so wherever the loop skips it.
void fillPointUncertainty(const SensorExternBase& timed, const qkworld::AccuracyStatement& accuracy, ScanPoint* row,
                          int pixels) {
    // The pose and motion of the sample last used, kept while the points keep it.
    int held = -2;
    double px = 0, py = 0, pz = 0, sync = 0;
    // The times for which the held sample stays the nearest: no search there.
    double keepFrom = 1.0, keepTo = 0.0;
    const bool moving = timed.interpolation();
    qkworld::PointGeometry g;
    bool known = false;
    int near = timed.index;
    for (int p = 0; p < pixels; ++p) {
        ScanPoint& s = row[p];
        s.sigmaH = s.sigmaV = s.tpu = std::numeric_limits<double>::quiet_NaN();
        if (std::isnan(s.time)) continue;
        // near passes the sample found last to sampleFor along with the time.
        const int j = s.time >= keepFrom && s.time < keepTo ? held : timed.sampleFor(s.time, near);
        if (j < 0) continue;
        near = j;
        // The interval is emptied before the new pose is looked at, so a missing pose or neighbour
        // cannot leave the previous sample's interval in force. With no pose, held still becomes j
        // and known stays false, and further points of that sample are skipped.
        if (j != held) {
            held = j;
            keepFrom = 1.0;
            keepTo = 0.0;
            const SensorDataMatrix* e = timed.poseAt(j);
            known = e != nullptr;
            if (!known) continue;
            const SensorDataMatrix* before = timed.poseAt(j - 1);
            const SensorDataMatrix* after = timed.poseAt(j + 1);
            // The interval reaches halfway to both neighbours: with samples at 10, 11 and 13 the
            // middle one holds for times from 10.5 up to but not including 12. It needs strictly
            // rising sync values on both sides; at the ends of the data, or among equal values,
            // each point is searched for.
            if (before != nullptr && after != nullptr && before->syncValue < e->syncValue &&
                e->syncValue < after->syncValue) {
                keepFrom = 0.5 * (before->syncValue + e->syncValue);
                keepTo = 0.5 * (e->syncValue + after->syncValue);
            }
            const double* m = e->matrix.m;
            // Elements 3, 7 and 11 are the translation of the row-major matrix, the origin's
            // position at the sample.
            px = m[3];
            py = m[7];
            pz = m[11];
            // The motion over the interval the point's time lies in, else the one before.
            sync = e->syncValue;
            // At the first or last sample the neighbour on the wanted side is missing, and the one
            // on the other side is taken.
            const int k = s.time >= sync ? (timed.poseAt(j + 1) != nullptr ? j + 1 : j - 1)
                                         : (timed.poseAt(j - 1) != nullptr ? j - 1 : j + 1);
            const SensorDataMatrix* f = timed.poseAt(k);
            g.vx = g.vy = g.vz = g.turnRate = 0.0;
            // Without a usable neighbour the motion stays zero; equal sync values would divide by
            // zero.
            if (f != nullptr && f->syncValue != sync && std::isfinite(f->syncValue - sync)) {
                // dt is negative for an earlier neighbour, and the signs cancel: x = 5 at time 10
                // and x = 3 at time 9 give (3 - 5) / (9 - 10) = 2.
                const double dt = f->syncValue - sync;
                const double* n = f->matrix.m;
                g.vx = (n[3] - px) / dt;
                g.vy = (n[7] - py) / dt;
                g.vz = (n[11] - pz) / dt;
                // The heading is the angle of the rotation's first column.
                const double turn = std::atan2(m[0] * n[4] - m[4] * n[0], m[0] * n[0] + m[4] * n[4]);
                g.turnRate = turn / dt;
            }
        }
        if (!known) continue;
        // The arm from the origin that placed the point: the sample's, or, interpolated,
        // where the samples' motion had taken it by the point's time.
        const double u = moving ? s.time - sync : 0.0;
        g.ox = s.x - (px + u * g.vx);
        g.oy = s.y - (py + u * g.vy);
        g.oz = s.z - (pz + u * g.vz);
        const qkworld::Covariance c = qkworld::pointCovariance(accuracy, g);
        s.sigmaH = qkworld::sigmaHorizontal(c);
        s.sigmaV = qkworld::sigmaVertical(c);
        s.tpu = qkworld::totalUncertainty(c, s.error);
    }
}

// Bins are logarithmic, 16 equal steps to each doubling, so the relative width is alike for small
// and large values. 0.07 is 0.56 * 2^-3: octave -3 + 30 = 27, step 0.06 * 32 = 1.92 cut to 1, bin
// 27 * 16 + 1 = 433.
int TpuTally::binOf(double tpu) {
    int exponent = 0;
    const double m = std::frexp(tpu, &exponent);  // tpu = m * 2^exponent, m in [0.5, 1)
    const int octave = exponent - kLowestOctave;
    // Zero has no octave and shares the lowest bin with values below 2^-31; values from 2^19 up go
    // into the highest.
    if (tpu <= 0.0 || octave < 0) return 0;
    if (octave >= kOctaves) return kBins - 1;
    return octave * kSteps + std::min(kSteps - 1, static_cast<int>((m - 0.5) * 2 * kSteps));
}

// The inverse of binOf: bin 433 is octave 27, step 1, so (0.5 + 0.5 * 2 / 16) * 2^-3 = 0.0703125,
// just above the 0.07 that fell into it.
double TpuTally::upperEdge(int bin) {
    const int octave = bin / kSteps, step = bin % kSteps;
    return std::ldexp(0.5 + 0.5 * (step + 1) / kSteps, octave + kLowestOctave);
}

void TpuTally::check(int, const ScanPoint* row, int pixels) {
    // The line's points counted apart first, so that each bin takes one addition a line.
    std::uint32_t counts[kBins] = {};
    std::uint64_t unknown = 0;
    double largest = 0.0;
    for (int p = 0; p < pixels; ++p) {
        const double t = row[p].tpu;
        // A NaN would be given a bin by binOf, so it is counted apart and enters neither the bins
        // nor the largest value.
        if (std::isnan(t)) {
            ++unknown;
            continue;
        }
        largest = std::max(largest, t);
        ++counts[binOf(t)];
    }
    // Relaxed order is enough because only the sums matter and no other data is published through
    // these counters.
    for (int b = 0; b < kBins; ++b)
        if (counts[b] != 0) bins_[b].fetch_add(counts[b], std::memory_order_relaxed);
    if (unknown != 0) unknown_.fetch_add(unknown, std::memory_order_relaxed);
    double seen = max_.load(std::memory_order_relaxed);
    // A failed exchange loads the present maximum into seen. The loop goes on while this line's
    // value is still larger and stops once another thread has stored one at least as large.
    while (largest > seen && !max_.compare_exchange_weak(seen, largest, std::memory_order_relaxed)) {
    }
}

// The bins are read once for the total and again for each percentile, so call this after the last
// check has ended; otherwise the ranks and the sums may not belong together.
TpuTally::Figures TpuTally::figures() const {
    Figures f;
    f.unknown = unknown_.load();
    for (const auto& b : bins_) f.points += b.load();
    f.max = max_.load();
    const auto at = [&](double q) {
        // The rank counts from 1: of 10 points the 95th percentile is the 10th (9.5 rounded up)
        // and the median the 5th.
        const std::uint64_t rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(q * f.points)));
        std::uint64_t sum = 0;
        for (int b = 0; b < kBins; ++b) {
            sum += bins_[b].load();
            // A bin's upper edge can lie above the largest value, and min keeps a percentile from
            // exceeding the maximum.
            if (sum >= rank) return std::min(upperEdge(b), f.max);
        }
        return f.max;
    };
    if (f.points > 0) {
        f.p95 = at(0.95);
        f.median = at(0.5);
    }
    return f;
}

nlohmann::ordered_json tpuJson(const TpuTally::Figures& f) {
    // With no point counted the figures are still 0, which would read as a perfect result, so null
    // is given.
    const auto real = [&](double v) { return f.points > 0 ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr); };
    return {{"max", real(f.max)}, {"p95", real(f.p95)}, {"median", real(f.median)}, {"unknown_points", f.unknown}};
}

std::string tpuSummary(const TpuTally::Figures& f) {
    std::string s = f.points == 0 ? std::string("no point with a tpu")
                                  : "tpu max " + significant(f.max, 4) + " m (95% " + significant(f.p95, 4) +
                                        " m, median " + significant(f.median, 4) + " m)";
    if (f.unknown > 0) s += ", " + counted(f.unknown, "point") + " without a tpu";
    return s;
}

void fillPointErrors(DynamicWorld& world, ScanPoint* row, int pixels) {
    for (int p = 0; p < pixels; ++p) {
        // pointFigures takes a time along with the error; it is dropped here and the row's own
        // time is left alone.
        double time;
        world.pointFigures(p, time, row[p].error);
    }
}

bool isErrorLimit(double limit) { return std::isfinite(limit) && limit >= 0.0; }

void ErrorLimit::check(int line, const ScanPoint* row, int pixels) {
    std::uint32_t n = 0;
    // The negated <= also counts NaN, for which every comparison is false. With a limit of 0.05, a
    // value of 0.05 passes, while 0.06 and NaN are counted.
    for (int p = 0; p < pixels; ++p) n += !(row[p].*figure_ <= limit_);
    set(line, n);
}

std::string ErrorLimit::words() const {
    if (points() == 0) return std::string();
    std::uint64_t count = 0;
    const std::vector<qkworld::LineRange> ranges = lines(count);
    return counted(points(), "point") + " on " + counted(count, "line") + " (" + rangesWords(ranges, count) +
           ") have " +
           (figure_ == &ScanPoint::tpu ? "a total propagated uncertainty" : "an estimated error") + " above " +
           realText(limit_) + " m or none";
}

nlohmann::ordered_json ErrorLimit::json() const {
    std::uint64_t count = 0;
    const std::vector<qkworld::LineRange> ranges = lines(count);
    nlohmann::ordered_json r = nlohmann::ordered_json::array();
    // Each range becomes a pair [first, last]. The list may be cut short, whereas lines_above
    // counts all such lines.
    for (const qkworld::LineRange& l : ranges) r.push_back({l.first, l.last});
    return {{"limit", limit_}, {"points_above", points()}, {"lines_above", count}, {"above_lines", r}};
}

void NotFinite::check(int line, const ScanPoint* row, int pixels) {
    std::uint32_t n = 0;
    // A point counts once, however many of its coordinates are not finite.
    for (int p = 0; p < pixels; ++p) n += !(std::isfinite(row[p].x) && std::isfinite(row[p].y) && std::isfinite(row[p].z));
    set(line, n);
}

std::string NotFinite::words() const {
    const std::uint64_t n = points();
    if (n == 0) return std::string();
    std::uint64_t count = 0;
    const std::vector<qkworld::LineRange> ranges = lines(count);
    return counted(n, "point") + " on " + counted(count, "line") + " (" + rangesWords(ranges, count) + ") " +
           (n == 1 ? "is" : "are") + " not finite (x, y or z NaN or infinite)";
}

std::string NotFinite::warning() const {
    const std::string what = words();
    if (what.empty()) return what;
    return what + ": they are written as they are, and readers may drop or misplace them";
}

std::uint64_t LineTally::points() const {
    // The counts per line have 32 bits; the sum is kept in 64 so that a large scan does not
    // overflow it.
    std::uint64_t n = 0;
    for (std::uint32_t a : perLine_) n += a;
    return n;
}

std::vector<qkworld::LineRange> LineTally::lines(std::uint64_t& count) const {
    std::vector<qkworld::LineRange> ranges;
    count = 0;
    for (std::size_t i = 0; i < perLine_.size(); ++i) {
        if (perLine_[i] == 0) continue;
        ++count;
        const int line = static_cast<int>(i);
        if (!ranges.empty() && ranges.back().last + 1 == line)
            ranges.back().last = line;
        else if (ranges.size() < qkworld::ContainerReport::kMaxRanges)
            ranges.push_back({line, line});
    }
    return ranges;
}

namespace {

// Wraps a writer and passes its calls on, adding the check in writeLine alone. Ranges written
// apart are checked by their own wrapper as their lines are written, so appendRange does not check
// again.
class CheckingWriter : public PointWriter {
public:
    CheckingWriter(std::unique_ptr<PointWriter> inner, LineCheck check) : inner_(std::move(inner)), check_(std::move(check)) {}
    void begin(std::uint64_t points) override { inner_->begin(points); }
    void writeLine(int line, const ScanPoint* points, int count) override {
        check_(line, points, count);
        inner_->writeLine(line, points, count);
    }
    void end() override { inner_->end(); }
    void setThreads(int threads) override { inner_->setThreads(threads); }
    std::unique_ptr<PointWriter> forRange(ByteSink& sink) const override {
        // The range's writer gets a copy of check_. A check that counts must therefore refer to a
        // tally outside itself, or its counts would be scattered over the copies, and that tally
        // must bear calls from several threads.
        return std::make_unique<CheckingWriter>(inner_->forRange(sink), check_);
    }
    void appendRange(PointWriter& range, const char* bytes, std::size_t size) override {
        // range must come from this class's forRange: the cast is unchecked. The inner writer is
        // handed its own kind of range writer, not the wrapper.
        inner_->appendRange(*static_cast<CheckingWriter&>(range).inner_, bytes, size);
    }

private:
    std::unique_ptr<PointWriter> inner_;
    LineCheck check_;
};

}  // namespace

// Set the attributes on writer before wrapping it: setAttributes is not virtual, and on the
// wrapper it would not reach the inner writer.
std::unique_ptr<PointWriter> checkingWriter(std::unique_ptr<PointWriter> writer, LineCheck check) {
    return std::make_unique<CheckingWriter>(std::move(writer), std::move(check));
}

}  // namespace qkcli
