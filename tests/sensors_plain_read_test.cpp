// A sensor configuration read sample by sample leaves exactly what reading it as one
// document leaves: checked on configurations and on every truncation, every deletion
// of a byte and every insertion of a few bytes at every place. A sample read straight
// from the text gives what TinyXML's reading of the same sample gives.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sensors/PlainXml.h"
#include "sensors/SensorKinds.h"
#include "sensors/config/ConfigFindings.h"
#include "support/ReadBothWays.h"
#include "support/ScanBuilder.h"
#include "support/TempDir.h"

namespace {

// Ten lines of three points from 10:30:15 on, 100 ms apart; line 7 without a record.
std::shared_ptr<const qks::ScanData> timedScan() {
    qks::ScanData scan = testsupport::makeScan(10, 3);
    scan.typeCode = 16;
    scan.scannerType = 16;
    scan.hasHeader = true;
    scan.longKeys = {{11333, 10}, {11334, 30}, {11335, 15}};
    scan.lines[7] = qks::ScanLine();
    return std::make_shared<const qks::ScanData>(scan);
}

// Both name forms, units, a sample without sync, a name given twice, text and a nested
// element inside samples, values that are not numbers, a block of an unknown id, a pulse window.
const char* const kFull = R"(<?xml version="1.0" encoding="UTF-8"?>
<qk>
 <sensors>
  <sensor><sensor_id>PosXYZ</sensor_id><sensor_resolution unit="mm">1</sensor_resolution>
   <sensor_use>1</sensor_use><sensor_sync h="10" m="30" s="0">time</sensor_sync></sensor>
  <sensor><sensor:id>AngleZ</sensor:id><sensor:resolution unit='deg'>0.1</sensor:resolution>
   <sensor:use>1</sensor:use><sensor:sync h="10" m="30" s="0">time</sensor:sync></sensor>
  <sensor><sensor_id>Flag</sensor_id><sensor_use>2</sensor_use></sensor>
  <sensorSync><sensor:id>PPS</sensor:id><sensor:start>15.1</sensor:start><sensor:stop>15.3</sensor:stop>
   <sensor:show>1</sensor:show><sensor:useTime>0</sensor:useTime></sensorSync>
 </sensors>
 <datas>
  <data id="PosXYZ">
   <s><data_sync value="15"/><data_x value="250"/><data_y value="-1e3"/><data_z value="0x10"/></s>
   <s><data_sync value="15.2"/><data_x value="260"/><data:x value="9"/><data_y value="nan"/><data_z value="abc"/></s>
   <s><data_x value="1"/></s>
   <s> a text <data:sync value="15.4"><n/></data:sync><data_z value=" 3"/></s>
  </data>
  <other id="x"><a><b/></a></other>
  <data id="AngleZ">
   <s><data:sync value="15"/><data:angle value="90"/></s>
   <s><data:sync value="15.2"/><data_angle value="inf"/></s>
   <s><data_sync value="15.3"/><data_angle value="-45"/></s>
  </data>
  <data id="Flag"><s><data_sync value="15"/><data_flag value="1"/></s><s><data_sync value="15.2"/><data_flag value=""/></s></data>
 </datas>
</qk>
)";

// Two sensors of one kind with other units read one block; the angle sensor first.
const char* const kShared = R"(<qk><sensors>
<sensor><sensor_id>AngleZ</sensor_id><sensor_resolution unit="rad"/><sensor_sync>time</sensor_sync></sensor>
<sensor><sensor_id>PosXYZ</sensor_id><sensor_resolution unit="cm"/><sensor_sync>time</sensor_sync></sensor>
<sensor><sensor_id>PosXYZ</sensor_id><sensor_resolution unit="m"/></sensor>
<sensor><sensor_id>PosXYZ</sensor_id><sensor_resolution unit="cm"/></sensor>
</sensors><datas><d id="PosXYZ"><p><data_sync value="0.1"/><data_x value="5"/></p></d>
<d id="AngleZ"><a><data_sync value="0.1"/><data_angle value="1.5"/></a>
<a><data_sync value="0.3"/><data_angle value="-3"/></a></d>
<d id="PosXYZ"><p><data_sync value="0.1"/><data_x value="7"/></p><p><data_sync value="0.2"/></p></d></datas></qk>
)";

