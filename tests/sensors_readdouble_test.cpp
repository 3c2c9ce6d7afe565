// A sample's "value" attribute reads as TinyXML's QueryDoubleAttribute reads it
// (sscanf "%lf"): the same bits for every text, and the target unchanged where that
// finds no number; whole numbers as atoi reads them, held within int.

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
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
        "inf", "-inf", "INF", "infinity", "infin", "in", "nan", "-nan", "NaN", "nan(123)", "nanx",
        // Signs, points and exponents around the common form read without strtod.
        "+-1", "-+1", "--1", "++1", "-.5", "+.", "-.", ".e1", "1.e2", "00.5", "-0", "+0", "0.000", "5e", "5e+",
        "1e-320", "-4.9e-324", "2.4e-324", "2.2250738585072014e-308", "2.2250738585072011e-308", "0.0e-999",
        "1e-999", "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e22", "1e23",
        "9007199254740993", "0.30000000000000004", "2.5e-5 ", "1.5\t", "1.5e3e4", "1..5", "1.5.", "1e5.5"};
    for (const char* text : texts) {
        const double expected = readByTinyXml(text);
        const double got = readThrough(text);
        EXPECT_TRUE(sameBits(got, expected)) << '"' << text << "\" gave " << got << ", TinyXML " << expected;
    }
}

// Numbers as exporters print them, in every width and scale, and long runs of digits
// whose rounding is decided far behind the point.
TEST(ReadDouble, AgreesWithQueryDoubleAttributeOnPrintedNumbers) {
    std::mt19937_64 random(20);
    const char* const formats[] = {"%.3f", "%.6f", "%.17g", "%.9e", "%.25f", "%.0f", "%g"};
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v) || i % 2 == 0) v = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(bits % 80) - 90);
        char text[400];
        std::snprintf(text, sizeof text, formats[i % 7], i % 3 == 0 ? -v : v);
        ++checked;
        const double expected = readByTinyXml(text);
        const double got = readThrough(text);
        ASSERT_TRUE(sameBits(got, expected)) << '"' << text << "\" gave " << got << ", TinyXML " << expected;
    }
    std::string digits = "0.";
    for (int n = 0; n < 800; ++n) digits += static_cast<char>('0' + (n * 7) % 10);
    for (const std::string& text : {digits, "1" + digits.substr(2) + "e-790", "4.9406564584124654e-324" + digits.substr(2)})
        EXPECT_TRUE(sameBits(readThrough(text.c_str()), readByTinyXml(text.c_str()))) << text;
    EXPECT_EQ(checked, 20000);
}

// strtod rounds in the current rounding mode: so does every reading here.
TEST(ReadDouble, FollowsTheRoundingMode) {
    const double nearest = readThrough("0.3");
    const int mode = std::fegetround();
    for (int rounding : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(rounding), 0);
        for (const char* text : {"0.1", "-0.3", "0.3", "1.7976931348623158e308", "2.5e-5"}) {
            const double expected = readByTinyXml(text);
            EXPECT_TRUE(sameBits(readThrough(text), expected)) << text << " in mode " << rounding;
        }
        // 0.3 lies between two doubles, the nearest one below it.
        if (rounding == FE_UPWARD) {
            EXPECT_GT(readThrough("0.3"), nearest);
        }
    }
    std::fesetround(mode);
}

// The text straight from the file ends at its closing quote, not a zero: it reads the
// same as the text TinyXML copies out of the quotes, for whole numbers too.
TEST(ReadDouble, TextEndingAtAQuoteReadsAsTheCopy) {
    const char* const texts[] = {"1.5", "-2", "0x1p3", "infin", "nan(12)", " 7", "1e", "", "abc", "1,5", "2147483648",
                                 "-2147483649", "123456789", "1234567890", "-", "+5", "007", "12x"};
    for (const char* text : texts) {
        const std::string quoted = std::string(text) + "\"/><data_y value=\"9\"/>";
        const sensors_detail::ValueText inFile{true, quoted.c_str(), std::strlen(text)};
        double fromFile = kUnset, copied = kUnset;
        const bool readFromFile = sensors_detail::readDouble(inFile, fromFile);
        TiXmlElement e("data:x");
        e.SetAttribute("value", text);
        EXPECT_EQ(readFromFile, sensors_detail::readDouble(&e, copied)) << text;
        EXPECT_TRUE(sameBits(fromFile, copied)) << text;

        std::int32_t whole = -1;
        int expected = -1;
        EXPECT_EQ(sensors_detail::readInt(inFile, whole), sensors_detail::queryInt(&e, "value", expected)) << text;
        EXPECT_EQ(whole, expected) << text;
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
