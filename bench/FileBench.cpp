// File services against plain C loops over the same bytes: the PPS reader, opening a
// scan file with the stand-in, and the encoder export.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "BenchSupport.h"
#include "encoder/EncFile.h"
#include "sync/SyncPPS.h"

namespace bench {
namespace {

// ---- PPS file ----

const std::string& ppsPath() {
    // The file is written once, on the first call, with the line count set at that time. Both PPS
    // benchmarks call this before their loops, so the writing is not timed.
    static const std::string path = [] {
        std::string p = workDir() + "/pulses.pps";
        writePpsFile(p, options().ppsLines);
        return p;
    }();
    return path;
}

// A new SyncPPS is built and destroyed in each iteration, so its allocations belong to the
// measured time, as the vector's do in fgetsStrtod.
void syncPpsRead(benchmark::State& state) {
    const std::wstring name = widen(ppsPath());
    std::size_t count = 0;
    for (auto _ : state) {
        qkworld::SyncPPS pps;
        if (!pps.Read(name)) {
            state.SkipWithError("SyncPPS::Read failed");
            break;
        }
        count = pps.pulses.size();
        benchmark::DoNotOptimize(pps.pulses.data());
    }
    // A wrong count only labels the run; its time still reaches the table.
    if (count != static_cast<std::size_t>(options().ppsLines)) state.SetLabel("pulse count differs");
    setItems(state, static_cast<double>(options().ppsLines));
}

// The same records by fgets and strtod.
void fgetsStrtod(benchmark::State& state) {
    const std::string& path = ppsPath();
    for (auto _ : state) {
        std::vector<qkworld::SyncPPSPuls> pulses;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            state.SkipWithError("cannot open the PPS file");
            break;
        }
        char buf[256];
        std::int32_t index = 0;
        // The generated lines are far shorter than the buffer, so each call returns one whole
        // record.
        while (std::fgets(buf, sizeof buf, f) != nullptr) {
            char* p = buf;
            double v[4];
            int fields = 0;
            // strtod skips leading blanks itself, and leaves end at p when it finds no number.
            // That stops the loop early on a short or blank line.
            for (; fields < 4; ++fields) {
                char* end;
                v[fields] = std::strtod(p, &end);
                if (end == p) break;
                p = end;
            }
            // Such a line is dropped before index advances, so indices stay consecutive.
            if (fields < 4) continue;
            qkworld::SyncPPSPuls r;
            r.index = index++;
            // Milliseconds become seconds: 36003000 gives 36003.
            r.time = v[0] / 1000.0;
            r.latitude = v[1];
            r.longitude = v[2];
            r.extra = v[3];
            pulses.push_back(r);
        }
        std::fclose(f);
        benchmark::DoNotOptimize(pulses.data());
    }
    setItems(state, static_cast<double>(options().ppsLines));
}

// ---- scan file ----

std::string writeScanFile() {
    // Returns an empty path when writing fails, which the scan benchmarks test before they start.
    // The scan itself is released on return, so it does not stay in the heap count.
    const Options& o = options();
    const std::string path = workDir() + "/big.qks";
    auto scan = makeScan(o.lines, o.pixels);
    std::string message;
    if (qks::WriteScanFile(path, *scan, message) != qks::QKS_OK) return "";
    return path;
}

void openLineByLine(benchmark::State& state) {
    const std::string& path = scanFilePath();
    if (path.empty()) {
        state.SkipWithError("the scan file could not be written");
        return;
    }
    const std::wstring name = widen(path);
    double peak = 0.0;
    for (auto _ : state) {
        // Must come before the open, so that the live count it starts from excludes what the
        // reader allocates.
        PeakScope scope;
        qks::qkserr_t error = qks::QKS_OK;
        QKSLinebyline* reader = OpenLineByLine(name.c_str(), 1026, &error);
        peak = std::max(peak, scope.mib());
        if (reader == nullptr) {
            state.SkipWithError("OpenLineByLine failed");
            break;
        }
        CloseLineByLine(reader);
    }
    // The items here are MiB of file, but the scan-file comparisons are registered per iteration,
    // so their table rows show the time for the whole file.
    setItems(state, static_cast<double>(fileSize(path)) / (1024.0 * 1024.0));
    state.counters["peak_MiB"] = peak;
}

void readScanFile(benchmark::State& state) {
    const std::string& path = scanFilePath();
    if (path.empty()) {
        state.SkipWithError("the scan file could not be written");
        return;
    }
    double peak = 0.0;
    for (auto _ : state) {
        // Declared ahead of data so that the storage filled by ReadScanFile counts as growth.
        PeakScope scope;
        qks::ScanData data;
        std::string message;
        const qks::qkserr_t e = qks::ReadScanFile(path, data, message);
        peak = std::max(peak, scope.mib());
        if (e != qks::QKS_OK) {
            state.SkipWithError(("ReadScanFile failed: " + message).c_str());
            break;
        }
        benchmark::DoNotOptimize(data.points.data());
    }
    setItems(state, static_cast<double>(fileSize(path)) / (1024.0 * 1024.0));
    state.counters["peak_MiB"] = peak;
}

// The file's bytes into a fresh page-aligned buffer.
void readIntoBuffer(benchmark::State& state) {
    const std::string& path = scanFilePath();
    // An empty path cannot be examined and gives size 0, so the check below covers both cases.
    const std::size_t size = fileSize(path);
    if (path.empty() || size == 0) {
        state.SkipWithError("the scan file could not be written");
        return;
    }
    const long page = sysconf(_SC_PAGESIZE);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        void* buf = nullptr;
        // A new buffer is taken in each iteration, so the cost of obtaining memory is part of the
        // floor as it is for the readers compared with it.
        if (fd < 0 || posix_memalign(&buf, static_cast<std::size_t>(page), size) != 0) {
            state.SkipWithError("cannot read the scan file");
            break;
        }
        std::size_t done = 0;
        // read may deliver less than was asked for, so the loop continues from where it stopped.
        // End of file or an error leaves done below size, which is reported after the clean-up.
        while (done < size) {
            const ssize_t got = ::read(fd, static_cast<char*>(buf) + done, size - done);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buf);
        std::free(buf);
        if (done != size) {
            state.SkipWithError("short read of the scan file");
            break;
        }
    }
    setItems(state, static_cast<double>(size) / (1024.0 * 1024.0));
    // Computed rather than measured, because posix_memalign called directly does not pass through
    // the counted operator new.
    state.counters["peak_MiB"] = static_cast<double>(size) / (1024.0 * 1024.0);  // the buffer, nothing else
}