struct Outcome {
    long cases = 0;
    long plain = 0;
    long different = 0;
    std::vector<std::string> differences;  // the first few
};

class PlainReading : public ::testing::Test {
protected:
    // Reads bytes both ways; notes a difference under the case's name.
    void compare(const std::string& bytes, const std::string& name, Outcome& out) {
        testsupport::writeFile(config_, bytes);
        bool sampleBySample = false;
        const std::string plain = readboth::readOnce(scan_, scanPath_, true, &sampleBySample);
        if (sampleBySample) ++out.plain;
        const std::string whole = readboth::readOnce(scan_, scanPath_, false);
        ++out.cases;
        if (plain == whole) return;
        ++out.different;
        if (out.differences.size() < 10) out.differences.push_back(name);
    }

    // The configuration, every truncation, every deletion of one byte and every insertion
    // of one of a few bytes that change what the text means.
    Outcome mutations(const std::string& seed) {
        static const char kInserted[] = {'<', '>', '/', '"', ' ', 'x', '&', '\r', '='};
        Outcome out;
        compare(seed, "as it is", out);
        for (std::size_t i = 0; i <= seed.size(); ++i) {
            compare(seed.substr(0, i), "cut at " + std::to_string(i), out);
            if (i < seed.size()) compare(seed.substr(0, i) + seed.substr(i + 1), "without byte " + std::to_string(i), out);
            for (char c : kInserted)
                compare(seed.substr(0, i) + c + seed.substr(i), std::string("'") + c + "' at " + std::to_string(i), out);
        }
        return out;
    }

    testsupport::TempDir dir_;
    std::string scanPath_ = dir_.file("scan.qks");
    std::string config_ = dir_.file("scan.user.qkpos");
    std::shared_ptr<const qks::ScanData> scan_ = timedScan();
};

// A byte-order mark, comments and processing instructions where exporters put them.
const char* const kCommented = "\xEF\xBB\xBF<!-- exported -->\n<?xml version=\"1.0\"?>\n<qk><sensors>\n"
    "<sensor><sensor_id>PosXYZ</sensor_id><!-- in metres --><sensor_sync>time</sensor_sync></sensor>\n"
    "</sensors><?app v=1?><datas>\n<!-- positions --><d id=\"PosXYZ\">\n"
    "<p><data_sync value=\"0.1\"/><!-- x --><data_x value=\"5\"/></p><?pi?>\n"
    "<!-- <p><data_sync value=\"9\"/></p> --><p><data_sync value=\"0.2\"/></p></d></datas></qk>\n<!-- end -->\n";

TEST_F(PlainReading, EveryMutationOfTheConfigurationsReadsTheSameBothWays) {
    for (const char* seed : {kFull, kShared, kCommented}) {
        const Outcome out = mutations(seed);
        std::cout << out.cases << " cases, " << out.plain << " read sample by sample, " << out.different
                  << " differences\n";
        EXPECT_EQ(out.different, 0) << "first: " << (out.differences.empty() ? "" : out.differences.front());
        // Most mutations leave the text plain or make it malformed; both ways must be met often.
        EXPECT_GT(out.plain, out.cases / 10);
        EXPECT_LT(out.plain, out.cases);
    }
}

