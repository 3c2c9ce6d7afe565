// Reading the sensor configuration beside a scan into one combined container.

#include "sensors/config/ConfigReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "host/qks.h"
#include "sensors/PlainXml.h"
#include "sensors/SampleXml.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SensorKinds.h"
#include "sensors/config/XmlNesting.h"

namespace sensors_detail {

const char* stageName(ReadStage stage) {
    switch (stage) {
        case ReadStage::load: return "load";
        case ReadStage::preScan: return "pre-scan";
        case ReadStage::parse: return "parse";
        case ReadStage::blockValues: return "block values";
        case ReadStage::merge: return "merge";
        case ReadStage::pulseWindow: return "pulse window";
        case ReadStage::done: return "done";
    }
    return "?";
}

namespace {

// Zero bytes after the text: TinyXML may step a few bytes past a multi-byte lead.
constexpr std::size_t kPadding = 8;

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

// Asks for huge pages on a large fresh buffer about to be filled: faulting in a large
// file's text 4 KiB at a time costs more than reading it. Only a hint.
void adviseHugePages(char* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Load: the file as TinyXML's LoadFile would read it (line ends made "\n"), into a
// zero-padded buffer; false when it cannot be read.
bool loadText(int fd, std::unique_ptr<char[]>& text, std::size_t& length) {
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    // Not zero-filled first: the bytes read and the padding after them are all it holds.
    text.reset(new char[size + kPadding]);
    adviseHugePages(text.get(), size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, text.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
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
    return true;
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

// The values of the samples of the last data block of one kind, read from the text
// before any sample is made.
struct BlockValues {
    const SensorKind* kind = nullptr;
    const TiXmlElement* block = nullptr;  // the last block of the kind; null: none
    int blocks = 0;                       // blocks of the kind
    int count = 0;
    std::int64_t withoutSync = 0;
    std::vector<double> values;  // the kind's valueCount per sample
    std::vector<bool> synced;    // false: the sample's element has no sync child
    // Samples with values whose text reads as no number: (sample, how many values).
    std::vector<std::pair<int, int>> notNumbers;

    // Reads one sample element's values.
    void keep(const TiXmlElement& element) {
        keepRead([&](double* v, int& notNumbersHere) { return kind->readValues(&element, v, notNumbersHere); });
    }
    void keep(const PlainSample& sample) {
        keepRead([&](double* v, int& notNumbersHere) { return kind->readPlain(sample, v, notNumbersHere); });
    }
    template <class Read>
    void keepRead(Read read) {
        double v[kMaxValues];
        kind->defaults(v);
        int notNumbersHere = 0;
        const bool withSync = read(v, notNumbersHere);
        values.insert(values.end(), v, v + kind->valueCount);
        synced.push_back(withSync);
        // v[0] is the sync value: a sync child without a readable value leaves it unset too.
        if (!withSync || v[0] == -1.0) ++withoutSync;
        if (notNumbersHere > 0) notNumbers.push_back({count, notNumbersHere});
        ++count;
    }
    // Sample i made with unit (a sample without a sync child keeps the defaults).
    SensorDataBase* sample(int i, std::int32_t unit) const { return kind->fromValues(valuesOf(i), unit); }
    // SensorDataMatrix::merge of sample i made with unit.
    bool mergeInto(SensorDataMatrix& element, int i, std::int32_t unit) const {
        return kind->mergeValues(element, valuesOf(i), unit);
    }
    // The values of sample i; null for one without a sync child.
    const double* valuesOf(int i) const {
        const auto at = static_cast<std::size_t>(i);
        return synced[at] ? values.data() + at * static_cast<std::size_t>(kind->valueCount) : nullptr;
    }
    double syncOf(int i) const {
        return values[static_cast<std::size_t>(i) * static_cast<std::size_t>(kind->valueCount)];
    }
};

using AllBlocks = BlockValues[kKindCount];

// The last data block of each kind, in one pass over the children of datas: where
// several blocks carry one id, the last one's samples are used.
void lastBlocks(const TiXmlElement* datas, AllBlocks& out) {
    for (int k = 0; k < kKindCount; ++k) {
        out[k] = BlockValues();
        out[k].kind = &kSensorKinds[k];
    }
    for (const TiXmlElement* block = datas ? datas->FirstChildElement() : nullptr; block;
         block = block->NextSiblingElement()) {
        if (const SensorKind* kind = kindNamed(block->Attribute("id"))) {
            BlockValues& b = out[kindIndex(*kind)];
            b.block = block;
            ++b.blocks;
        }
    }
}

// Parse, sample by sample: TinyXML parses the text with the blocks' content left out
// into document; false, with nothing decided, for anything to be read as a whole.
bool parsePlain(const char* text, std::size_t length, TiXmlDocument& document, PlainLayout& layout) {
    if (!plainLayout(text, length, layout)) return false;
    document.Parse(layout.rest.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (document.Error()) return false;
    std::string().swap(layout.rest);

    // The tree is the one the layout describes.
    const TiXmlElement* root = document.FirstChildElement();
    if (!root || root->NextSiblingElement() || layout.root != root->Value()) return false;
    const TiXmlElement* datas = root->FirstChildElement("datas");
    if ((datas != nullptr) != layout.hasDatas) return false;
    std::size_t i = 0;
    for (const TiXmlElement* b = datas ? datas->FirstChildElement() : nullptr; b; b = b->NextSiblingElement(), ++i)
        if (i >= layout.blocks.size() || b->FirstChild() || layout.blocks[i].name != b->Value()) return false;
    return i == layout.blocks.size();
}

// Block values, sample by sample: each sample element of every block read on its own
// (straight from the text when of the common shape, else by TinyXML), the values of
// the last block of each kind kept. False for anything to be read as a whole.
bool plainValues(const char* text, const TiXmlElement* datas, const PlainLayout& layout, AllBlocks& values) {
    PlainSample fast;
    std::size_t i = 0;
    for (const TiXmlElement* b = datas ? datas->FirstChildElement() : nullptr; b; b = b->NextSiblingElement(), ++i) {
        BlockValues* out = nullptr;
        for (BlockValues& v : values)
            if (v.block == b) out = &v;
        const PlainLayout::Block& block = layout.blocks[i];
        std::size_t p = block.begin;
        for (;;) {
            while (p < block.end && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n')) ++p;
            if (p == block.end) break;
            if (text[p] != '<') return false;
            // Comments and processing instructions between samples, which the layout
            // found closed within the block: no sample.
            if (std::strncmp(text + p, "<!--", 4) == 0 || text[p + 1] == '?') {
                const bool instruction = text[p + 1] == '?';
                const char* close = instruction ? ">" : "-->";
                const char* after = std::strstr(text + p + (instruction ? 2 : 4), close);
                if (!after || after >= text + block.end) return false;
                p = static_cast<std::size_t>(after - text) + std::strlen(close);
                continue;
            }
            // A sample of the common shape is read straight from the text; any other by TinyXML.
            if (plainSample(text + p, text + block.end, fast)) {
                p = static_cast<std::size_t>(fast.end - text);
                if (!out) continue;
                if (out->count == INT32_MAX) return false;
                out->keep(fast);
                continue;
            }
            TiXmlElement sample("");
            const char* next = sample.Parse(text + p, nullptr, TIXML_ENCODING_UTF8);
            if (!next || next > text + block.end) return false;
            p = static_cast<std::size_t>(next - text);
            if (!out) continue;
            if (out->count == INT32_MAX) return false;
            out->keep(sample);
        }
    }
    return true;
}

// Block values from the whole document.
void documentValues(AllBlocks& values) {
    for (BlockValues& v : values) {
        if (!v.block) continue;
        for (const TiXmlElement* e = v.block->FirstChildElement(); e; e = e->NextSiblingElement()) {
            if (v.count == INT32_MAX) break;
            v.keep(*e);
        }
    }
}

// Whether text reads as written, as a real or a whole number: one number, blanks around
// it, nothing else, within the range. "10.5" as a whole number reads as 10, "0,5" as 0.
bool readsWhole(const char* text, bool real) {
    char* end = nullptr;
    errno = 0;
    bool inRange = true;
    if (real) {
        const double v = std::strtod(text, &end);
        inRange = !(errno == ERANGE && std::fabs(v) > 1.0);
    } else {
        const long v = std::strtol(text, &end, 10);
        inRange = errno != ERANGE && v >= INT_MIN && v <= INT_MAX;
    }
    const char* rest = end;
    while (*rest == ' ' || (*rest >= '\t' && *rest <= '\r')) ++rest;
    return end != text && *rest == '\0' && inRange;
}

// The time attributes of a sync element that do not read as written, as name="text".
std::string syncTimeUnread(const TiXmlElement* sync) {
    std::string unread;
    for (const char* name : {"h", "m", "s"}) {
        const char* text = sync->Attribute(name);
        if (text != nullptr && !readsWhole(text, name[0] == 's'))
            unread += std::string(unread.empty() ? "" : " ") + name + "=\"" + text + "\"";
    }
    return unread;
}

// Notes the samples of a later sensor that the combined container did not take.
void noteDropped(ConfigFindings& found, const SensorSeen& seen, int elements) {
    if (seen.mismatched == 0 && seen.beyond == 0) return;
    found.mismatched += seen.mismatched;
    found.beyond += seen.beyond;
    std::string text = seen.id;
    if (seen.mismatched > 0)
        text += ": " + std::to_string(seen.mismatched) + " at another sync value than their element";
    if (seen.beyond > 0)
        text += std::string(seen.mismatched > 0 ? "," : ":") + " " + std::to_string(seen.beyond) + " beyond the " +
                std::to_string(elements) + " elements of the first sensor in use";
    found.droppedDetails.push_back(text);
}

// How many mismatched indices a sensor keeps for people.
constexpr std::size_t kMismatchedShown = 9;

class Reader {
public:
    Reader(const std::string& path, QKSLinebyline* syncReader, const ReadOptions& options, ReadHooks& hooks,
           ConfigFindings& found)
        : path_(path), shown_(path_.c_str()), syncReader_(syncReader), options_(options), hooks_(hooks),
          found_(found) {}

    std::unique_ptr<SensorExternBase> run() {
        found_.restart(path_);
        if (!load() || !preScan()) return nullptr;
        stage(ReadStage::parse);
        hooks_.loaded();
        hooks_.log(formatted("Read xml File %s", shown_));
        parseAndValues();
        std::unique_ptr<SensorExternBase> combined = merge();
        if (!combined) return nullptr;
        pulseWindow(*combined);
        combined->prepare();
        found_.stage = ReadStage::done;
        return combined;
    }

private:
    void stage(ReadStage s) { found_.stage = s; }

    bool load() {
        stage(ReadStage::load);
        if (loadText(hooks_.open(path_), text_, length_)) return true;
        hooks_.log(formatted("Can'r read File %s", shown_));
        found_.cannotRead = true;
        return false;
    }

    // The NUL byte the verdict came from, by line and column for people.
    void noteNul(std::size_t at) {
        const char* text = text_.get();
        found_.nulByte = static_cast<std::int64_t>(at);
        found_.nulLine = 1;
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < at; ++i)
            if (text[i] == '\n') {
                ++found_.nulLine;
                lineStart = i + 1;
            }
        found_.nulColumn = static_cast<std::int64_t>(at - lineStart) + 1;
    }

    bool preScan() {
        stage(ReadStage::preScan);
        std::size_t nul = 0;
        const XmlShape shape = xmlShapeWithin(text_.get(), length_, kMaxNesting, kMaxAttributes, &nul);
        if (shape != XmlShape::within && nul != static_cast<std::size_t>(-1)) noteNul(nul);
        switch (shape) {
            case XmlShape::tooDeep:
                hooks_.log(formatted("XML nesting too deep in %s", shown_));
                found_.tooDeep = true;
                return false;
            case XmlShape::tooManyAttributes:
                hooks_.log(formatted("XML element with too many attributes in %s", shown_));
                found_.tooManyAttributes = true;
                return false;
            case XmlShape::within:
                break;
        }
        return true;
    }

    // Parse and block values: a plain configuration sample by sample; anything else,
    // and anything that plain reading cannot settle, as one document.
    void parseAndValues() {
        stage(ReadStage::parse);
        document_.reset(new TiXmlDocument);
        bool plain = false;
        if (options_.sampleBySample) {
            try {
                PlainLayout layout;
                plain = parsePlain(text_.get(), length_, *document_, layout);
                if (plain) {
                    findTree();
                    stage(ReadStage::blockValues);
                    plain = plainValues(text_.get(), datas_, layout, blocks_);
                }
            } catch (...) {
                plain = false;
            }
            if (!plain) document_.reset(new TiXmlDocument);
        }
        if (!plain) {
            stage(ReadStage::parse);
            document_->Parse(text_.get(), nullptr, TIXML_ENCODING_UNKNOWN);
            if (document_->Error()) {
                hooks_.log(formatted("XML error in %s: %s at line %d, column %d", shown_, document_->ErrorDesc(),
                                     document_->ErrorRow(), document_->ErrorCol()));
                found_.xmlError = true;
                found_.xmlErrorDesc = document_->ErrorDesc();
                found_.xmlErrorRow = document_->ErrorRow();
                found_.xmlErrorColumn = document_->ErrorCol();
                found_.xmlErrorText = std::string(document_->ErrorDesc()) + " at line " +
                                      std::to_string(document_->ErrorRow()) + ", column " +
                                      std::to_string(document_->ErrorCol());
            }
            findTree();
            stage(ReadStage::blockValues);
            documentValues(blocks_);
        }
        found_.sampleBySample = plain;
        text_.reset();
        // Growing left up to half of each store unused; the text is gone, so a copy costs little.
        for (BlockValues& v : blocks_) {
            v.values.shrink_to_fit();
            v.synced.shrink_to_fit();
        }
    }

    void findTree() {
        const TiXmlNode* root = document_->FirstChildElement("qk");
        if (!root) root = document_->FirstChildElement();
        sensorList_ = child(root, "sensors");
        datas_ = child(root, "datas");
        found_.hasSensors = sensorList_ != nullptr;
        found_.hasDatas = datas_ != nullptr;
        lastBlocks(datas_, blocks_);
    }

    // The sensor element as read, its container made with id, resolution and unit.
    SensorSeen see(const TiXmlElement& s) const {
        SensorSeen seen;
        seen.id = textOf(child(&s, "sensor_id", "sensor:id"));
        const SensorKind* kind = kindNamed(seen.id.c_str());
        seen.known = kind != nullptr;
        if (!kind) return seen;
        if (const TiXmlElement* res = child(&s, "sensor_resolution", "sensor:resolution")) {
            seen.resolution = textOf(res);
            const char* word = res->Attribute("unit");
            seen.hasUnit = word != nullptr;
            if (word) seen.unitWord = word;
            seen.unit = unitCode(word);
        }
        if (const TiXmlElement* use = child(&s, "sensor_use", "sensor:use")) {
            seen.hasUse = true;
            seen.useText = textOf(use);
            seen.inUse = textNumber(seen.useText.c_str()) != 0;
        }
        if (const TiXmlElement* sync = child(&s, "sensor_sync", "sensor:sync")) {
            seen.hasSync = true;
            seen.syncType = textOf(sync);
            queryInt(sync, "h", seen.hour);
            queryInt(sync, "m", seen.minute);
            sync->QueryDoubleAttribute("s", &seen.second);
            seen.syncTimeUnread = syncTimeUnread(sync);
        }
        const BlockValues& block = blocks_[kindIndex(*kind)];
        seen.blocks = block.blocks;
        seen.samples = block.count;
        if (block.count > 0) {
            seen.firstSync = block.syncOf(0);
            seen.lastSync = block.syncOf(block.count - 1);
        }
        seen.withoutSync = block.withoutSync;
        return seen;
    }

    // Merge: each sensor in use, in document order, folded index by index into the
    // combined container; null when there are too many sensors to merge.
    std::unique_ptr<SensorExternBase> merge() {
        stage(ReadStage::merge);
        std::unique_ptr<SensorExternBase> combined(new SensorExternBase);
        bool firstInUse = true;
        const bool copies = hooks_.calculatesValues();
        std::set<std::pair<int, std::int32_t>> counted;  // (kind, unit) whose samples were counted
        // The sensors merged last, for a run of sensors of one kind and unit: the
        // second of a run merges samples equal to those merged just before, changing
        // no element, so every later one of the run meets the same elements again.
        std::pair<int, std::int32_t> runKey{-1, 0};
        int runLength = 0;
        bool runMerged = false;  // the sensor before merged in full, in the run
        std::int64_t runMismatched = 0;
        std::vector<std::int64_t> runFirstMismatched;
        int merging = 0;

        for (const TiXmlElement* s = child(sensorList_, "sensor"); s; s = s->NextSiblingElement("sensor")) {
            found_.sensors.push_back(see(*s));
            SensorSeen& seen = found_.sensors.back();
            if (!seen.known) continue;
            const SensorKind& kind = *kindNamed(seen.id.c_str());
            const char* id = seen.id.c_str();

            std::unique_ptr<SensorExternBase> sensor(new SensorExternBase);
            sensor->id = seen.id;
            sensor->resolution = seen.resolution;
            sensor->unit = seen.unit;
            sensor->use = seen.inUse;
            hooks_.log(formatted("Sensor %s found => use = %s", id, sensor->use ? "true" : "false"));
            if (!sensor->use) continue;
            if (seen.hasSync)
                sensor->setSync(seen.syncType, syncReader_, seen.hour, seen.minute, seen.second, false);
            else
                hooks_.log(formatted("No sync info for sensor %s", id));

            const BlockValues& block = blocks_[kindIndex(kind)];
            const std::int32_t unit = sensor->unit;
            if (block.block && counted.insert({kindIndex(kind), unit}).second) {
                found_.withoutSync += block.withoutSync;
                for (const std::pair<int, int>& n : block.notNumbers) found_.noteNotNumbers(kind.id, n.first, n.second);
            }
            int sampleCount = block.block ? block.count : 0;
            // A world's calculateValues that changes nothing is not called, and the samples
            // made go straight into the combined container; one that may change them gets
            // copies for each sensor first.
            if (copies) {
                sensor->allocate(sampleCount);
                for (int i = 0; i < sampleCount; ++i) sensor->samples[sensor->count++] = block.sample(i, unit);
                hooks_.calculateValues(sensor.get());
                sampleCount = sensor->count;
            }
            // Merges sample i of this sensor into element: the sensor's own copy, or one
            // made from the block's values.
            auto mergeSample = [&](SensorDataMatrix& element, int i) {
                if (copies) return element.merge(sensor->samples[i], unit);
                return block.mergeInto(element, i, unit);
            };
            if (sampleCount == 0) found_.withoutSamples.push_back(id);

            const std::pair<int, std::int32_t> key{kindIndex(kind), unit};
            runLength = key == runKey && !copies ? runLength + 1 : 1;
            runKey = key;
            if (firstInUse) {
                firstInUse = false;
                seen.fixesContainer = true;
                if (sampleCount > 0) ++merging;
                combined->allocate(sampleCount);
                combined->setSync(sensor->syncType, syncReader_, sensor->syncHour, sensor->syncMinute,
                                  sensor->syncSecond, false);
                hooks_.syncOffset(combined->syncOffset);
                for (int i = 0; i < sampleCount; ++i) {
                    std::unique_ptr<SensorDataMatrix> element(new SensorDataMatrix);
                    mergeSample(*element, i);
                    combined->samples[combined->count++] = element.release();
                }
                runMerged = false;
                continue;
            }
            const int n = sampleCount < combined->count ? sampleCount : combined->count;
            seen.beyond = sampleCount - n;
            if (runLength > 2 && runMerged) {
                seen.mismatched = runMismatched;
                seen.firstMismatched = runFirstMismatched;
            } else {
                if (n > 0 && ++merging > kMaxMergingSensors) {
                    hooks_.log(formatted("Too many sensors in %s", shown_));
                    found_.tooManySensors = true;
                    return nullptr;
                }
                for (int i = 0; i < n; ++i) {
                    if (mergeSample(*static_cast<SensorDataMatrix*>(combined->samples[i]), i)) continue;
                    if (seen.firstMismatched.size() < kMismatchedShown) seen.firstMismatched.push_back(i);
                    ++seen.mismatched;
                }
            }
            runMerged = true;
            runMismatched = seen.mismatched;
            runFirstMismatched = seen.firstMismatched;
            noteDropped(found_, seen, combined->count);
        }
        return combined;
    }

    // Pulse window: the first "sensorSync" of the sensors flags the elements in its
    // window and may switch the combined container to pulse timing.
    void pulseWindow(SensorExternBase& combined) {
        stage(ReadStage::pulseWindow);
        const TiXmlElement* pulse = child(sensorList_, "sensorSync");
        PulseSeen& seen = found_.pulse;
        if (!pulse) return;
        seen.present = true;
        const TiXmlElement* pulseId = child(pulse, "sensor:id");
        const TiXmlElement* pulseUse = child(pulse, "sensor:use");
        const TiXmlElement* start = child(pulse, "sensor:start");
        const TiXmlElement* stop = child(pulse, "sensor:stop");
        if (!pulseId || std::strcmp(textOf(pulseId), "PPS") != 0) {
            seen.why = std::string("its sensor:id is \"") + textOf(pulseId) + "\", not \"PPS\"";
            return;
        }
        if (pulseUse && textNumber(textOf(pulseUse)) == 0) {
            seen.why = std::string("its sensor:use is \"") + textOf(pulseUse) + "\"";
            return;
        }
        if (!start || !stop) {
            seen.why = !start ? "it has no sensor:start" : "it has no sensor:stop";
            return;
        }
        seen.active = true;
        const double from = seen.start = std::atof(textOf(start));
        if (!readsWhole(textOf(start), true)) seen.startUnread = textOf(start);
        const double to = seen.stop = std::atof(textOf(stop));
        const TiXmlElement* showElement = child(pulse, "sensor:show");
        const bool show = seen.show = showElement && textNumber(textOf(showElement)) != 0;
        const TiXmlElement* useTimeElement = child(pulse, "sensor:useTime");
        seen.useTime = !useTimeElement || textNumber(textOf(useTimeElement)) != 0;
        if (seen.useTime) {
            hooks_.pulseTime();
            combined.setSync("time", syncReader_, 0, 0, from, true);
            hooks_.syncOffset(combined.syncOffset);
        }
        for (int i = 0; i < combined.count; ++i) {
            auto* element = static_cast<SensorDataMatrix*>(combined.samples[i]);
            if (from <= element->syncValue && element->syncValue <= to) {
                element->flag = 1;
                element->show = show;
            } else {
                element->flag = 0;
            }
        }
    }

    const std::string path_;
    const char* shown_;
    QKSLinebyline* syncReader_;
    const ReadOptions& options_;
    ReadHooks& hooks_;
    ConfigFindings& found_;

    std::unique_ptr<char[]> text_;
    std::size_t length_ = 0;
    std::unique_ptr<TiXmlDocument> document_;
    const TiXmlElement* sensorList_ = nullptr;
    const TiXmlElement* datas_ = nullptr;
    AllBlocks blocks_;
};

}  // namespace

int ReadHooks::open(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; only regular files are read.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

std::unique_ptr<SensorExternBase> readConfiguration(const std::string& path, QKSLinebyline* syncReader,
                                                    const ReadOptions& options, ReadHooks& hooks,
                                                    ConfigFindings& found) {
    return Reader(path, syncReader, options, hooks, found).run();
}

bool readBlockSamples(const TiXmlElement* block, const std::string& kindName, SensorExternBase& container,
                      ConfigFindings& found) {
    const SensorKind* kind = kindNamed(kindName.c_str());
    if (!kind) return false;
    if (!block) return true;
    for (const TiXmlElement* e = block->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (container.count >= container.capacity) break;
        // As the sample's read, counting the values that read as no number.
        double v[kMaxValues];
        kind->defaults(v);
        int notNumbers = 0;
        const bool synced = kind->readValues(e, v, notNumbers);
        std::unique_ptr<SensorDataBase> sample(kind->fromValues(synced ? v : nullptr, container.unit));
        // A data_sync without a readable value leaves the sync value unset (-1), as merge sees it.
        if (!synced || sample->syncValue == -1.0) ++found.withoutSync;
        found.noteNotNumbers(kindName, container.count, notNumbers);
        container.samples[container.count++] = sample.release();
    }
    return true;
}

}  // namespace sensors_detail
