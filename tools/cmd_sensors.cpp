// qkworld sensors: what the library made of the sensor configuration beside a scan.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include <CLI/CLI.hpp>

#include "host/qks.h"
#include "sensors/SensorDataBase.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"
#include "sensors/XmlNesting.h"
#include "tools/CliSupport.h"
#include "tools/Commands.h"
#include "tools/ReportOutput.h"
#include "tools/SensorsReport.h"
#include "tools/Usage.h"
#include "world/DynamicWorld.h"

namespace qkcli {

namespace {

// The child element of the given name, the underscore form first and the colon form only when it is absent.
const TiXmlElement* childOf(const TiXmlNode* node, const char* underscoreName, const char* colonName) {
    // Accepting a null node lets callers chain lookups without testing each step.
    if (node == nullptr) return nullptr;
    const TiXmlElement* e = node->FirstChildElement(underscoreName);
    if (e == nullptr && colonName != nullptr) e = node->FirstChildElement(colonName);
    return e;
}

// Gives an empty string for a missing element as well as for one without text, so a caller that
// must tell the two apart has to test the pointer itself, as readSensorViews does with hasUse and
// hasSync.
std::string textOf(const TiXmlElement* e) {
    const char* t = e != nullptr ? e->GetText() : nullptr;
    return t != nullptr ? t : "";
}

// Words for the report only: effect describes what happens to the values, and nothing is converted
// here.
struct UnitWord {
    int code;
    const char* name;
    const char* effect;
};

// The match is exact and only the listed spellings count: "mm" and "MM" are millimetres, while
// "Mm" falls through to unitNone, as does the empty word of a sensor without a unit attribute.
UnitWord unitOf(const std::string& word) {
    if (word == "m" || word == "M" || word == "meter") return {unitMeter, "metre", "no change"};
    if (word == "mm" || word == "MM" || word == "milimeter")
        return {unitMillimeter, "millimetre", "positions divided by 1000"};
    if (word == "cm" || word == "CM" || word == "centimeter")
        return {unitCentimeter, "centimetre", "positions divided by 100"};
    if (word == "deg" || word == "DEG" || word == "decree") return {unitDegree, "degree", "angles converted to radians"};
    if (word == "rad" || word == "RAD" || word == "Rad") return {unitRadian, "radian", "no change"};
    if (word == "f" || word == "F" || word == "flag") return {unitFlag, "flag", "no change"};
    return {unitNone, "none", "no change"};
}

// The samples of one data block.
struct BlockSamples {
    std::vector<double> syncs;  // sync value of each sample, -1 when none was given
    int withoutSync = 0;        // samples without a sync element
};

// One sensor element as the text report shows it. The defaults stand for absent elements, so a
// sensor without a use element counts as in use. The last three fields stay at their defaults
// until combine() fills them.
struct SensorView {
    std::string kind;
    bool known = false;
    std::string resolution;
    bool hasUnit = false;
    std::string unitWord;
    bool hasUse = false;
    std::string useText;
    bool inUse = true;
    bool hasSync = false;
    std::string syncType;
    int hour = 0;
    int minute = 0;
    double second = 0.0;
    int blocks = 0;               // data blocks with this kind; the last one is read
    std::shared_ptr<const BlockSamples> samples;  // of the last block; shared by sensors of one kind
    bool fixesContainer = false;  // first sensor in use
    std::vector<int> mismatched;  // indices whose sync value differs from the element's
    int beyond = 0;               // samples beyond the first sensor's count
};

struct PulseView {
    bool present = false;
    bool active = false;
    std::string why;  // why an present block is not used
    double start = 0.0;
    double stop = 0.0;
    bool show = false;
    bool useTime = true;
};

// Returns -1 both without a sync element and with one whose value attribute is missing or not a
// number. found tells these apart, because it reports only whether the element exists.
double syncOfSample(const TiXmlElement* sample, bool& found) {
    double v = -1.0;
    const TiXmlElement* sync = childOf(sample, "data_sync", "data:sync");
    found = sync != nullptr;
    if (sync != nullptr) sync->QueryDoubleAttribute("value", &v);
    return v;
}

// The data blocks by id: how many carry it, and the samples of the last one, read when asked for.
class BlocksById {
public:
    // Only direct children with an id attribute are entered. A repeated id raises the count and
    // moves last to the later block, so the last one in document order wins. The entries point
    // into the parsed document, which must stay alive while samples() can still be called.
    explicit BlocksById(const TiXmlNode* datas) {
        if (datas == nullptr) return;
        for (const TiXmlElement* block = datas->FirstChildElement(); block != nullptr;
             block = block->NextSiblingElement()) {
            if (const char* id = block->Attribute("id")) {
                Entry& e = byId_[id];
                ++e.count;
                e.last = block;
            }
        }
    }

