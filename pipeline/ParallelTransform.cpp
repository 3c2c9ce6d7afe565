#include "pipeline/ParallelTransform.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <new>
#include <system_error>
#include <thread>

#include "common/Errors.h"
#include "common/OrderedRanges.h"
#include "output/ByteSink.h"
#include "pipeline/ScanOpen.h"
#include "report/CorrectionRecorder.h"
#include "sensors/SensorExternBase.h"
#include "standin/ScanData.h"
#include "world/DynamicWorld.h"

namespace qkcli {

namespace {

// Points in one range of lines: its output stays small (about 3 MiB of CSV), and a
// range is long beside the one point read to start it.
constexpr std::int64_t kPointsPerRange = 1 << 15;
// Ranges done ahead of the one being written, for each thread: enough that a thread
// held up on a busy machine seldom stalls the others.
constexpr int kRangesAheadPerThread = 2;
// At least this many ranges for each thread where the scan has the lines.
constexpr int kRangesPerThread = 8;
// What the ranges in flight may hold at most, at about 128 bytes a point (the points
// read and their output), where lines are so long that a range is one line: fewer
// threads then.
constexpr std::int64_t kBytesInFlight = std::int64_t{1} << 30;
constexpr std::int64_t kBytesPerPointInFlight = 128;

// What each further thread takes of the address space besides its ranges: its stack and
// the heap the C library reserves for it (64 MiB on 64-bit glibc).
constexpr std::int64_t kHeapPerThread = std::int64_t{64} << 20;
constexpr std::int64_t kDefaultStack = std::int64_t{8} << 20;

// The threads, of threads, that an address-space limit (RLIMIT_AS) leaves room for when
// each further one takes perThread bytes, a quarter of what is free kept for the calling
// thread; threads where there is no limit.
int threadsWithinAddressSpace(int threads, std::int64_t perThread) {
    rlimit as{};
    if (threads <= 1 || ::getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return threads;
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    if (!(statm >> pages)) return threads;
    const std::int64_t inUse = pages * ::sysconf(_SC_PAGESIZE);
    const std::int64_t limit = static_cast<std::int64_t>(std::min<rlim_t>(as.rlim_cur, INT64_MAX));
    rlimit st{};
    std::int64_t stack = kDefaultStack;
    if (::getrlimit(RLIMIT_STACK, &st) == 0 && st.rlim_cur != RLIM_INFINITY)
        stack = static_cast<std::int64_t>(std::min<rlim_t>(st.rlim_cur, INT64_MAX / 4));
    const std::int64_t spare = std::max<std::int64_t>(0, limit - inUse) / 4 * 3;
    const std::int64_t further = spare / (perThread + stack + kHeapPerThread);
    return static_cast<int>(std::min<std::int64_t>(threads, 1 + further));
}

}  // namespace

void transformLine(QKSLinebyline& reader, DynamicWorld& world, const SensorExternBase* timed,
                   const LineReading& reading, int line, ScanPoint* row, int pixels, PointWriter& writer) {
    // A point's time is its own: on a last line, whose points the path evaluates all at
    // the line's stamp, they follow the period of the line before.
    const SyncDataTime* base = timed != nullptr && timed->use ? timed->timeBase() : nullptr;
    for (int p = 0; p < pixels; ++p) {
        ScanPoint& s = row[p];
        reader.ReadPoint(p, s.x, s.y, s.z, s.colour);
        s.time = timed != nullptr ? timed->currentSyncValue : std::nan("");
        if (base != nullptr) s.time = base->ownTimeOf(s.time, p);
    }
    if (reading.pointErrors) fillPointErrors(world, row, pixels);
    if (reading.accuracy != nullptr && timed != nullptr) fillPointUncertainty(*timed, *reading.accuracy, row, pixels);
    if (reading.notFinite != nullptr) reading.notFinite->check(line, row, pixels);
    writer.writeLine(line, row, pixels);
}

int availableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

int defaultThreads(PointFormat format, int cores) {
    constexpr int kWriteStreams = 4;
    return format == PointFormat::Csv ? cores : std::min(cores, kWriteStreams);
}

// One thread's reader and world.
struct ParallelScan::Reading {
    ReaderPtr own;  // null for the first, which reads with the reader given
    QKSLinebyline* reader = nullptr;
    DynamicWorld* world = nullptr;
    const SensorExternBase* timed = nullptr;
    std::vector<ScanPoint> row;
};

ParallelScan::ParallelScan(QKSLinebyline& reader, DynamicWorld& world, int threads, bool interpolate)
    : reader_(reader), world_(world), interpolate_(interpolate) {
    const int lines = reader.Lines();
    const std::int64_t pixels = std::max(1, reader.Pixel());
    threads_ = std::max(1, threads);
    // Several ranges for each thread, so that they finish about together.
    const std::int64_t share = lines / (std::int64_t{threads_} * kRangesPerThread);
    linesPerRange_ = static_cast<int>(std::max<std::int64_t>(1, std::min(share, kPointsPerRange / pixels)));
    ranges_ = lines <= 0 ? 0 : (lines - 1) / linesPerRange_ + 1;
    const std::int64_t perThread = linesPerRange_ * pixels * kBytesPerPointInFlight * (kRangesAheadPerThread + 1);
    threads_ = static_cast<int>(std::min<std::int64_t>(threads_, std::max<std::int64_t>(1, kBytesInFlight / perThread)));
    threads_ = std::min(threads_, std::max(1, ranges_));
    wanted_ = threads_;
    threads_ = threadsWithinAddressSpace(threads_, perThread);
    readings_.resize(static_cast<std::size_t>(threads_));
}

ParallelScan::~ParallelScan() = default;

ParallelScan::Reading& ParallelScan::readingOf(int worker) {
    std::unique_ptr<Reading>& slot = readings_[static_cast<std::size_t>(worker)];
    if (slot != nullptr) return *slot;
    auto reading = std::make_unique<Reading>();
    if (worker == 0) {
        reading->reader = &reader_;
        reading->world = &world_;
    } else {
        // A copy of the first world, or else installed as the first was (it was not
        // refused), but without a log: the first world has written it.
        reading->own.reset(qks::OpenSameScan(reader_));
        reading->reader = reading->own.get();
        reading->world = DynamicWorld::installLike(reading->reader, world_);
        if (reading->world == nullptr) reading->world = DynamicInstall(reading->reader, false);
        if (reading->world == nullptr) throw Failure("a second reader of the scan refused the library");
        reading->world->setInterpolation(interpolate_);
    }
    reading->timed = timedContainer(*reading->world);
    reading->row.resize(static_cast<std::size_t>(std::max(0, reader_.Pixel())));
    slot = std::move(reading);
    return *slot;
}

void ParallelScan::startAt(Reading& reading, int first) {
    reading.world->setReport(false);
    QKSLinebyline& r = *reading.reader;
    const int pixels = r.Pixel();
    // A line's point times come from its own stamp, the next line's and, for a line
    // without a following stamp, the line before: the time source follows that line.
    if (first > 0 && pixels > 0 && r.SkipTo(first - 1, false) != -1) {
        ScanPoint s;
        r.ReadPoint(pixels - 1, s.x, s.y, s.z, s.colour);
    }
}

std::uint64_t ParallelScan::transform(PointWriter& writer, const LineReading& lineReading,
                                      const std::function<void(std::uint64_t)>& progress, int& linesRead) {
    // One range's output and what its reading gathered, until it is written.
    struct Piece {
        MemorySink bytes;
        std::unique_ptr<PointWriter> writer;
        std::unique_ptr<qkworld_detail::CorrectionRecorder> figures;
        std::uint64_t points = 0;
        int lines = 0;
        bool interrupted = false;  // its writer holds part of a range given up
    };
    std::vector<Piece> pieces(static_cast<std::size_t>(threads_ * kRangesAheadPerThread));
    for (Piece& piece : pieces) piece.writer = writer.forRange(piece.bytes);
    const int lines = reader_.Lines();
    // The figures start empty, as one world's do when it starts to collect; every range
    // starts with a copy of them (what they hold of the samples is the same for all).
    if (!world_.reportCollecting()) world_.setReport(true);
    std::unique_ptr<qkworld_detail::CorrectionRecorder> figures = world_.takeReportFigures();
    const qkworld_detail::CorrectionRecorder blank = *figures;
    std::uint64_t points = 0;
    linesRead = 0;
    // One range's lines through worker's reader into the range's piece.
    const auto readRange = [&](int worker, int range) {
        Reading& reading = readingOf(worker);
        Piece& piece = pieces[static_cast<std::size_t>(range) % pieces.size()];
        if (piece.interrupted) piece.writer = writer.forRange(piece.bytes);
        piece.interrupted = false;
        piece.bytes.clear();
        piece.points = 0;
        piece.lines = 0;
        const int first = range * linesPerRange_, end = std::min(lines, first + linesPerRange_);
        startAt(reading, first);
        reading.world->putReportFigures(std::make_unique<qkworld_detail::CorrectionRecorder>(blank));
        QKSLinebyline& r = *reading.reader;
        const int pixels = r.Pixel();
        for (int line = r.SkipTo(first, false); line != -1 && line < end; line = r.Skip(1)) {
            transformLine(r, *reading.world, reading.timed, lineReading, line, reading.row.data(), pixels, *piece.writer);
            piece.points += static_cast<std::uint64_t>(pixels);
            ++piece.lines;
        }
        piece.figures = reading.world->takeReportFigures();
    };
    // A worker other than the first that cannot have its reader or its buffers (memory,
    // address space) stops and frees what it holds: the others read its ranges, to the
    // same bytes.
    const auto giveUp = [&](int worker, int range) {
        if (worker == 0) throw;
        pieces[static_cast<std::size_t>(range) % pieces.size()].interrupted = true;
        readings_[static_cast<std::size_t>(worker)].reset();
        throw WorkerUnavailable();
    };
    threadsRan_ = runOrdered(
        ranges_, threads_, static_cast<int>(pieces.size()),
        [&](int worker, int range) {
            try {
                readRange(worker, range);
            } catch (const std::bad_alloc&) {
                giveUp(worker, range);
            } catch (const std::system_error&) {
                giveUp(worker, range);
            }
        },
        [&](int range) {
            Piece& piece = pieces[static_cast<std::size_t>(range) % pieces.size()];
            writer.appendRange(*piece.writer, piece.bytes.data(), piece.bytes.size());
            if (piece.figures != nullptr) figures->append(*piece.figures);
            piece.figures.reset();
            points += piece.points;
            linesRead += piece.lines;
            if (progress) progress(static_cast<std::uint64_t>(linesRead));
        });
    world_.putReportFigures(std::move(figures));
    return points;
}

}  // namespace qkcli
