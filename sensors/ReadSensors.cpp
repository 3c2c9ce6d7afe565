// Reading the sensor configuration beside a scan into one combined container.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <typeinfo>
#include <utility>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "host/qks.h"
#include "host/qktools.h"
#include "sensors/PlainXml.h"
#include "sensors/ReadPath.h"
#include "sensors/SampleXml.h"
#include "sensors/SensorAngleAbs.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SensorFlag.h"
#include "sensors/SensorPosXYZ.h"
#include "sensors/XmlNesting.h"
#include "world/ConfigFindings.h"
#include "world/DynamicWorld.h"

namespace {

// Deeper than any sensor configuration needs; TinyXML recurses once per level.
constexpr int kMaxNesting = 64;
// Far more attributes than any element of a sensor configuration has; TinyXML's
// duplicate search makes an element's attributes cost the square of their number.
constexpr int kMaxAttributes = 64;
// Zero bytes after the text: TinyXML may step a few bytes past a multi-byte lead.
constexpr std::size_t kPadding = 8;

enum class Load { ok, cannotRead, tooDeep, tooManyAttributes };

// Asks for huge pages on a large fresh buffer about to be filled: faulting in a large
// file's text 4 KiB at a time costs more than reading it. Only a hint.
void adviseHugePages(char* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Reads the file as TinyXML's LoadFile would (line ends made "\n"), into a
// zero-padded buffer, and refuses text nested deeper than kMaxNesting or with an
// element of more than kMaxAttributes attributes.
Load loadText(const char* path, std::unique_ptr<char[]>& text, std::size_t& length) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; only regular files are read.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Load::cannotRead;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return Load::cannotRead;
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    // Not zero-filled first: the bytes read and the padding after them are all it holds.
    text.reset(new char[size + kPadding]);
    adviseHugePages(text.get(), size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, text.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Load::cannotRead;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }

    // CR LF and lone CR become LF, from the first CR on.
    char* const t = text.get();
    const char* cr = static_cast<const char*>(std::memchr(t, '\r', got));
    std::size_t out = cr ? static_cast<std::size_t>(cr - t) : got;
    for (std::size_t in = out; in < got; ++in) {
        const char c = t[in];
        if (c == '\r') {
            t[out++] = '\n';
            if (in + 1 < got && t[in + 1] == '\n') ++in;
        } else {
            t[out++] = c;
        }
    }
    std::memset(t + out, 0, size + kPadding - out);
    length = out;
    switch (sensors_detail::xmlShapeWithin(t, out, kMaxNesting, kMaxAttributes)) {
        case sensors_detail::XmlShape::tooDeep: return Load::tooDeep;
        case sensors_detail::XmlShape::tooManyAttributes: return Load::tooManyAttributes;
        case sensors_detail::XmlShape::within: break;
    }
    return Load::ok;
}

inline const TiXmlElement* child(const TiXmlNode* parent, const char* name) {
    return parent ? parent->FirstChildElement(name) : nullptr;
}

// The underscore form of a name first, the colon form only when it is absent.
inline const TiXmlElement* child(const TiXmlNode* parent, const char* underscore, const char* colon) {
    const TiXmlElement* e = child(parent, underscore);
    return e ? e : child(parent, colon);
}

inline const char* textOf(const TiXmlElement* e) {
    const char* t = e ? e->GetText() : nullptr;
    return t ? t : "";
}

int unitCode(const char* word) {
    if (!word) return unitNone;
    struct Word {
        const char* text;
        int code;
    };
    static const Word words[] = {
        {"m", unitMeter},        {"M", unitMeter},        {"meter", unitMeter},
        {"mm", unitMillimeter},  {"MM", unitMillimeter},  {"milimeter", unitMillimeter},
        {"cm", unitCentimeter},  {"CM", unitCentimeter},  {"centimeter", unitCentimeter},
        {"deg", unitDegree},     {"DEG", unitDegree},     {"decree", unitDegree},
        {"rad", unitRadian},     {"RAD", unitRadian},     {"Rad", unitRadian},
        {"f", unitFlag},         {"F", unitFlag},         {"flag", unitFlag},
    };
    for (const Word& w : words)
        if (std::strcmp(word, w.text) == 0) return w.code;
    return unitNone;
}

// The sensor kinds, numbered; -1 for any other text.
constexpr int kKinds = 3;
inline const char* kindName(int kind) {
    static const char* const names[kKinds] = {"AngleZ", "PosXYZ", "Flag"};
    return names[kind];
}

int kindIndex(const char* id) {
    for (int k = 0; k < kKinds; ++k)
        if (std::strcmp(id, kindName(k)) == 0) return k;
    return -1;
}

inline bool isSensorKind(const char* id) { return kindIndex(id) >= 0; }

// The last data block of each kind, in one pass over the children of datas: where
// several blocks carry one id, the last one's samples are used.
void lastBlocks(const TiXmlElement* datas, const TiXmlElement* (&out)[kKinds]) {
    for (const TiXmlElement*& block : out) block = nullptr;
    for (const TiXmlElement* block = datas ? datas->FirstChildElement() : nullptr; block;
         block = block->NextSiblingElement()) {
        const char* blockId = block->Attribute("id");
        const int kind = blockId ? kindIndex(blockId) : -1;
        if (kind >= 0) out[kind] = block;
    }
}

// The values of the samples of one data block, read from the text before any
// sample is made; samples[i] without a sync child has synced[i] false.
struct BlockValues {
    int count = 0;
    std::int64_t withoutSync = 0;
    std::vector<double> values;  // the kind's kValues per sample
    std::vector<bool> synced;
    // Samples with values whose text reads as no number: (sample, how many values).
    std::vector<std::pair<int, int>> notNumbers;
};

// Reads the values of one sample element of kind Sample into block.
template <class Sample>
void keepValues(const TiXmlElement& element, BlockValues& block) {
    static const Sample fresh;
    double v[Sample::kValues];
    fresh.stored(v);
    int notNumbers = 0;
    const bool synced = Sample::values(&element, v, notNumbers);
    block.values.insert(block.values.end(), v, v + Sample::kValues);
    block.synced.push_back(synced);
    // v[0] is the sync value: a sync child without a readable value leaves it unset too.
    if (!synced || v[0] == -1.0) ++block.withoutSync;
    if (notNumbers > 0) block.notNumbers.push_back({block.count, notNumbers});
    ++block.count;
}

// Reads a sample of kind Sample from its element with the sensor's unit, as its read
// does, counting the values that read as no number; false without a sync child.
template <class Sample>
bool readCounting(Sample& sample, const TiXmlElement* element, int unit, int& notNumbers) {
    double v[Sample::kValues];
    sample.stored(v);
    if (!Sample::values(element, v, notNumbers)) return false;
    sample.take(v, unit);
    return true;
}

// Reads the samples of a plain configuration without the whole document: TinyXML
// parses the text with the blocks' content left out into document, then each
// sample element of a block on its own. values[k] gets the samples of lastBlock[k].
// False, with nothing decided, for anything that is to be read as a whole.
bool readPlain(const char* text, std::size_t length, TiXmlDocument& document,
               const TiXmlElement* (&lastBlock)[kKinds], BlockValues (&values)[kKinds]) {
    sensors_detail::PlainLayout layout;
    if (!sensors_detail::plainLayout(text, length, layout)) return false;
    document.Parse(layout.rest.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (document.Error()) return false;
    std::string().swap(layout.rest);

    // The tree is the one the layout describes.
    const TiXmlElement* root = document.FirstChildElement();
    if (!root || root->NextSiblingElement() || layout.root != root->Value()) return false;
    const TiXmlElement* datas = root->FirstChildElement("datas");
    if ((datas != nullptr) != layout.hasDatas) return false;
    std::vector<const TiXmlElement*> blocks;
    for (const TiXmlElement* b = datas ? datas->FirstChildElement() : nullptr; b; b = b->NextSiblingElement())
        blocks.push_back(b);
    if (blocks.size() != layout.blocks.size()) return false;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i]->FirstChild() || layout.blocks[i].name != blocks[i]->Value()) return false;
    lastBlocks(datas, lastBlock);

