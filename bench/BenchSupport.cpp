/*
 * Counts the heap bytes of the program, builds synthetic scan, motion and pulse inputs, and turns
 * benchmark runs into a table of measured figures against floors. The replaced operators new and
 * delete pass through shared helpers that keep a live and a peak byte count. Inputs go to a
 * scratch directory created on first use. Results flow one way: benchmarks call setItems,
 * ReportRuns keeps the fastest run under each name, and printTable joins those with the registered
 * comparisons by name. Options must therefore be set before inputs are built, and the table
 * printed after the benchmarks have run.
 */
#include "BenchSupport.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <stdexcept>

// ---- heap counter: every global operator new and delete of this program ----

namespace {

// Constant-initialised, so allocations made by other static constructors before main are already
// counted correctly.
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

// Counts the usable size of the block, not the size asked for. noteFree can ask for the same
// number again, so no size has to be stored beside each block and the two sides cancel exactly.
void noteAlloc(void* p) {
    const auto n = static_cast<std::int64_t>(malloc_usable_size(p));
    const std::int64_t now = liveBytes.fetch_add(n, std::memory_order_relaxed) + n;
    if (now > peakBytes.load(std::memory_order_relaxed)) peakBytes.store(now, std::memory_order_relaxed);
}

// The block must still be allocated here, because its size is read from the allocator.
void noteFree(void* p) {
    if (p != nullptr)
        liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

// A request for 0 bytes becomes 1, since malloc(0) may return null and that would be mistaken for
// lack of memory, while operator new must return a non-null pointer.
void* allocate(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    noteAlloc(p);
    return p;
}

void* allocateAligned(std::size_t n, std::align_val_t align) {
    void* p = nullptr;
    // posix_memalign accepts only powers of two that are multiples of the pointer size, so a
    // smaller alignment is raised: 4 becomes 8 on a 64-bit platform.
    const auto a = std::max(static_cast<std::size_t>(align), sizeof(void*));
    // Failure comes back as a return code, not through errno. Memory from here may be passed to
    // free, which is why release serves both kinds of allocation.
    if (posix_memalign(&p, a, n == 0 ? 1 : n) != 0) throw std::bad_alloc();
    noteAlloc(p);
    return p;
}

// The count is taken before the free; the other way round would query a block that no longer
// exists.
void release(void* p) noexcept {
    noteFree(p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
// The nothrow forms share the throwing path and turn its bad_alloc into a null pointer, so the
// bytes are counted in the same place.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size and alignment arguments are ignored: the allocator knows the size of the block, and
// free needs neither.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace bench {

namespace heap {
std::int64_t live() { return liveBytes.load(std::memory_order_relaxed); }
// Peak starts again from the present live count, so a later peak() minus the live count at this
// moment is the growth since then, not the highest point of the whole run.
void resetPeak() { peakBytes.store(live(), std::memory_order_relaxed); }
std::int64_t peak() { return peakBytes.load(std::memory_order_relaxed); }
}  // namespace heap

// ---- options and scratch directory ----

namespace {
Options currentOptions;
// Empty means that no directory exists yet; workDir and removeWorkDir both decide by this.
std::string scratch;
}  // namespace

const Options& options() { return currentOptions; }
void setOptions(const Options& o) { currentOptions = o; }

// Creates the directory on the first call and returns the same path afterwards. An unset or empty
// TMPDIR falls back to /tmp.
const std::string& workDir() {
    if (scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qkworld-bench.XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
        // copy of the pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("cannot create a scratch directory");
        scratch = buf.data();
    }
    return scratch;
}

// Does nothing if no directory was made. The error_code overload keeps a failed removal from
// throwing, and clearing the path makes a later workDir call create a new directory.
void removeWorkDir() {
    if (scratch.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    scratch.clear();
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // paths are ASCII here

// Returns 0 both for an empty file and for one that cannot be examined, so callers can treat 0 as
// "nothing there".
std::uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// ---- synthetic inputs ----

std::shared_ptr<qks::ScanData> makeScan(int lines, int pixels, const std::string& modelName) {
    auto scan = std::make_shared<qks::ScanData>();
    scan->typeCode = 16;
    scan->scannerType = 16;
    scan->lineRecordSize = 72;
    scan->pixelsPerLine = static_cast<std::uint32_t>(pixels);
    scan->hasHeader = true;
    scan->longKeys = {{11333, 10}, {11334, 0}, {11335, 0}};
    scan->modelName = modelName;
    // The matrix turns by 30 degrees about z and shifts by (100, 200, 10), with the shift in the
    // last column of each row.
    const double a = 30.0 * M_PI / 180.0;
    scan->worldMatrix = {std::cos(a), -std::sin(a), 0.0, 100.0,  //
                         std::sin(a), std::cos(a),  0.0, 200.0,  //
                         0.0,         0.0,          1.0, 10.0,   //
                         0.0,         0.0,          0.0, 1.0};

    scan->lines.resize(static_cast<std::size_t>(lines));
    for (int i = 0; i < lines; ++i) {
        QKLineRecord fields{};
        fields.syncCounter = static_cast<std::uint32_t>(i / 100);
        fields.syncCounterExt = fields.syncCounter;
        fields.timeStamp = static_cast<std::uint32_t>(std::lround(i * kLinePeriod * 1000.0));
        fields.lineCounter = i;
        fields.latitude = 50.0 + i * 1e-7;
        fields.longitude = 9.0 + i * 1e-7;
        qks::ScanLine& line = scan->lines[static_cast<std::size_t>(i)];
        line.hasRecord = true;
        line.setRecord(fields, scan->lineRecordSize);
        line.way = i * 0.01;
        // The encoder values wrap so that they stay bounded in long scans: enc2 runs from 0 to
        // 9999.75, enc3 from 0 to 49999.5.
        line.enc2 = (i % 40000) * 0.25;
        line.enc3 = (i % 100000) * 0.5;
        line.lineValue = i % 100000;
    }

    // Both factors are widened before multiplying, so a large scan does not overflow int.
    scan->points.resize(static_cast<std::size_t>(lines) * static_cast<std::size_t>(pixels));
    // The angles are the same on every line, so sine and cosine are computed once per pixel
    // instead of once per point.
    std::vector<double> ringCos(static_cast<std::size_t>(pixels)), ringSin(static_cast<std::size_t>(pixels));
    for (int p = 0; p < pixels; ++p) {
        const double t = 2.0 * M_PI * p / pixels;
        ringCos[static_cast<std::size_t>(p)] = std::cos(t);
        ringSin[static_cast<std::size_t>(p)] = std::sin(t);
    }
    for (int i = 0; i < lines; ++i) {
        // The radius swings between 4.5 and 5.5 along the scan, so neighbouring lines differ
        // slightly.
        const double r = 5.0 + 0.5 * std::sin(i * 0.01);
        for (int p = 0; p < pixels; ++p) {
            qks::ScanPoint& pt = scan->point(static_cast<std::size_t>(i), static_cast<std::size_t>(p));
            pt.x = 0.001 * p;
            pt.y = r * ringCos[static_cast<std::size_t>(p)];
            pt.z = r * ringSin[static_cast<std::size_t>(p)];
            // Keeps the low eight bits, so intensity repeats every 256 pixels: pixel 256 has 0
            // again.
            pt.intensity = static_cast<std::uint8_t>(p & 0xff);
        }
    }
    return scan;
}

void writeMotionConfig(const std::string& path, int n) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    std::fputs(
        "<?xml version=\"1.0\" ?>\n<qk>\n <sensors>\n"
        "  <sensor>\n   <sensor_id>PosXYZ</sensor_id>\n"
        "   <sensor_resolution unit=\"m\">0.001</sensor_resolution>\n   <sensor_use>1</sensor_use>\n"
        "   <sensor_sync h=\"10\" m=\"0\" s=\"0\">time</sensor_sync>\n  </sensor>\n"
        "  <sensor>\n   <sensor_id>AngleZ</sensor_id>\n"
        "   <sensor_resolution unit=\"rad\">0.0001</sensor_resolution>\n   <sensor_use>1</sensor_use>\n"
        "   <sensor_sync h=\"10\" m=\"0\" s=\"0\">time</sensor_sync>\n  </sensor>\n"
        " </sensors>\n <datas>\n  <data id=\"PosXYZ\">\n",
        f);
    // Sync values are written with three decimals in both blocks, so they read back equal.
    for (int i = 0; i < n; ++i) {
        // Sample 1234 has time 1.234 and x 12.3400, a steady 10 units per second. The sample
        // spacing of one millisecond is what lets three decimals hold the time without loss.
        const double t = i * kSamplePeriod;
        std::fprintf(f,
                     "   <s><data_sync value=\"%.3f\"/><data_x value=\"%.4f\"/><data_y value=\"%.4f\"/>"
                     "<data_z value=\"%.4f\"/></s>\n",
                     t, 10.0 * t, 0.5 * std::sin(t), 0.01 * t);
    }
    std::fputs("  </data>\n  <data id=\"AngleZ\">\n", f);
    for (int i = 0; i < n; ++i) {
        // Must be computed as in the position block, or the two sensors would no longer share
        // their sync values.
        const double t = i * kSamplePeriod;
        std::fprintf(f, "   <s><data_sync value=\"%.3f\"/><data_angle value=\"%.6f\"/></s>\n", t,
                     0.1 * std::sin(0.05 * t));
    }
    std::fputs("  </data>\n </datas>\n</qk>\n", f);
    // Buffered output may reach the disk only on closing, so a full disk can first show up here.
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

void writePpsFile(const std::string& path, int n) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    // Times start at 36000000 ms, which is 10:00:00 as in the motion configuration, and advance
    // one second per pulse. Pulse 3 reads "36003000 50.00000300 9.00000300 120.3".
    for (int i = 0; i < n; ++i)
        std::fprintf(f, "%d %.8f %.8f %.1f\r\n", 36000000 + 1000 * i, 50.0 + i * 1e-6, 9.0 + i * 1e-6,
                     120.0 + (i % 50) * 0.1);
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

// ---- results and the table ----

void setItems(benchmark::State& state, double itemsPerIteration) {
    // Google Benchmark wants the total over all iterations, whereas the "n" counter holds the
    // count for one. ReportRuns looks up "n" by that name to work out times per item.
    state.SetItemsProcessed(static_cast<std::int64_t>(itemsPerIteration * static_cast<double>(state.iterations())));
    state.counters["n"] = itemsPerIteration;
}

namespace {

// Figures count only when ok is set; a benchmark that only failed has its message in error
// instead.
struct Result {
    double seconds = 0.0;  // per iteration, best of the reported runs
    double items = 1.0;
    std::map<std::string, double> counters;
    bool ok = false;
    std::string error;
};

// Keyed by benchmark name without the iteration suffix, the same spelling the comparisons use.
std::map<std::string, Result> results;
std::vector<Comparison> comparisons;
std::vector<ExtraRow> extraRows;

std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Three significant digits, in the style of a figure.
std::string figure(double v) {
    // The magnitude picks the decimals: 123.4 gives "123", 12.34 "12.3", 1.234 "1.23" and 0.1234
    // "0.123". The choice comes before rounding, so 99.96 prints as "100.0". NaN fails each
    // comparison and falls to the last format.
    const double a = std::fabs(v);
    if (a >= 100.0) return format("%.0f", v);
    if (a >= 10.0) return format("%.1f", v);
    if (a >= 1.0) return format("%.2f", v);
    return format("%.3f", v);
}

}  // namespace

void addComparison(const Comparison& c) { comparisons.push_back(c); }
void addExtraRow(const ExtraRow& row) { extraRows.push_back(row); }

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Aggregates such as mean and median are skipped, since the table keeps the fastest single
        // run.
        if (run.run_type != Run::RT_Iteration) continue;
        // A fixed iteration count shows in the name ("/iterations:N"); the table names the benchmark without it.
        std::string name = run.benchmark_name();
        const std::size_t fixed = name.rfind("/iterations:");
        if (fixed != std::string::npos) name.erase(fixed);
        Result& r = results[name];
        // A failed repetition leaves its message but does not wipe figures from an earlier good
        // one.
        if (run.error_occurred) {
            r.error = run.error_message;
            continue;
        }
        // The accumulated time is the sum over all iterations, in seconds.
        const double perIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
        if (!r.ok || perIteration < r.seconds) {
            r.seconds = perIteration;
            // Counters are replaced together with the time, so that both describe the same run.
            r.counters.clear();
            for (const auto& [name, counter] : run.counters) r.counters[name] = counter.value;
            auto n = r.counters.find("n");
            // A missing or non-positive count becomes 1, which keeps the later division valid and
            // makes "per item" equal to "per iteration".
            r.items = n != r.counters.end() && n->second > 0 ? n->second : 1.0;
        }
        r.ok = true;
    }
    ConsoleReporter::ReportRuns(runs);
}

void printTable() {
    struct Row {
        std::string title, measured, floor, ratio, target, verdict;
    };
    std::vector<Row> rows;
    for (const Comparison& c : comparisons) {
        auto m = results.find(c.measured);
        auto f = results.find(c.floor);
        // One side present is enough for a row; the missing side is then explained in the verdict.
        if (m == results.end() && f == results.end()) continue;  // filtered out
        Row row{c.title, "-", "-", "-", c.target.empty() ? "-" : c.target, ""};
        // A named counter is returned as it was stored, without scaling or division by items; if
        // absent it yields NaN, which blocks the ratio below. Otherwise the time is converted to
        // the unit.
        auto value = [&](const Result& r, const std::string& counter) {
            if (!counter.empty()) {
                auto it = r.counters.find(counter);
                return it != r.counters.end() ? it->second : NAN;
            }
            // rfind with position 0 tests for a prefix, so "ns/line" scales by 1e9. For example,
            // 0.002 s over 1000000 lines gives 2 ns/line.
            const double scale = c.unit.rfind("ns", 0) == 0 ? 1e9 : c.unit.rfind("ms", 0) == 0 ? 1e3 : 1.0;
            return r.seconds * scale / (c.perItem ? r.items : 1.0);
        };
        const bool haveM = m != results.end() && m->second.ok;
        const bool haveF = f != results.end() && f->second.ok;
        double mv = NAN, fv = NAN;
        if (haveM) row.measured = figure(mv = value(m->second, c.counter)) + " " + c.unit;
        if (haveF) row.floor = figure(fv = value(f->second, c.floorCounter)) + " " + c.unit;
        if (haveM && haveF && fv > 0 && std::isfinite(mv) && std::isfinite(fv)) {
            const double ratio = mv / fv;
            row.ratio = format("%.2f", ratio);
            // With a limit of 0.25, a ratio of 0.30 reads "MISSED by 0.05". A limit of 0 means no
            // target, and the verdict stays blank.
            if (c.maxRatio > 0)
                row.verdict = ratio <= c.maxRatio ? "met" : "MISSED by " + format("%.2f", ratio - c.maxRatio);
        } else if (c.floor.empty() && haveM) {
            // A comparison registered without a floor is a plain figure, so the cell is blank
            // rather than a dash.
            row.floor = "";
        } else {
            // The measured side's reason comes before the floor's. A name with no result reads
            // "not run".
            std::string why = !haveM ? (m != results.end() ? m->second.error : "not run")
                                     : (f != results.end() ? f->second.error : "not run");
            row.verdict = "no figure: " + why;
        }
        rows.push_back(row);
    }
    for (const ExtraRow& e : extraRows) rows.push_back({e.title, e.measured, e.floor, e.ratio, e.target, e.verdict});

    // The starting widths are the lengths of the headings, so short cells never make a column
    // narrower than its title.
    std::size_t w[6] = {6, 8, 5, 5, 6, 6};
    for (const Row& r : rows) {
        const std::string* cells[6] = {&r.title, &r.measured, &r.floor, &r.ratio, &r.target, &r.verdict};
        for (int i = 0; i < 6; ++i) w[i] = std::max(w[i], cells[i]->size());
    }
    // Title and target are aligned left and the figures right; the last column needs no padding.
    auto line = [&](const std::string* cells[6]) {
        std::printf("%-*s  %*s  %*s  %*s  %-*s  %s\n", static_cast<int>(w[0]), cells[0]->c_str(),
                    static_cast<int>(w[1]), cells[1]->c_str(), static_cast<int>(w[2]), cells[2]->c_str(),
                    static_cast<int>(w[3]), cells[3]->c_str(), static_cast<int>(w[4]), cells[4]->c_str(),
                    cells[5]->c_str());
    };
    const std::string head[6] = {"figure", "measured", "floor", "ratio", "target", "result"};
    const std::string* headCells[6] = {&head[0], &head[1], &head[2], &head[3], &head[4], &head[5]};
    std::printf("\n== qkworld figures, each against its floor in this run (ratio = measured / floor)\n");
    line(headCells);
    for (const Row& r : rows) {
        const std::string* cells[6] = {&r.title, &r.measured, &r.floor, &r.ratio, &r.target, &r.verdict};
        line(cells);
    }
    std::fflush(stdout);
}

}  // namespace bench
