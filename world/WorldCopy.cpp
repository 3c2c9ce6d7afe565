// A world installed as a copy of another one on a second reader of the same scan, for
// a scan read by several threads: parsing the configuration again, or copying its
// samples, would cost each thread more than its share of the points.

#include <memory>

#include "sensors/SensorExternBase.h"
#include "sensors/SyncDataTime.h"
#include "sensors/config/ConfigFindings.h"
#include "world/Callbacks.h"
#include "world/DynamicWorld.h"

namespace {

// A copy of s as ReadSensors left it, before any point, holding s's samples: null when
// the time base is of a kind it does not know.
std::unique_ptr<SensorExternBase> copyContainer(const SensorExternBase& s) {
    auto c = std::make_unique<SensorExternBase>();
    c->id = s.id;
    c->unit = s.unit;
    c->unusedText1 = s.unusedText1;
    c->unusedText2 = s.unusedText2;
    c->resolution = s.resolution;
    c->unusedTexts = s.unusedTexts;
    c->use = s.use;
    c->syncType = s.syncType;
    c->syncHour = s.syncHour;
    c->syncMinute = s.syncMinute;
    c->syncSecond = s.syncSecond;
    c->syncOffset = s.syncOffset;
    if (s.syncSource != nullptr) {
        const SyncDataTime* time = s.timeBase();
        if (time == nullptr) return nullptr;
        const SyncDataTime& from = *time;
        // The start stamp and offset are what the source found on the scan when it was
        // made; the rest is per line and starts afresh.
        auto* source = new SyncDataTime(nullptr, 0, 0, 0.0, false);
        source->takeFound(from);
        c->syncSource = source;
    }
    // The samples are only read while points are: the copy reads model's own.
    c->samples = s.samples;
    c->capacity = s.capacity;
    c->count = s.count;
    c->borrowedSamples = true;
    c->prepareLike(s);
    return c;
}

}  // namespace

DynamicWorld* DynamicWorld::installLike(QKSLinebyline* reader, const DynamicWorld& model) {
    if (reader == nullptr) return nullptr;
    auto created = std::make_unique<DynamicWorld>(reader, false);
    for (const SensorExternBase* s : model.sensors) {
        std::unique_ptr<SensorExternBase> copy = s != nullptr ? copyContainer(*s) : nullptr;
        if (s != nullptr && copy == nullptr) return nullptr;
        created->sensors.push_back(copy.release());
    }
    reader->addObj(created.get());
    DynamicWorld* world = created.release();  // the reader owns it from here on

    // In DynamicInstall's order: the header before what the configuration gave.
    world->InitFromQKSHeader();
    world->fileName = model.fileName;
    world->sensorsRead = model.sensorsRead;
    world->sensorFileLoaded = model.sensorFileLoaded;
    world->syncOffset = model.syncOffset;
    world->useTime = model.useTime;
    *world->findings_ = *model.findings_;
    world->setInterpolation(model.interpolation());

    registerCallbacks(reader, world);
    return world;
}
