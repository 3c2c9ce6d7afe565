// DynamicWorld's reading of the sensor configuration: the configuration reader's
// stages run with this world's log, its copies of what they set and its hook.

#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "host/qktools.h"
#include "output/EntryFiles.h"
#include "sensors/SensorExternBase.h"
#include "sensors/config/ConfigFindings.h"
#include "sensors/config/ConfigReader.h"
#include "world/DynamicWorld.h"

namespace {

class WorldHooks : public sensors_detail::ReadHooks {
public:
    WorldHooks(DynamicWorld& world, const std::wstring& name, bool ownCalculateValues)
        : world_(world), name_(name), ownCalculateValues_(ownCalculateValues) {}
    void log(const std::string& line) override { world_.printfLog("%s", line.c_str()); }
    // Named after a file entry: read from beneath the scan's folder only.
    int open(const std::string& path) override {
        const std::string opened = world_.reader != nullptr ? world_.reader->files.opened.c_str() : "";
        return qkworld_detail::openBesideEntry(opened, path);
    }
    void loaded() override {
        world_.sensorFileLoaded = true;
        world_.fileName = name_;
    }
    void syncOffset(double offset) override { world_.syncOffset = offset; }
    void pulseTime() override { world_.useTime = true; }
    bool calculatesValues() const override { return ownCalculateValues_; }
    void calculateValues(SensorExternBase* sensor) override { world_.calculateValues(sensor); }

private:
    DynamicWorld& world_;
    const std::wstring& name_;
    const bool ownCalculateValues_;
};

}  // namespace

// DynamicWorld's calculateValues changes nothing; a subclass's may change the samples.
bool DynamicWorld::ownCalculateValues() { return typeid(*this) != typeid(DynamicWorld); }

bool DynamicWorld::ReadSensors(std::wstring& name, QKSLinebyline* syncReader, int) {
    sensorsRead = false;
    if (name.empty()) {
        sensorsRead = true;
        return true;
    }
    const std::string path = qksdll::FileName(name).c_str();
    sensors_detail::ConfigFindings& found = findings();
    WorldHooks hooks(*this, name, ownCalculateValues());
    try {
        std::unique_ptr<SensorExternBase> combined =
            sensors_detail::readConfiguration(path, syncReader, {sampleBySample_}, hooks, found);
        if (!combined) {
            // Refused before its contents were read, or with too many sensors after.
            if (found.tooManySensors) sensorFileLoaded = false;
            return false;
        }
        combined->setInterpolation(interpolation());
        sensors.push_back(combined.get());
        combined.release();
        adoptContainers();
    } catch (const std::exception& e) {
        readFailed(path, found, e.what());
        return false;
    } catch (...) {
        readFailed(path, found, "unknown exception");
        return false;
    }
    sensorsRead = true;
    return true;
}

// Called from the handlers of ReadSensors; found.stage is the last stage recorded before the
// exception.
void DynamicWorld::readFailed(const std::string& path, sensors_detail::ConfigFindings& found, const char* what) {
    printfLog("Error while reading %s file", path.c_str());
    printfLog("Reading stopped in its %s stage: %s", sensors_detail::stageName(found.stage), what);
    found.readFailed = true;
    // A failure while loading leaves the file as not opened.
    if (found.stage != sensors_detail::ReadStage::load && found.stage != sensors_detail::ReadStage::preScan)
        sensorFileLoaded = false;
}

// A null block or container is passed over silently; a kind that readBlockSamples turns down is
// only logged, and the caller gets no result.
void DynamicWorld::getSensorData(TiXmlElement* block, const std::string& kind, SensorExternBase* container) {
    if (!block || !container) return;
    if (!sensors_detail::readBlockSamples(block, kind, *container, findings()))
        printfLog("Unnown Sensor %s", kind.c_str());
}