// ---- encoder export ----

struct EncScene {
    // Shared by both encoder benchmarks: one exports through the reader, the other prints straight
    // from the scan's lines.
    std::shared_ptr<qks::ScanData> scan;
    QKSLinebyline* reader = nullptr;
    std::string output;  // what MakeEncFile writes
    std::string plainOutput;

    EncScene() {
        // The directory must exist before either benchmark opens its output in it.
        const std::string dir = workDir() + "/enc";
        std::filesystem::create_directories(dir);
        // One pixel per line is enough, since fprintfRows writes one row per line and uses no
        // points.
        scan = makeScan(options().encLines, 1, "Ostrel 4721 Profilermode enc");
        // May leave reader null, which makeEncFile tests and the destructor allows for.
        reader = qks::OpenScan(scan, widen(dir + "/scan.qks"));
        // The name is the scan's stem plus the "_bench" suffix passed in makeEncFile. The two must
        // change together, or the old file would not be removed and the size check would look in
        // the wrong place.
        output = dir + "/scan_bench.enc";
        plainOutput = dir + "/plain.enc";
    }
    ~EncScene() {
        if (reader != nullptr) CloseLineByLine(reader);
    }
};

EncScene& encScene() {
    // Built on first use, from the options in force then; both callers fetch it before their
    // loops, outside the timing.
    static EncScene s;
    return s;
}