    int count(const std::string& id) const {
        auto it = byId_.find(id);
        return it == byId_.end() ? 0 : it->second.count;
    }

    // A shared empty block in place of a null pointer, so SensorView::samples can be dereferenced
    // without a test.
    static std::shared_ptr<const BlockSamples> none() {
        static const auto empty = std::make_shared<const BlockSamples>();
        return empty;
    }

    // Reads a block on the first request and keeps the result, so several sensors of one kind
    // share one list instead of walking the XML again. An unknown id gives the empty block and
    // adds no entry to the map.
    std::shared_ptr<const BlockSamples> samples(const std::string& id) {
        auto it = byId_.find(id);
        if (it == byId_.end()) return none();
        Entry& e = it->second;
        if (!e.samples) {
            auto read = std::make_shared<BlockSamples>();
            // Each child element counts as one sample whatever its name, and one without a sync
            // still takes a place in syncs. The index in the list is therefore the sample's
            // position in the block, which combine() relies on.
            for (const TiXmlElement* sample = e.last->FirstChildElement(); sample != nullptr;
                 sample = sample->NextSiblingElement()) {
                bool found = false;
                read->syncs.push_back(syncOfSample(sample, found));
                if (!found) ++read->withoutSync;
            }
            e.samples = std::move(read);
        }
        return e.samples;
    }

private:
    struct Entry {
        int count = 0;
        const TiXmlElement* last = nullptr;
        std::shared_ptr<const BlockSamples> samples;
    };
    std::map<std::string, Entry> byId_;
};

// Copies what the report needs out of the XML, in document order. The block index is local, but
// the sample lists live on through the shared pointers in the views. A null sensorsNode gives no
// views; a null datas gives views with zero blocks and no samples.
std::vector<SensorView> readSensorViews(const TiXmlNode* sensorsNode, const TiXmlNode* datas) {
    std::vector<SensorView> views;
    if (sensorsNode == nullptr) return views;
    BlocksById blocks(datas);
    for (const TiXmlElement* s = sensorsNode->FirstChildElement("sensor"); s != nullptr;
         s = s->NextSiblingElement("sensor")) {
        SensorView v;
        v.kind = textOf(childOf(s, "sensor_id", "sensor:id"));
        v.known = v.kind == "AngleZ" || v.kind == "PosXYZ" || v.kind == "Flag";
        if (const TiXmlElement* res = childOf(s, "sensor_resolution", "sensor:resolution")) {
            v.resolution = textOf(res);
            if (const char* unit = res->Attribute("unit")) {
                v.hasUnit = true;
                v.unitWord = unit;
            }
        }
        if (const TiXmlElement* use = childOf(s, "sensor_use", "sensor:use")) {
            v.hasUse = true;
            v.useText = textOf(use);
            // atoi turns text that is not a number into 0, so an empty use element or "yes"
            // switches the sensor off, and any non-zero number switches it on.
            v.inUse = std::atoi(v.useText.c_str()) != 0;
        }
        if (const TiXmlElement* sync = childOf(s, "sensor_sync", "sensor:sync")) {
            v.hasSync = true;
            v.syncType = textOf(sync);
            // A missing or unreadable attribute leaves its field at 0, so a sync element with only
            // h="9" means 09:00:00.
            sync->QueryIntAttribute("h", &v.hour);
            sync->QueryIntAttribute("m", &v.minute);
            sync->QueryDoubleAttribute("s", &v.second);
        }
        // Blocks are looked up only for the three known kinds; an unknown sensor gets no blocks
        // and the empty list even if a block carries its id.
        v.blocks = v.known ? blocks.count(v.kind) : 0;
        v.samples = v.known ? blocks.samples(v.kind) : BlocksById::none();
        views.push_back(std::move(v));
    }
    return views;
}

// Follows the combining rule: the first sensor in use fixes the elements and their
// sync values; a later sample joins element i only at the same sync value.
void combine(std::vector<SensorView>& views) {
    // elements holds the sync value of each combined element, with -1 for one that has none yet.
    // Example: the first sensor gives 0, -1, 2 and the next one 0, 1, 3, 4. Element 1 takes over
    // the 1, index 2 is mismatched (3 against 2), and the fourth sample counts as beyond.
    std::vector<double> elements;
    bool first = true;
    for (SensorView& v : views) {
        // Unknown and switched-off sensors are passed over before the first one is chosen, so
        // neither can fix the container.
        if (!v.known || !v.inUse) continue;
        if (first) {
            first = false;
            v.fixesContainer = true;
            // A copy, because the loop below fills in missing sync values while the sample list is
            // shared and const. If this sensor has no samples, elements stays empty and all
            // samples of later sensors count as beyond.
            elements = v.samples->syncs;
            continue;
        }
        const std::vector<double>& syncs = v.samples->syncs;
        const std::size_t n = std::min(syncs.size(), elements.size());
        for (std::size_t i = 0; i < n; ++i) {
            // An element without a sync value adopts the one of this sample, and later sensors are
            // then compared with it. The reverse does not hold: a sample at -1 against an element
            // that has a value is a mismatch. Values are compared exactly, without a tolerance.
            if (elements[i] == -1.0)
                elements[i] = syncs[i];
            else if (!(elements[i] == syncs[i]))
                v.mismatched.push_back(static_cast<int>(i));
        }
        v.beyond = static_cast<int>(syncs.size() - n);
    }
}

// Looks at the first sensorSync element only, and only at the colon names of its children. The
// tests run in a fixed order and stop at the first that fails, so why names one reason even if
// several apply. start and stop keep their 0 unless the block is active.
PulseView readPulse(const TiXmlNode* sensorsNode) {
    PulseView p;
    const TiXmlElement* block = sensorsNode != nullptr ? sensorsNode->FirstChildElement("sensorSync") : nullptr;
    if (block == nullptr) return p;
    p.present = true;
    const TiXmlElement* id = block->FirstChildElement("sensor:id");
    const TiXmlElement* use = block->FirstChildElement("sensor:use");
    const TiXmlElement* start = block->FirstChildElement("sensor:start");
    const TiXmlElement* stop = block->FirstChildElement("sensor:stop");
    // textOf gives "" for a missing id, so the message then shows empty quotes.
    if (id == nullptr || textOf(id) != "PPS") {
        p.why = "its sensor:id is \"" + textOf(id) + "\", not \"PPS\"";
    } else if (use != nullptr && std::atoi(textOf(use).c_str()) == 0) {
        p.why = "its sensor:use is \"" + textOf(use) + "\"";
    } else if (start == nullptr || stop == nullptr) {
        p.why = start == nullptr ? "it has no sensor:start" : "it has no sensor:stop";
    } else {
        p.active = true;
        p.start = std::atof(textOf(start).c_str());
        p.stop = std::atof(textOf(stop).c_str());
        if (const TiXmlElement* show = block->FirstChildElement("sensor:show"))
            p.show = std::atoi(textOf(show).c_str()) != 0;
        // An absent useTime leaves the default true, whereas an absent show leaves false.
        if (const TiXmlElement* useTime = block->FirstChildElement("sensor:useTime"))
            p.useTime = std::atoi(textOf(useTime).c_str()) != 0;
    }
    return p;
}

std::string timeOfDay(int hour, int minute, double second) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:", hour, minute);
    // The leading zero is added by hand because realText formats the seconds. Second 3.5 gets it,
    // 12.25 does not, and a negative value is left unpadded.
    return buf + (second < 10.0 && second >= 0.0 ? "0" : std::string()) + realText(second);
}

// Shows at most eight indices: a list of exactly eight is printed whole, a ninth entry turns the
// rest into ", ...".
std::string indexList(const std::vector<int>& indices) {
    std::string text;
    const std::size_t shown = std::min<std::size_t>(indices.size(), 8);
    for (std::size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + std::to_string(indices[i]);
    if (indices.size() > shown) text += ", ...";
    return text;
}

// Null when the container has no sample array, the slot is empty or the sample is of another type.
// The type test is what makes the static_cast valid. The index is not checked: callers keep it
// from 0 up to below count.
const SensorDataMatrix* elementAt(const SensorExternBase& c, int i) {
    SensorDataBase* s = c.samples != nullptr ? c.samples[i] : nullptr;
    return s != nullptr && s->type() == 3 ? static_cast<const SensorDataMatrix*>(s) : nullptr;
}

// Writes what the library holds after its own reading, not the views built from the XML. With no
// containers the output is the header alone.
void writeElementsCsv(const DynamicWorld& world) {
    OutputFile out("-");
    out.put("index,sync,x,y,z,angle,flag,show\n");
    for (const SensorExternBase* c : world.sensors) {
        if (c == nullptr) continue;
        for (int i = 0; i < c->count; ++i) {
            const SensorDataMatrix* e = elementAt(*c, i);
            // Skipped slots still use up their index, so the index column can have gaps. It starts
            // again at 0 for each container.
            if (e == nullptr) continue;
            double m[16];
            e->matrix.GetTRMatrix4x4(m);
            out.putInt(i);
            out.put(',');
            out.putReal(e->syncValue);
            out.put(',');
            // Elements 3, 7 and 11 are the last column of a 4x4 matrix stored row by row, which is
            // its translation.
            out.putReal(m[3]);
            out.put(',');
            out.putReal(m[7]);
            out.put(',');
            out.putReal(m[11]);
            out.put(',');
            // -1000 marks an element without an angle. Its field is left empty but the comma after
            // it is still written, so each row keeps eight columns.
            if (e->poseAngle != -1000.0f) out.putReal(static_cast<double>(e->poseAngle));
            out.put(',');
            out.putInt(e->flag);
            out.put(',');
            out.putInt(e->show ? 1 : 0);
            out.put('\n');
        }
    }
    out.commit();
}

// An unknown sensor ends after its id, since the remaining fields have no effect for it.
void printSensorView(int number, const SensorView& v) {
    std::printf("sensor %d: %s\n", number, v.kind.empty() ? "(no id)" : v.kind.c_str());
    if (!v.known) {
        std::printf("  ignored:     its id is not AngleZ, PosXYZ or Flag\n");
        return;
    }
    if (!v.hasUse)
        std::printf("  in use:      yes (no use element)\n");
    else
        std::printf("  in use:      %s (use \"%s\")\n", v.inUse ? "yes" : "no", v.useText.c_str());
    const UnitWord unit = unitOf(v.unitWord);
    if (!v.hasUnit)
        std::printf("  unit:        none given (code 0)\n");
    else
        std::printf("  unit:        \"%s\" = %s (code %d, %s)\n", v.unitWord.c_str(), unit.name, unit.code, unit.effect);
    if (!v.resolution.empty()) std::printf("  resolution:  %s\n", v.resolution.c_str());
    if (!v.hasSync)
        std::printf("  sync:        none (no time base of its own)\n");
    else if (v.syncType == "time")
        std::printf("  sync:        time, sensor time 0 at %s\n", timeOfDay(v.hour, v.minute, v.second).c_str());
    else
        std::printf("  sync:        \"%s\" (only \"time\" gives a time base)\n", v.syncType.c_str());
    const std::vector<double>& syncs = v.samples->syncs;
    std::printf("  samples:     %zu", syncs.size());
    // The first and last values in file order, which are not the smallest and largest if the block
    // is unsorted. A sample without a sync value shows as -1.
    if (!syncs.empty())
        std::printf(", sync %s to %s", realText(syncs.front()).c_str(), realText(syncs.back()).c_str());
    if (v.blocks == 0) std::printf(" (no data block with id \"%s\")", v.kind.c_str());
    if (v.blocks > 1) std::printf(" (the last of %d data blocks with this id)", v.blocks);
    if (v.samples->withoutSync > 0) std::printf(", %d without a sync value", v.samples->withoutSync);
    std::printf("\n");
}

// The configuration text with line ends made "\n" (as TinyXML's LoadFile reads it) and
// zero padding; false when it cannot be read.
bool loadConfiguration(const std::string& path, std::vector<char>& text, std::size_t& size) {
    // Binary mode keeps the carriage returns, so that the loop below alone decides how line ends
    // are converted.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::vector<char> raw;
    char chunk[65536];
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // has to be asked before the file is closed.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) raw.insert(raw.end(), chunk, chunk + n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    // Conversion can only shorten the text, so this size is enough. Example: the five bytes
    // "a\r\nb\r" become "a\nb\n" with size 4 in a vector of 13, zeros after it. Callers must use
    // size, not text.size(), as the length.
    text.assign(raw.size() + 8, '\0');  // TinyXML may look a few bytes past a multi-byte lead
    size = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            text[size++] = '\n';
            // Skips the line feed of a CR LF pair, which would otherwise give two line ends; a
            // lone CR still becomes one.
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            text[size++] = raw[i];
        }
    }
    return true;
}

