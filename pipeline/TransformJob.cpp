/*
 * Reads a scan with the library installed and hands its points to a writer, on one thread or
 * through ParallelScan. Constructing a job installs the world and fixes the scan's size; run then
 * begins the writer, reads the lines, checks the number of points and ends the writer. settingsFor
 * and openCheckedJob prepare a job from the output asked for.
 */
#include "pipeline/TransformJob.h"

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "common/Errors.h"
#include "common/Text.h"
#include "host/qks.h"
#include "output/FileSafety.h"
#include "pipeline/ParallelTransform.h"
#include "world/DynamicWorld.h"

namespace qkcli {

TransformJob::TransformJob(ReaderPtr reader, std::string scan, const TransformSettings& settings)
    : reader_(std::move(reader)), scan_(std::move(scan)), settings_(settings) {
    world_ = DynamicInstall(reader_.get(), settings_.log);
    if (world_ == nullptr) throw Failure(installRefusal(scan_, *reader_));
    world_->setInterpolation(settings_.interpolate);
    lines_ = reader_->Lines();
    pixels_ = reader_->Pixel();
}

TransformJob::TransformJob(const std::string& scan, const TransformSettings& settings)
    : TransformJob(openScan(scan), scan, settings) {}

std::uint64_t TransformJob::expectedPoints() const {
    // Negative sizes count as 0, and both factors are widened before they are multiplied: 50000
    // lines of 50000 pixels make 2500000000 points, more than a 32-bit int holds.
    return static_cast<std::uint64_t>(lines_ < 0 ? 0 : lines_) * static_cast<std::uint64_t>(pixels_ < 0 ? 0 : pixels_);
}

TransformResult TransformJob::run(PointWriter& writer, const TransformEvents& events) {
    TransformResult result;
    result.notFinite = NotFinite(lines_);
    LineReading reading;
    // An accuracy statement turns the point errors on even where the settings leave them off.
    reading.pointErrors = settings_.pointErrors || settings_.accuracy.has_value();
    reading.accuracy = settings_.accuracy ? &*settings_.accuracy : nullptr;
    reading.notFinite = &result.notFinite;
    QKSLinebyline& r = *reader_;
    const std::uint64_t expected = expectedPoints();

    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<ParallelScan> parallel;
    if (settings_.threads > 1) parallel = std::make_unique<ParallelScan>(r, *world_, settings_.threads, settings_.interpolate);
    writer.begin(expected);
    // The report counts the points of this pass only.
    if (settings_.report) world_->setReport(true);
    if (parallel) {
        result.points = parallel->transform(writer, reading, events.progress, result.lines);
        result.threadsWanted = parallel->threadsWanted();
        result.threadsRan = parallel->threadsRan();
    } else {
        const SensorExternBase* timed = timedContainer(*world_);
        std::vector<ScanPoint> row(static_cast<std::size_t>(pixels_ < 0 ? 0 : pixels_));
        for (int line = r.SkipTo(0, false); line != -1; line = r.Skip(1)) {
            transformLine(r, *world_, timed, reading, line, row.data(), pixels_, writer);
            // Counts the line's full width, because transformLine delivers a point for each pixel
            // whether or not it had a record.
            result.points += static_cast<std::uint64_t>(pixels_);
            ++result.lines;
            if (events.progress) events.progress(static_cast<std::uint64_t>(result.lines));
        }
    }
    // Called before the count is checked, so the listener hears of a short scan too; seconds and
    // the report are not filled in yet.
    if (events.read) events.read(result);
    // Throws ahead of writer.end(), so a scan that came out short never finishes its output.
    if (result.points != expected)
        throw Failure(scan_ + ": the reader delivered " + std::to_string(result.points) + " points of " +
                      std::to_string(expected));
    // What the writer does after the last line runs on the threads that read.
    if (parallel) writer.setThreads(result.threadsRan);
    writer.end();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (settings_.report) result.report = world_->correctionReport();
    return result;
}

TransformSettings settingsFor(const CloudOutput& output, bool log, bool interpolate, int threads) {
    TransformSettings settings;
    settings.log = log;
    settings.interpolate = interpolate;
    settings.pointErrors = output.errors();
    settings.accuracy = output.accuracy;
    // 0 or less means that no number was chosen, and the format decides.
    settings.threads = threads > 0 ? threads : defaultThreads(output.format);
    return settings;
}

// The reader is opened here rather than by the job, so that files learns the library's file names
// before the constructor installs the world.
TransformJob openCheckedJob(const std::string& scan, const TransformSettings& settings, RunFiles& files) {
    ReaderPtr reader = openScan(scan);
    // The library names its configuration and log after the scan file entry it starts on.
    if (const wchar_t* entry = reader->CurrentFileNameW()) files.filesOfTheLibrary(narrow(entry), settings.log);
    return TransformJob(std::move(reader), scan, settings);
}

}  // namespace qkcli
