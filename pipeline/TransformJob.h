#pragma once
// One transform of a whole scan, as the command, the Python module and the demo run it:
// the library installed into the scan, every point of every line read on one thread or
// several, what the reader delivered checked against the scan's size, the points that
// are not finite tallied, and the points handed to a writer. What the caller makes of
// the result (exit codes, messages, exceptions, warnings) stays the caller's.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "formats/CloudOutput.h"
#include "formats/PointAttributes.h"
#include "formats/PointWriter.h"
#include "pipeline/ScanOpen.h"
#include "report/CorrectionReport.h"

class DynamicWorld;
class QKSLinebyline;

namespace qkcli {

class RunFiles;

struct TransformSettings {
    bool log = true;           // the library writes its processing log
    bool interpolate = false;  // poses interpolated between the samples, not the nearest one's
    bool report = true;        // the correction report counts the points of this pass
    bool pointErrors = false;  // each point gets the estimated error the report counted for it
    // Given: each point gets its propagated uncertainty from this statement (and its error).
    std::optional<qkworld::AccuracyStatement> accuracy;
    int threads = 1;           // more than 1: ranges of lines on that many readers at once
};

// The settings a transform into output takes: the errors and uncertainties its points
// carry or are checked by; threads 0 is the default count of output's format.
TransformSettings settingsFor(const CloudOutput& output, bool log, bool interpolate, int threads);

// What a run did.
struct TransformResult {
    std::uint64_t points = 0;  // delivered by the reader, which the job checked are the scan's
    int lines = 0;             // lines read
    int threadsWanted = 1;     // the readers the scan was to be divided over
    int threadsRan = 1;        // those that read to the end (fewer where memory ran short)
    NotFinite notFinite{0};    // the points whose x, y or z is NaN or infinite, line by line
    double seconds = 0.0;      // from before the first point to after the writer's end
    qkworld::CorrectionReport report;  // the report of the pass, with settings.report
};

// What a run tells its caller as it goes; either may be empty.
struct TransformEvents {
    std::function<void(std::uint64_t lines)> progress;  // the lines read so far
    // Once the last line is read, before what the reader delivered is checked.
    std::function<void(const TransformResult&)> read;
};

class TransformJob {
public:
    // Installs the library into the scan reader has open (scan names it in messages) and
    // sets it up as settings say; throws Failure with the reason the library refused it.
    TransformJob(ReaderPtr reader, std::string scan, const TransformSettings& settings);
    // Opens the scan file at scan first.
    TransformJob(const std::string& scan, const TransformSettings& settings);
    TransformJob(const TransformJob&) = delete;
    TransformJob& operator=(const TransformJob&) = delete;

    QKSLinebyline& reader() { return *reader_; }
    DynamicWorld& world() { return *world_; }
    int lines() const { return lines_; }
    int pixels() const { return pixels_; }
    // The points the scan holds: its lines times its points a line.
    std::uint64_t expectedPoints() const;

    // Reads every point of every line in line order into writer, between its begin and
    // its end; throws Failure when the reader delivered another number of points than the
    // scan holds (writer's end is not called then).
    TransformResult run(PointWriter& writer, const TransformEvents& events = {});

private:
    ReaderPtr reader_;  // closing it removes the world
    std::string scan_;
    TransformSettings settings_;
    DynamicWorld* world_ = nullptr;
    int lines_ = 0;
    int pixels_ = 0;
};

// The job on scan, opened once the files the library names after the file entry the
// reader starts on (its sensor configuration and, logged, its processing log) are inputs
// of files: one that is also an output of the run is refused there (UsageError).
TransformJob openCheckedJob(const std::string& scan, const TransformSettings& settings, RunFiles& files);

}  // namespace qkcli
