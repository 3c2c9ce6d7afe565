// A sample's "value" attribute reads as TinyXML's QueryDoubleAttribute reads it
// (sscanf "%lf"): the same bits for every text, and the target unchanged where that
// finds no number.

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "sensors/SampleXml.h"

namespace {

constexpr double kUnset = -7.25;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double readThrough(const char* text) {
    TiXmlElement e("data:x");
    e.SetAttribute("value", text);
    double v = kUnset;
    sensors_detail::readDouble(&e, v);
    return v;
}

double readByTinyXml(const char* text) {
    TiXmlElement e("data:x");
    e.SetAttribute("value", text);
    double v = kUnset;
    e.QueryDoubleAttribute("value", &v);
    return v;
}

TEST(ReadDouble, AgreesWithQueryDoubleAttribute) {
    const char* const texts[] = {
        "", " ", "abc", "1", "-2.5", "+.5", " 1.5", "\t2", "\n3", "\v4", "\f5", "\r6", "1.", ".", "-", "+", "- 1",
        "1e", "1e+", "1e-", "1E5x", "0e", "1.5e3.2", "1,5", "1e308", "2e308", "-2e308", "1e-400", "4.9e-324",
        "0.1", "3.141592653589793238462643383279", "123456789012345678901234567890", "  -0", "-0.0",
        "0x", "0x1p3", "0X1P-2", "0x.", "0x.8", "0x1g", "0xg", "00x1", "0x1p", "0x1p+", "1x",
        "inf", "-inf", "INF", "infinity", "infin", "in", "nan", "-nan", "NaN", "nan(123)", "nanx"};
    for (const char* text : texts) {
        const double expected = readByTinyXml(text);
        const double got = readThrough(text);
        EXPECT_TRUE(sameBits(got, expected)) << '"' << text << "\" gave " << got << ", TinyXML " << expected;
    }
}

TEST(ReadDouble, LeavesTheTargetWithoutANumber) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"abc", kUnset}, {"", kUnset}, {"0x", kUnset}, {"infin", kUnset}, {"-", kUnset},
        {" 2.5", 2.5},   {"1e", 1.0},  {"0x1p3", 8.0}, {"7junk", 7.0},
    };
    for (const Case& c : cases) EXPECT_EQ(readThrough(c.text), c.expected) << '"' << c.text << '"';

    TiXmlElement noValue("data:x");
    noValue.SetAttribute("other", "3");
    double v = kUnset;
    sensors_detail::readDouble(&noValue, v);
    sensors_detail::readDouble(nullptr, v);
    EXPECT_EQ(v, kUnset);
}

}  // namespace
