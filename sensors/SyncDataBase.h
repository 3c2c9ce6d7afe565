#pragma once

class QKSLinebyline;

// Turns the reader's current point into a sync value (seconds in the sensors' time base).
class SyncDataBase {
public:
    virtual ~SyncDataBase() = default;
    virtual double value(QKSLinebyline* reader) = 0;
    virtual double getOffset() = 0;
};
