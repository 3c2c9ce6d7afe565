#pragma once
// The sensor configuration reader: from the file beside a scan to one combined
// container of pose elements, in named stages, noting what it met on the way.

#include <memory>
#include <string>

#include "sensors/config/ConfigFindings.h"

class QKSLinebyline;
class SensorExternBase;
class TiXmlElement;

namespace sensors_detail {

// Deeper than any sensor configuration needs; TinyXML recurses once per level.
constexpr int kMaxNesting = 64;
// Far more attributes than any element of a sensor configuration has; TinyXML's
// duplicate search makes an element's attributes cost the square of their number.
constexpr int kMaxAttributes = 64;
// Far more sensors than any configuration has that merge samples of their own (a
// sensor of the kind and unit of the one before merges nothing new): each such
// merge goes over every element.
constexpr int kMaxMergingSensors = 64;

struct ReadOptions {
    // A plain configuration is read sample by sample without the whole document in
    // memory; off, every configuration is read as one document (for tests that
    // compare the two).
    bool sampleBySample = true;
};

// What the caller does at the reader's steps: the world logs and keeps its copies.
class ReadHooks {
public:
    virtual ~ReadHooks() = default;
    // One line of the processing log.
    virtual void log(const std::string& line) = 0;
    // Opens the configuration for reading (a descriptor, -1 with errno), without waiting
    // on a FIFO; by default as its name reads.
    virtual int open(const std::string& path);
    // The file was loaded and passed the pre-scan; reading its contents begins.
    virtual void loaded() = 0;
    // The combined container's time base was set, with this offset.
    virtual void syncOffset(double offset) = 0;
    // An enabled pulse window switched the combined container to pulse timing.
    virtual void pulseTime() = 0;
    // Whether calculateValues may change a sensor's samples (then each sensor gets
    // copies of its own); else it is not called.
    virtual bool calculatesValues() const = 0;
    // Once per sensor in use, its samples loaded, before they are combined.
    virtual void calculateValues(SensorExternBase* sensor) = 0;
};

// Reads the configuration at path, its sensors synchronised to syncReader (which
// the time sync sources move), into the combined container; null when the file is
// refused (found says why: cannotRead, tooDeep or tooManyAttributes before its
// contents are read, tooManySensors after). found starts afresh and keeps found.stage at the stage
// running, so that a caller catching an exception knows where it came from.
std::unique_ptr<SensorExternBase> readConfiguration(const std::string& path, QKSLinebyline* syncReader,
                                                    const ReadOptions& options, ReadHooks& hooks,
                                                    ConfigFindings& found);

// Creates one sample of kind per child element of block, read with the container's
// unit, and appends it while the container has room; counts samples without a
// sync value into found. False, creating nothing, for a kind of no sensor.
bool readBlockSamples(const TiXmlElement* block, const std::string& kind, SensorExternBase& container,
                      ConfigFindings& found);

}  // namespace sensors_detail
