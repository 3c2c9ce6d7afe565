/*
 * Sets a world up from its scan header, answers class-name queries and frees the sensor containers
 * it owns. Header settings are stored in members that the reading steps use later. The QKWorld
 * functions at the end have no effect.
 */
#include "world/DynamicWorld.h"

#include <cstring>

#include "common/ScanFileNames.h"
#include "report/CorrectionRecorder.h"
#include "sensors/SensorExternBase.h"
#include "sensors/config/ConfigFindings.h"

const char* const DynamicWorld::cname = "DynamicWorld";

// findings_ is allocated here because findings() and configFindings() dereference it without a
// test.
DynamicWorld::DynamicWorld(QKSLinebyline* reader, bool logEnabled)
    : reader(reader), logEnabled(logEnabled), findings_(new sensors_detail::ConfigFindings) {}

DynamicWorld::~DynamicWorld() {
    for (SensorExternBase* sensor : sensors) delete sensor;
    sensors.clear();
    if (logEnabled && log.is_open()) log.close();
}

const char* DynamicWorld::getClassName() { return cname; }

const char* DynamicWorld::className() const { return cname; }

bool DynamicWorld::isKindOf(const char* name) const {
    if (name == nullptr) return false;
    if (std::strcmp(name, cname) == 0) return true;
    return std::strcmp(name, QKBase::cname) == 0;
}

void DynamicWorld::calculateValues(SensorExternBase*) {}

bool DynamicWorld::InitFromQKSHeader() {
    const QKSHeader* header = reader ? reader->header : nullptr;
    if (header == nullptr) return false;

    headerValue1 = static_cast<std::int32_t>(header->GetLong(1, 0));
    recordSize = reader->scanInfo.lineRecordSize;
    scanInfoValue = reader->scanInfo.scanInfoValue;
    if (header->GetLong(23000, 0) != 0) headerFlag23000 = true;
    headerValue23001 = static_cast<double>(header->GetLong(23001, 0));
    if (headerValue23001 != 0.0) useTime = true;
    // A missing key stores 0 over the member's default of 1, which keeps useCounterX from being
    // set below.
    counterDivisor = static_cast<double>(header->GetLong(23100, 0));
    counterFactor = header->GetDouble(23101, 0.0);
    // Both values must be nonzero and no sensor file loaded yet. Divisor 1000, factor 0.5 and a
    // line counter of 4000 then give x = 4000 / 1000 * 0.5 = 2. The flag is only ever set here, so
    // a second call does not clear it.
    if (counterDivisor != 0.0 && counterFactor != 0.0 && !sensorFileLoaded) useCounterX = true;
    return true;
}

const wchar_t* DynamicWorld::FileName() const { return fileName.c_str(); }

std::wstring DynamicWorld::createSensorFileName(std::wstring scanFileName) {
    return besideScanFile(scanFileName, L".user.qkpos");
}

QKWorld& QKWorld::operator=(const QKWorld&) { return *this; }

void QKWorld::Init(const char*, const char*) {}

void QKWorld::World(int, int, double&, double&, double&) {}