void makeEncFile(benchmark::State& state) {
    EncScene& s = encScene();
    if (s.reader == nullptr) {
        state.SkipWithError("the stand-in rejected the synthetic scan");
        return;
    }
    for (auto _ : state) {
        // Removing the old output is preparation, so the clock is stopped for it.
        state.PauseTiming();
        std::remove(s.output.c_str());  // an existing file would be kept, not written
        state.ResumeTiming();
        MakeEncFile(s.reader, "_bench");
    }
    // The call's outcome is judged by the file it leaves: size 0, whether missing or empty, marks
    // the benchmark as failed.
    const std::uint64_t written = fileSize(s.output);
    if (written == 0) state.SkipWithError("MakeEncFile wrote nothing");
    state.counters["file_MiB"] = static_cast<double>(written) / (1024.0 * 1024.0);
    setItems(state, static_cast<double>(s.scan->lines.size()));
}

// The same rows, written by fprintf from the scan's values.
void fprintfRows(benchmark::State& state) {
    EncScene& s = encScene();
    for (auto _ : state) {
        FILE* f = std::fopen(s.plainOutput.c_str(), "w");
        if (f == nullptr) {
            state.SkipWithError("cannot write the plain encoder file");
            break;
        }
        // Numbering starts again at 1 for each file. The third line has enc3 1, enc2 0.5 and value
        // 2, so its row reads "3 1 0.5 2".
        int row = 1;
        for (const qks::ScanLine& line : s.scan->lines)
            std::fprintf(f, "%d %g %g %g\r\n", row++, line.enc3, line.enc2, static_cast<double>(line.lineValue));
        std::fclose(f);
    }
    // Both encoder benchmarks report the output size, which shows whether they wrote comparable
    // amounts.
    state.counters["file_MiB"] = static_cast<double>(fileSize(s.plainOutput)) / (1024.0 * 1024.0);
    setItems(state, static_cast<double>(s.scan->lines.size()));
}

}  // namespace

const std::string& scanFilePath() {
    // The result is kept even when it is empty, so a failed write is not tried again by the next
    // benchmark.
    static const std::string path = writeScanFile();
    return path;
}

// The names given to addComparison must match the registered ones exactly, because printTable
// finds results by name. Limits are ratios of time, hence the inverse of the speed: 0.7 of the
// floor's speed allows 1 / 0.7 = 1.43 times its time.
void registerFileBenchmarks() {
    benchmark::RegisterBenchmark("pps/fgets_strtod", fgetsStrtod)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pps/SyncPPS_Read", syncPpsRead)->Unit(benchmark::kMillisecond);
    addComparison({"SyncPPS::Read vs fgets + strtod", "pps/SyncPPS_Read", "pps/fgets_strtod", "ns/line", true,
                   1.0 / 0.7, "<= 1.43 (0.7x speed)"});

    benchmark::RegisterBenchmark("scanfile/read_into_aligned_buffer", readIntoBuffer)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("scanfile/OpenLineByLine", openLineByLine)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("scanfile/ReadScanFile", readScanFile)->Unit(benchmark::kMillisecond);
    addComparison({"scan file: OpenLineByLine + Close vs read()", "scanfile/OpenLineByLine",
                   "scanfile/read_into_aligned_buffer", "ms", false, 1.0 / 0.3, "<= 3.33 (0.3x speed)"});
    addComparison({"scan file: ReadScanFile vs read()", "scanfile/ReadScanFile", "scanfile/read_into_aligned_buffer",
                   "ms", false, 1.0 / 0.3, "<= 3.33 (0.3x speed)"});
    // Naming one counter applies it to both sides, so this divides the reader's peak by the file
    // size. No limit is set, so no verdict appears.
    addComparison({"scan file: OpenLineByLine peak heap vs file size", "scanfile/OpenLineByLine",
                   "scanfile/read_into_aligned_buffer", "MiB", false, 0.0, "", "peak_MiB"});

    benchmark::RegisterBenchmark("enc/fprintf_rows", fprintfRows)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("enc/MakeEncFile", makeEncFile)->Unit(benchmark::kMillisecond);
    addComparison({"MakeEncFile vs fprintf rows", "enc/MakeEncFile", "enc/fprintf_rows", "ns/line", true, 0.0, ""});
}

}  // namespace bench