    for (std::size_t i = 0; i < blocks.size(); ++i) {
        int kind = -1;
        for (int k = 0; k < kKinds; ++k)
            if (lastBlock[k] == blocks[i]) kind = k;
        BlockValues* out = kind >= 0 ? &values[kind] : nullptr;
        const sensors_detail::PlainLayout::Block& block = layout.blocks[i];
        std::size_t p = block.begin;
        for (;;) {
            while (p < block.end && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n')) ++p;
            if (p == block.end) break;
            if (text[p] != '<') return false;
            TiXmlElement sample("");
            const char* next = sample.Parse(text + p, nullptr, TIXML_ENCODING_UTF8);
            if (!next || next > text + block.end) return false;
            p = static_cast<std::size_t>(next - text);
            if (!out) continue;
            if (out->count == INT32_MAX) return false;
            if (kind == 0)
                keepValues<SensorAngleAbs>(sample, *out);
            else if (kind == 1)
                keepValues<SensorPosXYZ>(sample, *out);
            else
                keepValues<SensorFlag>(sample, *out);
        }
    }
    return true;
}

// Calls fn(i, sample) for the first limit samples of block, made with unit.
template <class Sample, class Fn>
void eachSample(const BlockValues& block, int unit, int limit, Fn&& fn) {
    for (int i = 0; i < limit; ++i) {
        Sample sample;
        if (block.synced[static_cast<std::size_t>(i)]) {
            double v[Sample::kValues];
            const double* from = block.values.data() + static_cast<std::size_t>(i) * Sample::kValues;
            for (int k = 0; k < Sample::kValues; ++k) v[k] = from[k];
            sample.take(v, unit);
        }
        fn(i, static_cast<const SensorDataBase&>(sample));
    }
}

// A copy of a sample read by getSensorData.
SensorDataBase* copySample(const SensorDataBase& sample) {
    if (auto* a = dynamic_cast<const SensorAngleAbs*>(&sample)) return new SensorAngleAbs(*a);
    if (auto* p = dynamic_cast<const SensorPosXYZ*>(&sample)) return new SensorPosXYZ(*p);
    return new SensorFlag(dynamic_cast<const SensorFlag&>(sample));
}

// Notes the samples of a later sensor that the combined container did not take.
void noteDropped(qkworld_detail::ConfigFindings& found, const char* id, std::int64_t mismatched,
                 std::int64_t beyond, int elements) {
    if (mismatched == 0 && beyond == 0) return;
    found.mismatched += mismatched;
    found.beyond += beyond;
    std::string text = id;
    if (mismatched > 0) text += ": " + std::to_string(mismatched) + " at another sync value than their element";
    if (beyond > 0)
        text += std::string(mismatched > 0 ? "," : ":") + " " + std::to_string(beyond) + " beyond the " +
                std::to_string(elements) + " elements of the first sensor in use";
    found.droppedDetails.push_back(text);
}

int countElements(const TiXmlElement* block) {
    int n = 0;
    for (const TiXmlElement* e = block->FirstChildElement(); e; e = e->NextSiblingElement()) ++n;
    return n;
}

}  // namespace

