#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sensors/SensorDataMatrix.h"
#include "sensors/SyncDataTime.h"

class QKSLinebyline;

enum SensorUnit : std::int32_t {
    unitNone = 0,
    unitMeter = 1,
    unitMillimeter = 2,
    unitCentimeter = 3,
    unitDegree = 4,
    unitRadian = 5,
    unitFlag = 6,
};

// The samples of one sensor (or the combined pose elements) with their time base.
class SensorExternBase {
public:
    SensorExternBase() = default;
    SensorExternBase(const SensorExternBase&) = delete;
    SensorExternBase& operator=(const SensorExternBase&) = delete;
    ~SensorExternBase();

    void allocate(int n);
    void clearSamples();
    void createSync(const std::string& type, QKSLinebyline* reader, int hour, int minute, double second,
                    bool pulseMode);
    void setSync(const std::string& type, QKSLinebyline* reader, int hour, int minute, double second,
                 bool pulseMode);
    void updateIndex(double v) {
        if (v == lastSyncValue) return;
        index = lookup(v);
        lastSyncValue = v;
    }
    bool evaluate(QKSLinebyline* reader, double& x, double& y, double& z) {
        if (!use || !syncSource) return true;
        const double v = syncValue(reader);
        currentSyncValue = v;
        // A point without a time keeps its place and the lookup state stays.
        if (std::isnan(v)) return true;
        updateIndex(v);
        if (index >= 0) applySample(samples[index], x, y, z);
        return true;
    }
    // syncSource->value(reader); a time source is called without the virtual call.
    double syncValue(QKSLinebyline* reader) const {
        return syncSource->isTime() ? static_cast<SyncDataTime*>(syncSource)->timeValue(reader)
                                    : syncSource->value(reader);
    }
    // sample->apply and sample->applyRGB, a pose element's without the virtual call.
    static void applySample(SensorDataBase* sample, double& x, double& y, double& z) {
        if (sample->isMatrix())
            static_cast<SensorDataMatrix*>(sample)->SensorDataMatrix::apply(x, y, z);
        else
            sample->apply(x, y, z);
    }
    static void applySampleRGB(SensorDataBase* sample, QKrgb& colour) {
        if (sample->isMatrix())
            static_cast<SensorDataMatrix*>(sample)->SensorDataMatrix::applyRGB(colour);
        else
            sample->applyRGB(colour);
    }
    int findSample(double v, int last, int first);
    // The index findSample(v, count - 1, 0) gives, -1 when empty. When the samples
    // ascend it searches outward from index instead of from the whole range.
    int lookup(double v);

    SyncDataBase* syncSource = nullptr;
    double lastSyncValue = -1.0;
    std::int32_t index = -1;
    std::int32_t unit = unitNone;
    std::string id;
    std::string unusedText1;
    std::string unusedText2;
    std::string resolution;
    std::vector<std::string> unusedTexts;
    bool use = true;
    SensorDataBase** samples = nullptr;
    std::int32_t capacity = 0;
    std::int32_t count = 0;
    std::string syncType;
    std::int32_t syncHour = 0;
    std::int32_t syncMinute = 0;
    double syncSecond = 0.0;
    double syncOffset = 0.0;
    double currentSyncValue = 0.0;

    // Whether samples[0..orderedCount) ascend by syncValue with finite values;
    // worked out again whenever count changes (clearSamples forgets it). Samples
    // are not expected to change their syncValue once the container is in use.
    bool ordered = false;
    std::int32_t orderedCount = -1;
};
