#include "world/Callbacks.h"

#include <cmath>
#include <type_traits>

#include "report/CorrectionRecorder.h"
#include "report/PointKey.h"
#include "sensors/SensorDataBase.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SensorKinds.h"
#include "sensors/SyncDataBase.h"
#include "world/DynamicWorld.h"

namespace {

// Size of a line record that holds auxByte1, and of one that holds latitude and longitude.
constexpr std::int32_t kRecordSizeAux1 = 44;
constexpr std::int32_t kRecordSizePosition = 72;


// The sample a container currently points at, or null.
SensorDataBase* currentSample(const SensorExternBase& sensor) {
    if (sensor.samples == nullptr || sensor.index < 0 || sensor.index >= sensor.count) return nullptr;
    return sensor.samples[sensor.index];
}

void takePoseValue(float& target, float value) {
    if (value != SensorDataMatrix::kPoseUnset) target = value;  // a NaN is taken as well
}

// The pose copy after a container evaluated the point (with showPose).
inline void copyPose(DynamicWorld& world, const SensorExternBase& sensor) {
    world.poseRelativeSync = sensor.currentSyncValue - world.syncOffset;
    world.poseIndex = sensor.index;
    const SensorDataMatrix* pose = sensors_detail::poseElementOf(currentSample(sensor));
    if (pose == nullptr) return;

    takePoseValue(world.poseX, pose->poseX);
    takePoseValue(world.poseY, pose->poseY);
    takePoseValue(world.poseZ, pose->poseZ);
    takePoseValue(world.poseAngle, pose->poseAngle);
    pose->matrix.GetTRMatrix4x4(world.poseMatrix);
    world.poseSync = pose->syncValue;
}

// One container's part of the point's colour.
inline void colourPoint(SensorExternBase& sensor, QKSLinebyline* reader, QKrgb& colour) {
    // Without a sync source, or without a sync value for this point, the colour stays.
    if (!sensor.use || sensor.syncSource == nullptr) return;
    const double v = sensor.syncValue(reader);
    if (std::isnan(v)) return;
    sensor.updateIndex(v);
    if (currentSample(sensor) != nullptr) sensor.applySampleRGB(sensor.index, colour);
}

// The container when the world holds exactly one: then sensorData and sensorRGB come
// down to its own evaluation, done here inline.
inline SensorExternBase* onlyContainer(const DynamicWorld& world) {
    return world.sensors.size() == 1 ? world.sensors.front() : nullptr;
}

// The colour callback's work when the point was not just evaluated by the point
// callback. This and the next two are out of line and return the callback's true,
// so that the callback reaches each of them by a jump and needs no frame of its own.
__attribute__((noinline)) bool colourAfresh(DynamicWorld& world, QKSLinebyline* reader, QKrgb& colour) {
    if (SensorExternBase* only = onlyContainer(world))
        colourPoint(*only, reader, colour);
    else
        world.sensorRGB(reader, colour);
    return true;
}
// The noted sample colours the point: a pose element whose highlight is on, or
// any other sample through its own applyRGB.
__attribute__((noinline)) bool highlightPose(SensorDataMatrix& pose, QKrgb& colour) {
    pose.SensorDataMatrix::applyRGB(colour);
    return true;
}
__attribute__((noinline)) bool colourBySample(SensorDataBase& sample, QKrgb& colour) {
    sample.applyRGB(colour);
    return true;
}

// The scanner's part of the point: the model's point, the x replacement, the
// reader's matrix and way mode. Out of line, so that the point callback's usual
// case (neither replacement nor way) keeps no more than the point across its calls.
__attribute__((noinline)) void scannerPointInFull(const DynamicWorld& world, QKSLinebyline* reader,
                                                  const QKLineAccess* access, double& x, double& y, double& z) {
    if (const QKModel* model = reader->model) model->Point(access, x, y, z);
    if (world.useCounterX) x = world.counterX;
    reader->worldMatrix.World(x, y, z);
    if (reader->IsWayModeEnabled()) {
        if (const QKModel* model = reader->model) x += model->Way(access);
        world.matrix.World(x, y, z);
    }
}

}  // namespace

