#pragma once
// transform's reading of a scan: one line of points as the library delivers it, and
// the whole scan read in ranges of lines on several threads, each thread with its own
// reader and world, the ranges' points written in line order.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/PointWriter.h"
#include "host/qks.h"

class DynamicWorld;
class SensorExternBase;

namespace qkcli {

// Reads the pixels points of the reader's current line into row, each with the sync
// value of timed (NaN without one). ReadPoint's result only says whether the line had
// a record; the point is delivered either way.
void readLinePoints(QKSLinebyline& reader, const SensorExternBase* timed, ScanPoint* row, int pixels);

// The machine's cores this process may run on (at least 1).
int availableCores();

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

    // Every line's points through writer's forRange writers, appended to writer in line
    // order, with progress told the lines read so far; the report's figures of all readers, put
    // together, become world's. Returns the points written; lines gets the lines read.
    std::uint64_t transform(PointWriter& writer, const std::function<void(std::uint64_t)>& progress, int& lines);
    // Each point gets the estimated error its reader's report counted for it.
    void setPointErrors(bool on) { errors_ = on; }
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
    bool errors_ = false;
    int threads_;
    int wanted_;
    int threadsRan_ = 0;
    int linesPerRange_;
    int ranges_;
    std::vector<std::unique_ptr<Reading>> readings_;
};

}  // namespace qkcli
