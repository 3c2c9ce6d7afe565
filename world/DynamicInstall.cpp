/*
 * Gives a reader at most one world: an unhandled scanner type yields null, and a reader that
 * already carries a world gets that one back, whatever flags are passed. A new world is handed to
 * the reader, then set up from the scan header and the sensor configuration. Callbacks are
 * registered last, even when ReadSensors returns false.
 */
#include <cstring>
#include <memory>
#include <string>

#include "sensors/ScannerTypes.h"
#include "world/Callbacks.h"
#include "world/DynamicWorld.h"
#include "world/Install.h"

namespace {

bool handledScannerType(const QKSLinebyline& reader) {
    long key18 = 0;
    if (reader.header != nullptr) key18 = reader.header->GetLong(18, 0);
    // A reader without a header passes null, which keeps that case distinct from a header whose
    // key 18 is 0.
    return scanner_types::installs(reader.scanInfo.typeCode, reader.header != nullptr ? &key18 : nullptr);
}

DynamicWorld* attachedWorld(const QKSLinebyline& reader) {
    for (QKBase* object : reader.objects) {
        if (object == nullptr) continue;
        const char* name = object->className();
        if (name != nullptr && std::strcmp(name, DynamicWorld::cname) == 0) return static_cast<DynamicWorld*>(object);
    }
    return nullptr;
}

std::wstring currentFileName(const QKSLinebyline& reader) {
    const wchar_t* name = reader.CurrentFileNameW();
    return name ? std::wstring(name) : std::wstring();
}

}  // namespace

DynamicWorld* DynamicInstall(QKSLinebyline* reader, bool logging) { return installWorld(reader, logging, true); }

DynamicWorld* installWorld(QKSLinebyline* reader, bool logging, bool sampleBySample) {
    if (reader == nullptr || !handledScannerType(*reader)) return nullptr;
    if (DynamicWorld* existing = attachedWorld(*reader)) return existing;

    auto created = std::make_unique<DynamicWorld>(reader, logging);
    created->openLog(currentFileName(*reader));
    reader->addObj(created.get());
    DynamicWorld* world = created.release();  // the reader owns it from here on
    world->setSampleBySample(sampleBySample);

    // Has to run before ReadSensors, because it turns on useCounterX only while sensorFileLoaded
    // is still false.
    world->InitFromQKSHeader();
    std::wstring sensorFile = world->createSensorFileName(currentFileName(*reader));
    world->ReadSensors(sensorFile, reader, 0);

    registerCallbacks(reader, world);
    return world;
}