// TinyXML recurses once per level; deeper text is not parsed (the library refuses it too).
constexpr int kMaxNesting = 64;
// TinyXML's time grows with the square of an element's attributes; the library refuses more.
constexpr int kMaxAttributes = 64;

// The three formats take different paths. JSON comes whole from sensorsJson, CSV from the
// containers the library built. Text parses the configuration a second time to show what each
// sensor asked for, and sets that beside the library's result.
int runSensors(const std::string& scanPath, const std::string& format, bool quiet) {
    if (format == "json") {
        OutputFile out("-");
        out.put(jsonText(sensorsJson(scanPath)));
        out.put('\n');
        out.commit();
        return 0;
    }
    ReaderPtr reader = openScan(scanPath);
    // The second argument switches the processing log, as runTransform shows by passing !noLog;
    // here it is off, so listing the sensors asks for no log.
    DynamicWorld* world = DynamicInstall(reader.get(), false);
    if (world == nullptr) throw CliError(installRefusal(scanPath, *reader));

    const std::wstring configW = world->createSensorFileName(reader->CurrentFileNameW());
    const std::string config = narrow(configW);
    struct stat st;
    // Only a regular file counts, so a directory of that name is reported as no configuration. The
    // test comes before both the CSV and the text output.
    if (::stat(config.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw CliError("no sensor configuration beside " + scanPath + " (looked for " + config + ")");

    // Null when the library built no container. The CSV path then writes a header and a note and
    // still returns 0; the text path prints that there is none.
    const SensorExternBase* combined = world->sensors.empty() ? nullptr : world->sensors.front();
    if (format == "csv") {
        writeElementsCsv(*world);
        if (combined == nullptr && !quiet)
            std::fprintf(stderr, "qkworld: note: the library could not read %s; no elements\n", config.c_str());
        return 0;
    }

    std::vector<char> text;
    std::size_t size = 0;
    if (!loadConfiguration(config, text, size)) throw CliError("cannot read " + config + ": " + errorText(errno));
    // This has to come before Parse: the recursion happens inside it, so a check on the finished
    // tree would be too late.
    switch (sensors_detail::xmlShapeWithin(text.data(), size, kMaxNesting, kMaxAttributes)) {
        case sensors_detail::XmlShape::tooDeep:
            throw CliError(config + ": elements nested deeper than " + std::to_string(kMaxNesting) +
                           " levels; the library does not read it");
        case sensors_detail::XmlShape::tooManyAttributes:
            throw CliError(config + ": an element with more than " + std::to_string(kMaxAttributes) +
                           " attributes; the library does not read it");
        case sensors_detail::XmlShape::within:
            break;
    }
    TiXmlDocument doc;
    // Parse reads up to the terminating zero, which the padding supplies. An error does not stop
    // the report: the elements parsed so far are shown, with the error's position printed above
    // them.
    doc.Parse(text.data(), nullptr, TIXML_ENCODING_UNKNOWN);
    const TiXmlNode* root = doc.FirstChildElement("qk");
    // Without a qk element the first top-level element serves as the root, whatever its name.
    if (root == nullptr) root = doc.FirstChildElement();
    const TiXmlNode* sensorsNode = root != nullptr ? root->FirstChildElement("sensors") : nullptr;
    const TiXmlNode* datas = root != nullptr ? root->FirstChildElement("datas") : nullptr;
    std::vector<SensorView> views = readSensorViews(sensorsNode, datas);
    combine(views);
    const PulseView pulse = readPulse(sensorsNode);

    std::printf("configuration: %s\n", config.c_str());
    if (doc.Error())
        std::printf("  XML error at row %d, column %d: %s (the library reads what parsed)\n", doc.ErrorRow(),
                    doc.ErrorCol(), doc.ErrorDesc());
    if (sensorsNode == nullptr) std::printf("  no \"sensors\" element\n");
    if (datas == nullptr) std::printf("  no \"datas\" element\n");
    int number = 0;
    for (const SensorView& v : views) printSensorView(++number, v);

    // combine() marks at most one view, so this finds that one, or stays null when no known sensor
    // is in use.
    const SensorView* first = nullptr;
    for (const SensorView& v : views)
        if (v.fixesContainer) first = &v;

    std::printf("combined container:\n");
    // Collected while the container and the sensors are printed, and shown at the very end, after
    // the coverage text.
    std::vector<std::string> drops;
    if (combined == nullptr) {
        std::printf("  none: the library failed to read the configuration (its processing log says why)\n");
    } else {
        // The count is the library's, while the sensor named beside it comes from the views built
        // here.
        std::printf("  elements:    %d%s\n", combined->count,
                    first != nullptr ? (" (from " + first->kind + ", the first sensor in use)").c_str() : "");
        std::string timeBase;
        // An active pulse that uses time is named ahead of the time of day, even when the
        // container has a sync source too. The time of day needs the first sensor's h, m and s;
        // without such a sensor only "time" is printed.
        if (pulse.active && pulse.useTime)
            timeBase = "pulse (the first point of the line where the pulse counter first changes gets sync " +
                       realText(pulse.start) + ")";
        else if (combined->syncSource != nullptr && first != nullptr)
            timeBase = "time of day (sensor time 0 at " + timeOfDay(first->hour, first->minute, first->second) + ")";
        else if (combined->syncSource != nullptr)
            timeBase = "time";
        else
            timeBase = "none";
        std::printf("  time base:   %s\n", timeBase.c_str());
        std::printf("  time offset: %s s\n", realText(combined->syncOffset).c_str());
        if (pulse.active)
            std::printf("  pulse window: sync %s to %s, show %s, use time %s\n", realText(pulse.start).c_str(),
                        realText(pulse.stop).c_str(), pulse.show ? "yes" : "no", pulse.useTime ? "yes" : "no");
        else if (pulse.present)
            std::printf("  pulse window: none (the sensorSync block is ignored: %s)\n", pulse.why.c_str());
        else
            std::printf("  pulse window: none\n");
        int flagged = 0;
        int shown = 0;
        std::vector<int> unordered;
        for (int i = 0; i < combined->count; ++i) {
            const SensorDataMatrix* e = elementAt(*combined, i);
            if (e == nullptr) continue;
            if (e->flag == 1) ++flagged;
            if (e->flag == 1 && e->show) ++shown;
            const SensorDataMatrix* prev = i > 0 ? elementAt(*combined, i - 1) : nullptr;
            // Equal neighbours pass and a NaN is reported, since the test is a negated >=. For
            // sync values 1, 2, 2, 1.5 only index 3 is listed. An element after an empty slot has
            // no neighbour to compare with and is not listed.
            if (prev != nullptr && !(e->syncValue >= prev->syncValue)) unordered.push_back(i);
        }
        std::printf("  flagged:     %d element%s, %d of them highlight their points\n", flagged,
                    flagged == 1 ? "" : "s", shown);

        if (!unordered.empty())
            drops.push_back("sync values out of ascending order at element" +
                            std::string(unordered.size() == 1 ? " " : "s ") + indexList(unordered) +
                            ": the nearest-sample search may pick the wrong sample");
        if (combined->syncSource == nullptr)
            drops.push_back("the combined container has no time base: its samples correct no point");
    }
    // Both lists are filled only after a first sensor has been found, so first is set whenever one
    // of these messages is built.
    for (const SensorView& v : views) {
        if (!v.mismatched.empty())
            drops.push_back(v.kind + ": " + std::to_string(v.mismatched.size()) + " sample" +
                            (v.mismatched.size() == 1 ? "" : "s") + " not merged, the sync value differs (index " +
                            indexList(v.mismatched) + ")");
        if (v.beyond > 0)
            drops.push_back(v.kind + ": " + std::to_string(v.beyond) + " sample" + (v.beyond == 1 ? "" : "s") +
                            " beyond the first sensor's " + std::to_string(first != nullptr ? first->samples->syncs.size() : 0) +
                            " ignored");
    }
    printReportText(world->coverageReport());
    if (!drops.empty()) std::printf("dropped without a word:\n");
    for (const std::string& d : drops) std::printf("  %s\n", d.c_str());
    return 0;
}

}  // namespace

// Each option lives in its own shared_ptr, which the callback copies; the values are therefore
// still there when parsing writes them and the command runs, after this function has returned.
void addSensorsCommand(CLI::App& app, int& exitCode) {
    auto scan = std::make_shared<std::string>();
    auto format = std::make_shared<std::string>("text");
    auto* cmd = app.add_subcommand("sensors", "Show what the library makes of the sensor configuration beside a scan");
    cmd->add_option("SCAN", *scan, "Scan file")->required();
    cmd->add_option("--format", *format,
                    "text, csv (the combined elements) or json (the correction report, coverage from the lines' "
                    "times)")
        ->check(CLI::IsMember({"text", "csv", "json"}));
    auto quiet = std::make_shared<bool>(false);
    cmd->add_flag("-q,--quiet", *quiet, "No notes on standard error");
    setHelpEnd(cmd,
               "CSV columns: index,sync,x,y,z,angle,flag,show; sync in seconds, x, y, z in metres (converted "
               "from the file's unit), angle as the file gives it, in the AngleZ sensor's unit (degrees or "
               "radians).\n"
               "The points are not read: coverage comes from the lines' time stamps, so the report has no time "
               "distances or error bound (qkworld transform --report gives them).\n",
               "qkworld sensors scan.qks --format json");
    cmd->callback([scan, format, quiet, &exitCode] {
        exitCode = runGuarded([&] { return runSensors(*scan, *format, *quiet); });
    });
}

}  // namespace qkcli
