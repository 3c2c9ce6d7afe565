#pragma once
// The transform job's reading of a scan: one line of points as the library delivers
// it, and the whole scan read in ranges of lines on several threads, each thread with
// its own reader and world, the ranges' points written in line order.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/PointAttributes.h"
#include "formats/PointWriter.h"
#include "host/qks.h"

class DynamicWorld;
class SensorExternBase;

namespace qkcli {

// How each line is read: its points as the reader delivers them, each with the sync value
// of the timed container, and with the estimated error the world's report counted for it
// when pointErrors is set; notFinite, when given, tallies the points that are not finite.
struct LineReading {
    bool pointErrors = false;
    const qkworld::AccuracyStatement* accuracy = nullptr;  // given: each point's uncertainty
    NotFinite* notFinite = nullptr;
};

// Reads the pixels points of the reader's current line, line, into row as reading says,
// and hands them to writer. ReadPoint's result only says whether the line had a record;
// the point is delivered either way.
void transformLine(QKSLinebyline& reader, DynamicWorld& world, const SensorExternBase* timed,
                   const LineReading& reading, int line, ScanPoint* row, int pixels, PointWriter& writer);

// The machine's cores this process may run on (at least 1).
int availableCores();

// The readers a transform into format runs unless told, of cores: all of them for CSV,
// whose points cost more to format than to write; at most 4 for PLY and LAS, whose
// points are written to one file faster than they are read on four, and whose writes
// to one file stop scaling near four streams, so that more readers only contend.
int defaultThreads(PointFormat format, int cores = availableCores());

// The most readers a transform may be asked to run.
constexpr int kMaxThreads = 1024;

// A scan read by threads readers at once, the first being reader with its world, the
// others opened on the same scan in their own threads, each with a copy of that world
// (no log). Each range of lines starts its reader on the last point of the line before,
// so that every point, and the report's figures of every line, come out as when one
// reader reads the whole scan from line 0.
class ParallelScan {
public:
    ParallelScan(QKSLinebyline& reader, DynamicWorld& world, int threads, bool interpolate);
    ParallelScan(const ParallelScan&) = delete;
    ParallelScan& operator=(const ParallelScan&) = delete;
    ~ParallelScan();

    // Every line's points, read as reading says, through writer's forRange writers,
    // appended to writer in line order, with progress (when given) told the lines read so
    // far; the report's figures of all readers, put together, become world's. Returns the
    // points written; lines gets the lines read.
    std::uint64_t transform(PointWriter& writer, const LineReading& reading,
                            const std::function<void(std::uint64_t)>& progress, int& lines);
    // The threads the scan would be divided over, and those that read to the end of the
    // last transform: fewer where an address-space limit leaves no room for more, or a
    // thread, its reader or its buffers could not be had.
    int threadsWanted() const { return wanted_; }
    int threadsRan() const { return threadsRan_; }

private:
    struct Reading;
    Reading& readingOf(int worker);
    // Puts reading's reader on the line before first (on its last point), or anywhere for
    // first 0, with the report off.
    void startAt(Reading& reading, int first);

    QKSLinebyline& reader_;
    DynamicWorld& world_;
    bool interpolate_;
    int threads_;
    int wanted_;
    int threadsRan_ = 0;
    int linesPerRange_;
    int ranges_;
    std::vector<std::unique_ptr<Reading>> readings_;
};

}  // namespace qkcli
