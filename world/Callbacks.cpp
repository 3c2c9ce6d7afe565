#include "world/Callbacks.h"

#include <cmath>

#include "sensors/SensorDataBase.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SyncDataBase.h"
#include "world/CorrectionRecorder.h"
#include "world/DynamicWorld.h"

namespace {

// Size of a line record that holds auxByte1, and of one that holds latitude and longitude.
constexpr std::int32_t kRecordSizeAux1 = 44;
constexpr std::int32_t kRecordSizePosition = 72;

// A pose value that the sample did not give.
constexpr float kPoseUnset = -1000.0f;

// The sample a container currently points at, or null.
SensorDataBase* currentSample(const SensorExternBase& sensor) {
    if (sensor.samples == nullptr || sensor.index < 0 || sensor.index >= sensor.count) return nullptr;
    return sensor.samples[sensor.index];
}

void takePoseValue(float& target, float value) {
    if (value != kPoseUnset) target = value;  // a NaN is taken as well
}

}  // namespace

void dynamicLineCallback(QKSLinebyline* reader, void* context, std::int32_t line) {
    auto* world = static_cast<DynamicWorld*>(context);
    if (world == nullptr || reader == nullptr) return;

    world->lineNumber = line;
    const QKLineRecord* record = reader->lineAccess.record;
    world->lineRecord = record;
    if (record == nullptr) return;

    if (world->recordSize < kRecordSizeAux1) {
        world->lineAux1 = 0.0;
        world->lineAux1High = 0.0;
    } else {
        world->lineAux1 = static_cast<double>(record->auxByte1) / 10000.0;
        // The upper half of the sign-extended byte: -1 for a negative byte, else 0.
        const auto extended = static_cast<std::uint32_t>(static_cast<std::int32_t>(record->auxByte1));
        const auto high = static_cast<std::int16_t>(static_cast<std::uint16_t>(extended >> 16));
        world->lineAux1High = static_cast<double>(high) / 10000.0;
    }

    world->lineAux2 = record->auxByte2;

    if (world->useCounterX) {
        world->lineCounterValue = record->lineCounter;
        world->counterX = static_cast<double>(world->lineCounterValue) / world->counterDivisor * world->counterFactor;
    }

    if (world->recordSize < kRecordSizePosition) {
        world->lineLatitude = 0.0;
        world->lineLongitude = 0.0;
    } else {
        world->lineLatitude = record->latitude;
        world->lineLongitude = record->longitude;
    }
}

bool dynamicPointCallback(QKSLinebyline* reader, const QKLineAccess* access, void* context, void*, int, double* x,
                          double* y, double* z) {
    auto* world = static_cast<DynamicWorld*>(context);
    if (world == nullptr || reader == nullptr || x == nullptr || y == nullptr || z == nullptr) return false;

    const QKModel* model = reader->model;
    if (model != nullptr) model->Point(access, *x, *y, *z);
    if (world->useCounterX) *x = world->counterX;
    reader->worldMatrix.World(*x, *y, *z);
    if (reader->IsWayModeEnabled()) {
        if (model != nullptr) *x += model->Way(access);
        world->matrix.World(*x, *y, *z);
    }
    // Without containers the call and its loop set-up are skipped.
    if (!world->sensors.empty()) world->sensorData(reader, *x, *y, *z);
    return world->lineRecord != nullptr;
}

bool dynamicRgbCallback(QKSLinebyline* reader, void* context, QKrgb* colour) {
    auto* world = static_cast<DynamicWorld*>(context);
    if (world != nullptr && colour != nullptr && !world->sensors.empty()) world->sensorRGB(reader, *colour);
    return true;
}

void DynamicWorld::sensorData(QKSLinebyline* reader, double& x, double& y, double& z) {
    std::size_t k = 0;
    for (SensorExternBase* sensor : sensors) {
        const std::size_t container = k++;
        if (sensor == nullptr) continue;
        if (recorder_ != nullptr) recorder_->note(container, *sensor, reader, x, y);
        sensor->evaluate(reader, x, y, z);
        if (!showPose) continue;

        poseRelativeSync = sensor->currentSyncValue - syncOffset;
        poseIndex = sensor->index;
        SensorDataBase* sample = currentSample(*sensor);
        if (sample == nullptr || sample->type() != 3) continue;

        const auto* pose = static_cast<const SensorDataMatrix*>(sample);
        takePoseValue(poseX, pose->poseX);
        takePoseValue(poseY, pose->poseY);
        takePoseValue(poseZ, pose->poseZ);
        takePoseValue(poseAngle, pose->poseAngle);
        pose->matrix.GetTRMatrix4x4(poseMatrix);
        poseSync = pose->syncValue;
    }
}

void DynamicWorld::sensorRGB(QKSLinebyline* reader, QKrgb& colour) {
    for (SensorExternBase* sensor : sensors) {
        // Without a sync source, or without a sync value for this point, the colour stays.
        if (sensor == nullptr || !sensor->use || sensor->syncSource == nullptr) continue;
        const double v = sensor->syncValue(reader);
        if (std::isnan(v)) continue;
        sensor->updateIndex(v);
        if (currentSample(*sensor) != nullptr) sensor->applySampleRGB(sensor->index, colour);
    }
}