namespace sensors_detail {
namespace {
bool plainOn = true;
// Counted by worlds that may read their configurations on several threads at once.
std::atomic<std::uint64_t> plainCount{0};
}  // namespace
void setPlainReading(bool on) { plainOn = on; }
bool plainReading() { return plainOn; }
std::uint64_t plainReads() { return plainCount; }
void notePlainRead() { ++plainCount; }
}  // namespace sensors_detail

bool DynamicWorld::ReadSensors(std::wstring& name, QKSLinebyline* syncReader, int) {
    sensorsRead = false;
    if (name.empty()) {
        sensorsRead = true;
        return true;
    }
    const std::string path = qksdll::FileName(name).c_str();
    const char* shown = path.c_str();
    qkworld_detail::ConfigFindings& found = findings();

    std::unique_ptr<char[]> text;
    std::size_t length = 0;
    try {
        found.restart(path);
        switch (loadText(shown, text, length)) {
            case Load::cannotRead:
                printfLog("Can'r read File %s", shown);
                found.cannotRead = true;
                return false;
            case Load::tooDeep:
                printfLog("XML nesting too deep in %s", shown);
                found.tooDeep = true;
                return false;
            case Load::tooManyAttributes:
                printfLog("XML element with too many attributes in %s", shown);
                found.tooManyAttributes = true;
                return false;
            case Load::ok:
                break;
        }
    } catch (...) {
        printfLog("Error while reading %s file", shown);
        found.readFailed = true;
        return false;
    }

    sensorFileLoaded = true;
    fileName = name;
    try {
        printfLog("Read xml File %s", shown);
        // A plain configuration is read sample by sample; anything else, and anything
        // that plain reading cannot settle, as one document.
        std::unique_ptr<TiXmlDocument> document(new TiXmlDocument);
        const TiXmlElement* lastBlock[kKinds];
        BlockValues plainValues[kKinds];
        bool plain = false;
        if (sensors_detail::plainReading()) {
            try {
                plain = readPlain(text.get(), length, *document, lastBlock, plainValues);
            } catch (...) {
                plain = false;
            }
            if (!plain) {
                document.reset(new TiXmlDocument);
                for (BlockValues& v : plainValues) v = BlockValues();
            }
        }
        if (!plain) {
            document->Parse(text.get(), nullptr, TIXML_ENCODING_UNKNOWN);
            if (document->Error()) {
                printfLog("XML error in %s: %s at line %d, column %d", shown, document->ErrorDesc(),
                          document->ErrorRow(), document->ErrorCol());
                found.xmlError = true;
                found.xmlErrorText = std::string(document->ErrorDesc()) + " at line " +
                                     std::to_string(document->ErrorRow()) + ", column " +
                                     std::to_string(document->ErrorCol());
            }
        }
        text.reset();
        // Growing left up to half of each store unused; the text is gone, so a copy costs little.
        for (BlockValues& v : plainValues) {
            v.values.shrink_to_fit();
            v.synced.shrink_to_fit();
        }

        const TiXmlNode* root = document->FirstChildElement("qk");
        if (!root) root = document->FirstChildElement();
        const TiXmlElement* sensorList = child(root, "sensors");
        const TiXmlElement* datas = child(root, "datas");
        if (!plain) lastBlocks(datas, lastBlock);

        std::unique_ptr<SensorExternBase> combined(new SensorExternBase);
        bool firstInUse = true;
        const bool ownCalculateValues = typeid(*this) != typeid(DynamicWorld);

        // The samples of the last data block of a kind, made with a sensor's unit: read
        // from the document once for each kind and unit, or made from the values read.
        std::map<std::pair<int, int>, std::unique_ptr<SensorExternBase>> readBlocks;
        std::set<std::pair<int, int>> counted;
        auto countSamples = [&](int kind, int unit) -> int {
            const TiXmlElement* block = lastBlock[kind];
            if (!block) return 0;
            if (plain) {
                if (counted.insert({kind, unit}).second) {
                    found.withoutSync += plainValues[kind].withoutSync;
                    for (const std::pair<int, int>& n : plainValues[kind].notNumbers)
                        found.noteNotNumbers(kindName(kind), n.first, n.second);
                }
                return plainValues[kind].count;
            }
            std::unique_ptr<SensorExternBase>& slot = readBlocks[{kind, unit}];
            if (!slot) {
                slot.reset(new SensorExternBase);
                slot->id = kindName(kind);
                slot->unit = unit;
                slot->allocate(countElements(block));
                getSensorData(const_cast<TiXmlElement*>(block), slot->id, slot.get());
            }
            return slot->count;
        };
        // Calls fn(i, sample) for the first limit samples (countSamples first).
        auto eachOfBlock = [&](int kind, int unit, int limit, auto&& fn) {
            if (plain) {
                const BlockValues& values = plainValues[kind];
                if (kind == 0)
                    eachSample<SensorAngleAbs>(values, unit, limit, fn);
                else if (kind == 1)
                    eachSample<SensorPosXYZ>(values, unit, limit, fn);
                else
                    eachSample<SensorFlag>(values, unit, limit, fn);
                return;
            }
            const auto slot = readBlocks.find({kind, unit});
            if (slot == readBlocks.end()) return;
            for (int i = 0; i < limit; ++i) fn(i, static_cast<const SensorDataBase&>(*slot->second->samples[i]));
        };

        for (const TiXmlElement* s = child(sensorList, "sensor"); s; s = s->NextSiblingElement("sensor")) {
            const char* id = textOf(child(s, "sensor_id", "sensor:id"));
            if (!isSensorKind(id)) continue;

            std::unique_ptr<SensorExternBase> sensor(new SensorExternBase);
            sensor->id = id;
            if (const TiXmlElement* res = child(s, "sensor_resolution", "sensor:resolution")) {
                sensor->resolution = textOf(res);
                sensor->unit = unitCode(res->Attribute("unit"));
            }
            if (const TiXmlElement* use = child(s, "sensor_use", "sensor:use"))
                sensor->use = sensors_detail::textNumber(textOf(use)) != 0;
            printfLog("Sensor %s found => use = %s", id, sensor->use ? "true" : "false");
            if (!sensor->use) continue;

            if (const TiXmlElement* sync = child(s, "sensor_sync", "sensor:sync")) {
                int h = 0, m = 0;
                double sec = 0.0;
                sensors_detail::queryInt(sync, "h", h);
                sensors_detail::queryInt(sync, "m", m);
                sync->QueryDoubleAttribute("s", &sec);
                sensor->setSync(textOf(sync), syncReader, h, m, sec, false);
            } else {
                printfLog("No sync info for sensor %s", id);
            }

            const int kind = kindIndex(id);
            const int unit = sensor->unit;
            int sampleCount = countSamples(kind, unit);
            // This world's calculateValues changes nothing, so the samples read go straight
            // into the combined container; a subclass's may change them, so each sensor
            // then gets copies of its own first.
            if (ownCalculateValues) {
                sensor->allocate(sampleCount);
                eachOfBlock(kind, unit, sampleCount, [&](int, const SensorDataBase& sample) {
                    sensor->samples[sensor->count++] = copySample(sample);
                });
                calculateValues(sensor.get());
                sampleCount = sensor->count;
            }
            auto eachOfSensor = [&](int limit, auto&& fn) {
                if (!ownCalculateValues) return eachOfBlock(kind, unit, limit, fn);
                for (int i = 0; i < limit; ++i) fn(i, static_cast<const SensorDataBase&>(*sensor->samples[i]));
            };
            if (sampleCount == 0) found.withoutSamples.push_back(id);

            if (firstInUse) {
                firstInUse = false;
                combined->allocate(sampleCount);
                combined->setSync(sensor->syncType, syncReader, sensor->syncHour, sensor->syncMinute,
                                  sensor->syncSecond, false);
                syncOffset = combined->syncOffset;
                eachOfSensor(sampleCount, [&](int, const SensorDataBase& sample) {
                    std::unique_ptr<SensorDataMatrix> element(new SensorDataMatrix);
                    element->merge(&sample, unit);
                    combined->samples[combined->count++] = element.release();
                });
            } else {
                const int n = sampleCount < combined->count ? sampleCount : combined->count;
                std::int64_t mismatched = 0;
                eachOfSensor(n, [&](int i, const SensorDataBase& sample) {
                    if (!static_cast<SensorDataMatrix*>(combined->samples[i])->merge(&sample, unit)) ++mismatched;
                });
                noteDropped(found, id, mismatched, sampleCount - n, combined->count);
            }
        }
        if (plain) sensors_detail::notePlainRead();

        const TiXmlElement* pulse = child(sensorList, "sensorSync");
        const TiXmlElement* pulseId = child(pulse, "sensor:id");
        const TiXmlElement* pulseUse = child(pulse, "sensor:use");
        const TiXmlElement* start = child(pulse, "sensor:start");
        const TiXmlElement* stop = child(pulse, "sensor:stop");
        if (pulseId && std::strcmp(textOf(pulseId), "PPS") == 0 &&
            (!pulseUse || sensors_detail::textNumber(textOf(pulseUse)) != 0) && start && stop) {
            const double from = std::atof(textOf(start));
            const double to = std::atof(textOf(stop));
            const TiXmlElement* showElement = child(pulse, "sensor:show");
            const bool show = showElement && sensors_detail::textNumber(textOf(showElement)) != 0;
            const TiXmlElement* useTimeElement = child(pulse, "sensor:useTime");
            const bool pulseTime = !useTimeElement || sensors_detail::textNumber(textOf(useTimeElement)) != 0;
            if (pulseTime) {
                useTime = true;
                combined->setSync("time", syncReader, 0, 0, from, true);
                syncOffset = combined->syncOffset;
            }
            for (int i = 0; i < combined->count; ++i) {
                auto* element = static_cast<SensorDataMatrix*>(combined->samples[i]);
                if (from <= element->syncValue && element->syncValue <= to) {
                    element->flag = 1;
                    element->show = show;
                } else {
                    element->flag = 0;
                }
            }
        }

        combined->prepare();
        combined->setInterpolation(interpolation());
        sensors.push_back(combined.get());
        combined.release();
        adoptContainers();
    } catch (...) {
        printfLog("Error while reading %s file", shown);
        found.readFailed = true;
        sensorFileLoaded = false;
        return false;
    }
    sensorsRead = true;
    return true;
}