TEST_F(PlainReading, AnythingBeyondThePlainFormIsReadAsOneDocument) {
    const std::string base = kShared;
    const std::string tail = base.substr(4);
    struct Case {
        const char* what;
        std::string text;
        bool plain;
    } cases[] = {
        {"plain", base, true},
        {"CR LF line ends", [&] { std::string s = base; for (std::size_t p = 0; (p = s.find('\n', p)) != std::string::npos; p += 2) s.insert(p, "\r"); return s; }(), true},
        {"byte-order mark", "\xEF\xBB\xBF" + base, true},
        {"byte-order mark and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n" + base, true},
        {"comment", "<!-- c -->" + base, true},
        {"comment before the declaration", "<!-- c -->\n<?xml version=\"1.0\"?><?pi?>" + base, true},
        {"two declarations", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?>" + base, false},
        {"comment and instruction after the root", base + "<!-- end --><?done?>\n", true},
        {"instructions and comments between samples",
         [&] { std::string s = base; s.insert(s.find("<p>"), "<?pi a=1 ?><!-- <p><data_sync value=\"9\"/></p> -->"); return s; }(), true},
        {"comment in a sample", [&] { std::string s = base; s.insert(s.find("<p>") + 3, "<!--</p>-->"); return s; }(), true},
        {"comment between blocks", [&] { std::string s = base; s.insert(s.find("<d id"), "<!-- <d id=\"PosXYZ\"> -->"); return s; }(), true},
        {"comment not closed", "<!-- c " + base, false},
        {"comment of non-ASCII text", "<!-- \xC3\xA4 -->" + base, false},
        {"instruction named like a declaration", "<?XML version=\"1.0\"?>" + base, false},
        {"document type", "<!DOCTYPE qk>" + base, false},
        {"entity", "<qk a=\"&amp;\">" + tail, false},
        {"non-ASCII text", "<qk>\xC3\xA4" + tail, false},
        {"CDATA", "<qk><![CDATA[x]]>" + tail, false},
        {"declaration later", "<qk><?xml version=\"1.0\"?>" + tail, false},
        {"unquoted attribute", "<qk a=1>" + tail, false},
        {"text between samples", [&] { std::string s = base; s.insert(s.find("<p>"), "t"); return s; }(), false},
        {"a second root", base + "<qk/>", false},
    };
    for (const Case& c : cases) {
        Outcome out;
        compare(c.text, c.what, out);
        EXPECT_EQ(out.different, 0) << c.what;
        EXPECT_EQ(out.plain, c.plain ? 1 : 0) << c.what;
    }
}

// A world whose calculateValues changes the samples: each sensor gets copies of its own.
class ShiftingWorld : public DynamicWorld {
public:
    using DynamicWorld::DynamicWorld;
    void calculateValues(SensorExternBase* sensor) override {
        for (int i = 0; i < sensor->count; ++i) sensor->samples[i]->syncValue += 0.05 * i;
        if (sensor->count > 1) {  // and drops the last sample
            --sensor->count;
            delete sensor->samples[sensor->count];
            sensor->samples[sensor->count] = nullptr;
        }
    }
};

TEST_F(PlainReading, AWorldOfItsOwnCalculateValuesGetsTheSameSamplesBothWays) {
    for (const char* seed : {kFull, kShared}) {
        testsupport::writeFile(config_, seed);
        std::string both[2];
        for (int way = 0; way < 2; ++way) {
            QKSLinebyline* reader = qks::OpenScan(scan_, testsupport::widen(scanPath_));
            ASSERT_NE(reader, nullptr);
            {
                ShiftingWorld world(reader, false);
                world.setSampleBySample(way == 0);
                std::wstring name = testsupport::widen(config_);
                EXPECT_TRUE(world.ReadSensors(name, reader, 0));
                EXPECT_EQ(world.configFindings().sampleBySample, way == 0);
                readboth::Bytes b;
                readboth::containers(b, world);
                readboth::report(b, world);
                both[way] = b.str();
            }
            CloseLineByLine(reader);
        }
        EXPECT_EQ(both[0], both[1]);
    }
}

// Samples of the shape read straight from the text: both name forms, both quotes, white
// space where it may be, a child given twice, and values of every sort.
const char* const kSamples[] = {
    "<s><data_sync value=\"15.25\"/><data_x value=\"-1e3\"/><data_y value='+.5'/><data_z value=\"0x10\"/></s>",
    "<p>\n\t<data:sync  value =  '1.' /> <data_angle value=\" 3\"/><data_flag value=\"-12\"/>"
    "<data_x value=\"abc\"/><data:x value=\"2\"/>\n</p\t>",
    "<a><data_sync value=\"4.9e-324\"/><data_angle value=\"1e400\"/><data_flag value=\"2147483648\"/>"
    "<data_x value=\"nan\"/><data_y value=\"\"/><data_z value=\"1,5\"/></a>",
    "<s><data_x value=\"1\"/><data:sync value=\"2\"/><data_sync value=\"3\"/><data_sync value=\"4\"/></s>",
    "<s><data_flag value=\"1.5\"/><data_sync value=\"-0\"/><data:flag value=\"7\"/></s>",
    "<s></s>",
};

// What TinyXML reads from text, and what the reading straight from it gives, agree for
// every kind: the end of the sample, the values (to the bit), the sync child and the
// values that read as no number. False when text is not read straight.
bool readsAsTinyXml(const std::string& text, std::string& difference) {
    sensors_detail::PlainSample fast;
    if (!sensors_detail::plainSample(text.data(), text.data() + text.size(), fast)) return false;
    TiXmlElement element("");
    const char* next = element.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (next != fast.end) difference = "ends elsewhere";
    for (const sensors_detail::SensorKind& kind : sensors_detail::kSensorKinds) {
        double byTinyXml[sensors_detail::kMaxValues], straight[sensors_detail::kMaxValues];
        kind.defaults(byTinyXml);
        kind.defaults(straight);
        int notNumbersByTinyXml = 0, notNumbersStraight = 0;
        const bool syncByTinyXml = kind.readValues(&element, byTinyXml, notNumbersByTinyXml);
        const bool syncStraight = kind.readPlain(fast, straight, notNumbersStraight);
        if (syncByTinyXml != syncStraight || notNumbersByTinyXml != notNumbersStraight ||
            std::memcmp(byTinyXml, straight, sizeof(double) * static_cast<std::size_t>(kind.valueCount)) != 0)
            difference += std::string(" ") + kind.id;
    }
    return true;
}

TEST(PlainSample, EveryMutationReadStraightReadsAsTinyXmlDoes) {
    static const char kInserted[] = {'<', '>', '/', '"', '\'', ' ', '\n', '=', 'x', '&', '1', '.', '-', 'e', ':'};
    long straight = 0, cases = 0;
    std::vector<std::string> differences;
    const auto check = [&](const std::string& text) {
        ++cases;
        std::string difference;
        if (!readsAsTinyXml(text, difference)) return;
        ++straight;
        if (!difference.empty() && differences.size() < 10) differences.push_back(text + ":" + difference);
    };
    for (const char* seed : kSamples) {
        const std::string s = seed;
        std::string difference;
        EXPECT_TRUE(readsAsTinyXml(s, difference)) << s;
        for (std::size_t i = 0; i <= s.size(); ++i) {
            check(s.substr(0, i));
            if (i < s.size()) check(s.substr(0, i) + s.substr(i + 1));
            for (char c : kInserted) check(s.substr(0, i) + c + s.substr(i));
        }
    }
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences, first: " << differences.front();
    // Many mutations keep the shape, many leave it.
    EXPECT_GT(straight, cases / 5);
    EXPECT_LT(straight, cases * 4 / 5);
}

TEST(PlainSample, AnyOtherShapeIsLeftToTinyXml) {
    const char* const others[] = {
        "<s a=\"1\"><data_sync value=\"1\"/></s>",                        // an attribute on the sample
        "<s ><data_sync value=\"1\"/></s>",                                // white space in its start tag
        "<s><data_sync/></s>",                                               // a child without a value
        "<s><data_sync value=\"1\" other=\"2\"/></s>",                       // a second attribute
        "<s><data_sync value=\"1\"></data_sync></s>",                        // a child with an end tag
        "<s><data_sync value=\"&amp;\"/></s>",                               // an entity
        "<s><data_sync value=\"\xC3\xA4\"/></s>",                              // non-ASCII text
        "<s><!-- c --><data_sync value=\"1\"/></s>",                         // a comment
        "<s>t<data_sync value=\"1\"/></s>",                                  // text
        "<s><data_sync value=\"1\"/></t>",                                   // another end tag
        "<s><a value=\"1\"/><a value=\"2\"/><a value=\"3\"/><a value=\"4\"/><a value=\"5\"/>"
        "<a value=\"6\"/><a value=\"7\"/><a value=\"8\"/><a value=\"9\"/></s>",  // more children than it holds
    };
    for (const char* text : others) {
        sensors_detail::PlainSample fast;
        EXPECT_FALSE(sensors_detail::plainSample(text, text + std::strlen(text), fast)) << text;
    }
}

}  // namespace