void registerCallbacks(QKSLinebyline* reader, DynamicWorld* world) {
    reader->lineCallback = dynamicLineCallback;
    reader->lineContext = world;
    reader->pointCallback = dynamicPointCallback;
    reader->pointContext = world;
    reader->rgbCallback = dynamicRgbCallback;
    reader->rgbContext = world;
}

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

    if (world->useCounterX || reader->IsWayModeEnabled()) {
        scannerPointInFull(*world, reader, access, *x, *y, *z);
    } else {
        // The same steps without the two that are off.
        if (const QKModel* model = reader->model) model->Point(access, *x, *y, *z);
        reader->worldMatrix.World(*x, *y, *z);
    }
    if (SensorExternBase* only = onlyContainer(*world)) {
        // As sensorData does it for its first container; recording: the recorder is set.
        const auto evaluate = [&](auto recording) __attribute__((always_inline)) {
            const double armX = recording ? *x : 0.0, armY = recording ? *y : 0.0;
            // With a sync value the colour callback finds the lookup done for it and
            // takes the container's current sample; without one the colour stays.
            const SensorExternBase::PointSample on = only->evaluatePoint(reader, *x, *y, *z);
            if (recording) world->recorder_->noteFirst(*only, reader, armX, armY);
            world->colourSample_ = on.sample;
            world->colourPose_ = on.pose;
            world->colourReader_ = reader;
            world->colourPoint_ = qkworld_detail::pointKey(*reader);
            if (world->showPose) copyPose(*world, *only);
        };
        // Apart for a world without a recorder, which then keeps no copy of the point
        // as it reached the container across the evaluation.
        if (world->recorder_ == nullptr)
            evaluate(std::false_type());
        else
            evaluate(std::true_type());
    } else {
        world->colourReader_ = nullptr;
        // Without containers the call and its loop set-up are skipped.
        if (!world->sensors.empty()) world->sensorData(reader, *x, *y, *z);
    }
    return world->lineRecord != nullptr;
}

bool dynamicRgbCallback(QKSLinebyline* reader, void* context, QKrgb* colour) {
    auto* world = static_cast<DynamicWorld*>(context);
    if (world == nullptr || colour == nullptr) return true;
    // Right after the point callback evaluated this very point: the sync value would
    // come out the same and find the lookup done, so the sample it noted colours it.
    if (world->colourReader_ == reader && reader != nullptr) {
        world->colourReader_ = nullptr;
        if (qkworld_detail::pointKey(*reader) == world->colourPoint_) {
            SensorDataBase* sample = world->colourSample_;
            if (sample == nullptr) return true;
            if (!world->colourPose_) return colourBySample(*sample, *colour);
            auto* pose = static_cast<SensorDataMatrix*>(sample);
            // As SensorDataMatrix::applyRGB decides it.
            if (pose->show && pose->flag == 1) return highlightPose(*pose, *colour);
            return true;
        }
    }
    // Without containers the call is skipped.
    if (world->sensors.empty()) return true;
    return colourAfresh(*world, reader, *colour);
}

void DynamicWorld::sensorData(QKSLinebyline* reader, double& x, double& y, double& z) {
    std::size_t k = 0;
    for (SensorExternBase* sensor : sensors) {
        const std::size_t container = k++;
        if (sensor == nullptr) continue;
        const double armX = x, armY = y;
        sensor->evaluate(reader, x, y, z);
        if (recorder_ != nullptr) recorder_->note(container, *sensor, reader, armX, armY);
        if (showPose) copyPose(*this, *sensor);
    }
}

void DynamicWorld::sensorRGB(QKSLinebyline* reader, QKrgb& colour) {
    for (SensorExternBase* sensor : sensors)
        if (sensor != nullptr) colourPoint(*sensor, reader, colour);
}