void DynamicWorld::getSensorData(TiXmlElement* block, const std::string& kind, SensorExternBase* container) {
    if (!block || !container) return;
    enum { pos, flag, angle } which;
    if (kind == "PosXYZ") {
        which = pos;
    } else if (kind == "Flag") {
        which = flag;
    } else if (kind == "AngleZ") {
        which = angle;
    } else {
        printfLog("Unnown Sensor %s", kind.c_str());
        return;
    }
    for (const TiXmlElement* e = block->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (container->count >= container->capacity) break;
        std::unique_ptr<SensorDataBase> sample;
        bool synced = false;
        int notNumbers = 0;
        switch (which) {
            case pos: {
                auto* p = new SensorPosXYZ;
                sample.reset(p);
                synced = readCounting(*p, e, container->unit, notNumbers);
                break;
            }
            case flag: {
                auto* f = new SensorFlag;
                sample.reset(f);
                synced = readCounting(*f, e, container->unit, notNumbers);
                break;
            }
            case angle: {
                auto* a = new SensorAngleAbs;
                sample.reset(a);
                synced = readCounting(*a, e, container->unit, notNumbers);
                break;
            }
        }
        // A data_sync without a readable value leaves the sync value unset (-1), as merge sees it.
        if (!synced || sample->syncValue == -1.0) ++findings().withoutSync;
        findings().noteNotNumbers(kind, container->count, notNumbers);
        container->samples[container->count++] = sample.release();
    }
}
