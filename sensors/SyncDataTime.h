#pragma once

#include <cstdint>

#include "host/qks.h"
#include "sensors/SyncDataBase.h"

// Sync value from the line time stamps: the time since line 0, interpolated
// across the points of a line, plus timeOffset. The offset comes from the scan's
// start time of day (time-of-day mode) or from the first line at which the
// pulse counter changes, which gets the sync value second (pulse mode).
class SyncDataTime final : public SyncDataBase {
public:
    // Moves the reader to line 0, and in pulse mode on to the line where the
    // counter first changes (or past the end).
    SyncDataTime(QKSLinebyline* reader, int hour, int minute, double second, bool pulseMode);

    // NaN when the current line has no record.
    double value(QKSLinebyline* reader) override { return timeValue(reader); }
    // value without the virtual call, inline; the line part is worked out once per line.
    double timeValue(QKSLinebyline* reader) {
        followLine(reader);
        return pixelValue(reader->CurrentPixel());
    }
    // Brings the line values to the reader's current line, once per line.
    void followLine(QKSLinebyline* reader) {
        const int line = reader->CurrentLine();
        // Off the scan (line -1) nothing is kept: the line values are made again.
        if (line != lastLine || line < 0) enterLine(reader, line);
    }
    // The sync value of a point of the line last entered.
    double pixelValue(int pixel) const { return pixelValueOf(pixel, pixelTime, lineTime, timeOffset); }
    static double pixelValueOf(int pixel, double pixelTime, double lineTime, double offset) {
        return pixel * pixelTime + lineTime + offset;
    }
    double getOffset() override { return timeOffset; }

    // The times of one line's points: the point path evaluates pixel p at
    // p * pixelTime + lineTime + the offset; the point's own time is
    // p * ownPixelTime + lineTime + the offset. The two differ on a line without a
    // following stamp, whose points all get the line's time unless the period of the
    // line before is used: their own times follow that period. ownTimes is false where
    // there is neither (no line before it): the points' own times are unknown.
    // lineTime NaN without a record.
    struct LineTimes {
        double lineTime;
        double pixelTime;
        double ownPixelTime;
        bool ownTimes;
    };
    // The times of the reader's current line as entering it gives them, without entering
    // it: previousTime is the lineTime of the line just before it when the source entered
    // that line last, else NaN.
    LineTimes lineTimesOf(QKSLinebyline* reader, double previousTime) const;
    // The times of the line last entered.
    LineTimes enteredLine() const { return {lineTime, pixelTime, ownPixelTime_, ownTimes_}; }
    // The own time of pixel of the line last entered (see LineTimes), which the point
    // path evaluated at evaluated: that itself wherever the two agree.
    double ownTimeOf(double evaluated, int pixel) const {
        return ownPixelTime_ == pixelTime ? evaluated : pixelValueOf(pixel, ownPixelTime_, lineTime, timeOffset);
    }

    // With on, a line without a following stamp takes the period of the line read
    // before it for its points, instead of giving them all the line's own time.
    void usePreviousPeriod(bool on) {
        previousPeriod_ = on;
        lastLine = -1;
    }
    // True when made in pulse mode and no line's pulse counter changed (or the scanner
    // type has none): the offset is then 0, line 0 at sync 0, and no pulse placed it.
    bool pulseMissing() const { return pulseMissing_; }
    // What construction found on the scan, for a copy that reads it again elsewhere.
    void takeFound(const SyncDataTime& from) {
        firstStamp = from.firstStamp;
        timeOffset = from.timeOffset;
        pulseMissing_ = from.pulseMissing_;
    }

    std::int32_t lastLine = -1;
    double lineTime = -1.0;
    std::uint32_t firstStamp = 0xFFFFFFFFu;
    double pixelTime = -1.0;
    double timeOffset = 0.0;

private:
    void enterLine(QKSLinebyline* reader, int line);

    bool previousPeriod_ = false;
    double ownPixelTime_ = -1.0;
    bool ownTimes_ = true;
    bool pulseMissing_ = false;
};
