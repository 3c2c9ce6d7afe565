#include "sensors/SyncDataTime.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "host/qks.h"
#include "sensors/ScannerTypes.h"

namespace {

// Seconds from stamp `from` to stamp `to`; the 32-bit millisecond counter may wrap.
inline double stampSeconds(std::uint32_t to, std::uint32_t from) {
    return static_cast<double>(static_cast<std::uint32_t>(to - from)) / 1000.0;
}

// Where line 0 has no record: its stamp as the first two lines with a record give it,
// going back from the first by their period per line, rounded to the millisecond;
// `rest` the milliseconds by which the rounded stamp lies after the estimate. With one
// record only, its own stamp; with none, 0. The reader is left on line 0.
std::uint32_t stampOfLineZero(QKSLinebyline* reader, double& rest) {
    rest = 0.0;
    int first = -1;
    std::uint32_t firstAt = 0;
    const int lines = reader->Lines();
    for (int line = reader->CurrentLine(); line != -1 && line < lines; line = reader->Skip(1)) {
        const QKLineRecord* record = reader->lineAccess.record;
        if (record == nullptr) continue;
        if (first < 0) {
            first = line;
            firstAt = record->timeStamp;
            continue;
        }
        const std::uint32_t step = record->timeStamp - firstAt;
        // Stamps that fall (a step past half the counter) give no period to go back by.
        const double period = step < 0x80000000u ? static_cast<double>(step) / (line - first) : 0.0;
        const double back = period * first;
        const double rounded = std::nearbyint(back);
        rest = back - rounded;
        firstAt -= static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded));
        break;
    }
    reader->SkipTo(0, false);
    return firstAt;
}

}  // namespace

SyncDataTime::SyncDataTime(QKSLinebyline* reader, int hour, int minute, double second, bool pulseMode) {
    if (!reader) return;
    int line = reader->SkipTo(0, false);
    const QKLineRecord* first = reader->lineAccess.record;
    // Line 0 is the scan's start; one that lost its record keeps its place in time.
    double rest = 0.0;
    firstStamp = first ? first->timeStamp : line == 0 ? stampOfLineZero(reader, rest) : 0u;

    if (!pulseMode) {
        long hours = 0, minutes = 0, seconds = 0;
        if (const QKSHeader* header = reader->header) {
            hours = header->GetLong(11333, 0);
            minutes = header->GetLong(11334, 0);
            seconds = header->GetLong(11335, 0);
        }
        // Whole-number parts in 64 bits, so that no header value can overflow.
        const std::int64_t whole = (static_cast<std::int64_t>(minutes) - minute) * 60 +
                                   (static_cast<std::int64_t>(hours) - hour) * 3600;
        timeOffset = static_cast<double>(whole) + (static_cast<double>(seconds) - second) + rest / 1000.0;
        return;
    }

    pulseMissing_ = true;
    std::uint32_t counter = 0;
    std::uint32_t reference = 0;
    bool haveReference = false;
    const int lines = reader->Lines();
    while (line != -1 && line < lines) {
        const QKLineRecord* record = reader->lineAccess.record;
        if (record) scanner_types::pulseCounter(reader->scannerType, *record, counter);
        if (!record) {
            // A line without a record has no counter to compare.
        } else if (!haveReference) {
            reference = counter;
            haveReference = true;
        } else if (counter != reference) {
            timeOffset = second - stampSeconds(record->timeStamp, firstStamp);
            pulseMissing_ = false;
            return;
        }
        line = reader->Skip(1);
    }
}

void SyncDataTime::enterLine(QKSLinebyline* reader, int line) {
    // The line entered before, when the reader came from the line just above.
    const bool afterPrevious = lastLine >= 0 && lastLine == line - 1 && std::isfinite(lineTime);
    const LineTimes times =
        lineTimesOf(reader, afterPrevious ? lineTime : std::numeric_limits<double>::quiet_NaN());
    lastLine = line;
    lineTime = times.lineTime;
    pixelTime = times.pixelTime;
    ownPixelTime_ = times.ownPixelTime;
    ownTimes_ = times.ownTimes;
}

SyncDataTime::LineTimes SyncDataTime::lineTimesOf(QKSLinebyline* reader, double previousTime) const {
    const QKLineRecord* record = reader->lineAccess.record;
    if (!record) return {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, true};
    const double time = stampSeconds(record->timeStamp, firstStamp);
    const QKLineRecord* next = reader->nextLineAccess.record;
    const int pixels = reader->Pixel();
    if (next && pixels > 0) {
        const double pixelTime = (stampSeconds(next->timeStamp, firstStamp) - time) / pixels;
        return {time, pixelTime, pixelTime, true};
    }
    if (pixels <= 0) return {time, 0.0, 0.0, true};
    if (std::isnan(previousTime)) return {time, 0.0, 0.0, false};
    const double ownPixelTime = (time - previousTime) / pixels;
    return {time, previousPeriod_ ? ownPixelTime : 0.0, ownPixelTime, true};
}
