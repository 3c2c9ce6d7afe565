#pragma once

class QKSLinebyline;

// Turns the reader's current point into a sync value (seconds in the sensors' time base).
class SyncDataBase {
public:
    virtual ~SyncDataBase() = default;
    virtual double value(QKSLinebyline* reader) = 0;
    virtual double getOffset() = 0;

    // True only for a SyncDataTime, so that the per-point path can call it directly.
    bool isTime() const { return timeKind_; }

protected:
    bool timeKind_ = false;
};
