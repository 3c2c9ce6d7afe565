// SyncPPS::Read: line ends, field splitting, numbers as strtod reads them, long
// lines and block boundaries, repeated reads, files that cannot be read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "sync/SyncPPS.h"

namespace {

using qkworld::SyncPPS;
using qkworld::SyncPPSPuls;
using testsupport::TempDir;
using testsupport::writeFile;

// Widens byte by byte, which is right for ASCII paths. A UTF-8 name would come out as one wide
// character per byte, so NonAsciiFileName spells its wide name out.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Expected values of one record, in field order. The time is already in seconds, the file's first
// field divided by 1000.
struct Rec {
    double time, latitude, longitude, extra;
};

// NaNs match whatever their payload; other values must agree bit for bit, so a field "-0" has to
// keep its sign.
bool sameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What a plain reading of the rules gives: lines end at LF or CR, a NUL ends the
// content, fields are split at spaces, the first four go through strtod.
std::vector<Rec> reference(const std::string& text) {
    std::vector<Rec> out;
    std::string::size_type start = 0;
    // The <= lets an empty text, or the empty piece after a final line end, run once more and
    // yield no fields. Since start then becomes size + 1, the loop ends.
    while (start <= text.size()) {
        // CR LF is not treated as a pair: it leaves an empty line between the two characters,
        // which has no fields and so adds no record.
        std::string::size_type stop = text.find_first_of("\r\n", start);
        if (stop == std::string::npos) stop = text.size();
        std::string content = text.substr(start, stop - start);
        content = content.substr(0, content.find('\0'));
        std::vector<std::string> fields;
        std::string::size_type p = 0;
        while (p < content.size()) {
            // A space is the sole separator, so a tab remains inside its field and strtod stops at
            // it later.
            if (content[p] == ' ') {
                ++p;
                continue;
            }
            std::string::size_type q = content.find(' ', p);
            if (q == std::string::npos) q = content.size();
            fields.push_back(content.substr(p, q - p));
            p = q;
        }
        // Fewer than four fields give no record, and fields after the fourth are dropped. Whether
        // the four are numeric does not matter, as strtod returns 0 for a word.
        if (fields.size() >= 4) {
            out.push_back({std::strtod(fields[0].c_str(), nullptr) / 1000.0, std::strtod(fields[1].c_str(), nullptr),
                           std::strtod(fields[2].c_str(), nullptr), std::strtod(fields[3].c_str(), nullptr)});
        }
        start = stop + 1;
    }
    return out;
}

class PpsRead : public ::testing::Test {
protected:
    // Cases share the default name p.pps, so each call relies on the new text replacing the
    // previous one.
    std::wstring write(const std::string& text, const std::string& name = "p.pps") {
        const std::string path = dir_.file(name);
        writeFile(path, text);
        return wide(path);
    }

    // Reads text into a fresh object and checks every record against the expectation.
    void expectRecords(const std::string& text, const std::vector<Rec>& expected, const char* what) {
        SyncPPS pps;
        // On a fresh object, Read returns true exactly when at least one record is expected.
        EXPECT_EQ(pps.Read(write(text)), !expected.empty()) << what;
        // Must stop here on a mismatch, because the loop indexes pulses by the expected count.
        ASSERT_EQ(pps.pulses.size(), expected.size()) << what;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const SyncPPSPuls& p = pps.pulses[i];
            EXPECT_EQ(p.index, static_cast<int>(i)) << what;
            EXPECT_TRUE(sameDouble(p.time, expected[i].time)) << what << " record " << i << " time " << p.time;
            EXPECT_TRUE(sameDouble(p.latitude, expected[i].latitude)) << what << " record " << i;
            EXPECT_TRUE(sameDouble(p.longitude, expected[i].longitude)) << what << " record " << i;
            EXPECT_TRUE(sameDouble(p.extra, expected[i].extra)) << what << " record " << i;
            // The remaining members have no source in the file and must stay zero after a read.
            EXPECT_EQ(p.spare, 0.0);
            EXPECT_EQ(p.easting, 0.0);
            EXPECT_EQ(p.northing, 0.0);
            EXPECT_EQ(p.line, 0);
        }
    }

    TempDir dir_;
};

TEST_F(PpsRead, LinesAndFields) {
    const Rec a{1.5, 50.25, 9.75, 120};
    const Rec b{2.5, -33.9, 18.4, 0.5};
    // In "1500 50.25 9.75\t7 120" the third field is "9.75\t7", which strtod reads as 9.75, so 120
    // is still the fourth. The NUL case passes the length 41 because a plain literal would end at
    // the NUL; its first line keeps two fields and gives no record. A byte order mark later in the
    // file belongs to its field, which then reads as 0.
    const struct {
        const char* what;
        std::string text;
        std::vector<Rec> expected;
    } cases[] = {
        {"LF", "1500 50.25 9.75 120\n2500 -33.9 18.4 0.5\n", {a, b}},
        {"CR LF", "1500 50.25 9.75 120\r\n2500 -33.9 18.4 0.5\r\n", {a, b}},
        {"CR alone", "1500 50.25 9.75 120\r2500 -33.9 18.4 0.5\r", {a, b}},
        {"no final line end", "1500 50.25 9.75 120\n2500 -33.9 18.4 0.5", {a, b}},
        {"empty lines", "\n\n1500 50.25 9.75 120\r\n\r\n\n2500 -33.9 18.4 0.5\n\n", {a, b}},
        {"runs of spaces", "   1500  50.25     9.75 120   \n", {a}},
        {"tabs belong to the field", "1500\t50.25\t9.75\t120\n", {}},
        {"tab inside a field", "1500 50.25 9.75\t7 120\n", {{1.5, 50.25, 9.75, 120}}},
        {"three fields", "1500 50.25 9.75\n", {}},
        {"header line of words", "time lat lon height\n1500 50.25 9.75 120\n", {{0, 0, 0, 0}, a}},
        {"six fields, two spaces after the first", "1500  50.25 9.75 120 7 8\n", {a}},
        {"numeric prefixes", "1500ms 50.25deg 9.75, 120;\n", {a}},
        {"NUL ends the content", std::string("1500 50.25\0 9.75 120\n2500 -33.9 18.4 0.5\n", 41), {b}},
        {"signs, hex, exponent, inf", "+1500 0x10 -1e-3 inf\n", {{1.5, 16, -0.001, INFINITY}}},
        {"empty file", "", {}},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF" "1500 50.25 9.75 120\r\n2500 -33.9 18.4 0.5\r\n", {a, b}},
        {"byte order mark alone", "\xEF\xBB\xBF", {}},
        {"the mark only counts first", "1500 50.25 9.75 120\n\xEF\xBB\xBF" "2500 -33.9 18.4 0.5\n",
         {a, {0, -33.9, 18.4, 0.5}}},
    };
    for (const auto& c : cases) expectRecords(c.text, c.expected, c.what);
}

TEST_F(PpsRead, LongLinesAreReadWhole) {
    // 300 characters: one record from the first four fields, the rest of the line ignored.
    std::string line300 = "1500 50.25 9.75 120";
    // 19 characters, 272 spaces and 10 more make 301, and the resize below trims that to 300.
    line300 += std::string(300 - line300.size() - 9, ' ') + "2500 1 2 3";
    line300.resize(300);
    expectRecords(line300 + "\n", {{1.5, 50.25, 9.75, 120}}, "300 characters");

    // 100000 characters, the fourth field far behind the first block of the reader.
    const std::string line100k = "1500 50.25 9.75" + std::string(100000 - 19, ' ') + "120\n";
    // Checks the padding sum: 15 + 99981 + 4 = 100000, line end included.
    ASSERT_EQ(line100k.size(), 100000u);
    expectRecords("1 2 3 4\n" + line100k + "2500 -33.9 18.4 0.5\n",
                  {{0.001, 2, 3, 4}, {1.5, 50.25, 9.75, 120}, {2.5, -33.9, 18.4, 0.5}}, "100000 characters");

    // A long field of digits: one value, as strtod reads it.
    const std::string digits(5000, '7');
    // 5000 digits exceed the range of a double, so strtod gives infinity and the division by 1000
    // leaves it infinite. A fixed-size number buffer would cut the field and give a finite value.
    expectRecords(digits + " 1 2 3\n", {{std::strtod(digits.c_str(), nullptr) / 1000.0, 1, 2, 3}}, "long number");
}

// Many lines of varying length and line ends, across many block boundaries.
TEST_F(PpsRead, LargeFileMatchesThePlainRules) {
    // The seed is fixed, but the order in which the rng() arguments below are evaluated is up to
    // the compiler, so the text may differ between builds. The expectation is derived from the
    // text itself and follows along.
    std::mt19937 rng(12345);
    const char* ends[] = {"\n", "\r\n", "\r", "\n\n"};
    std::string text;
    while (text.size() < 700000) {
        const int kind = static_cast<int>(rng() % 10);
        if (kind == 0) {
            text += std::string(rng() % 200, ' ');  // blank line
        } else if (kind == 1) {
            text += "1 2 3";  // too few fields
        } else {
            // The longest line needs 51 characters: 10 for the time, 13 and 14 for the angles, 8
            // for the last field, 3 extra spaces and 3 separators.
            char line[160];
            std::snprintf(line, sizeof line, "%u %.9f %s%.9f %.3f", static_cast<unsigned>(rng()),
                          (rng() % 180000000) / 1e6 - 90.0, std::string(rng() % 4, ' ').c_str(),
                          (rng() % 360000000) / 1e6 - 180.0, (rng() % 100000) / 10.0);
            text += line;
        }
        text += ends[rng() % 4];
    }
    const std::vector<Rec> expected = reference(text);
    // Guards against a generator change that would leave too few records for the comparison to
    // mean much.
    ASSERT_GT(expected.size(), 10000u);
    expectRecords(text, expected, "large file");
}

// Every field is converted exactly as strtod converts it, also where a shortcut
// would be tempting: many digits, many decimals, exponents, hex, inf and nan.
TEST_F(PpsRead, NumbersAsStrtodReadsThem) {
    // Covers incomplete forms such as "1e" and "0x", where strtod keeps the valid prefix, and
    // values past either end of the range. 9007199254740993 is 2^53 + 1, which no double holds, so
    // it tests rounding.
    const std::vector<std::string> fixed = {
        "0", "-0", "+0", ".5", "5.", ".", "-.", "+", "-", "1e", "1e+", "1e5", "1E-5", "0x1p3", "0X1A", "0x",
        "inf", "-INF", "infinity", "nan", "NaN(123)", "1.7976931348623157e308", "1e999", "4.9e-324", "1e-999",
        "123456789012345", "1234567890123456", "12345678901234567890", "9007199254740993",
        "0.0000000000000000000001", "0.00000000000000000000001", "0.1", "0.2", "0.3", "2.675", "1.0000000000000002",
        "000000000000000000000012.5", "12.500000000000000000000", "--5", "+-5", "5-", "1.2.3", "1,5", "abc", "\x01",
        "\xff\xfe", "9.999999999999999", "99999999999999.9", "0.000000000000001",
    };
    std::mt19937_64 rng(99);
    std::vector<std::string> fields = fixed;
    const char alphabet[] = "0123456789.-+eE";
    for (int i = 0; i < 4000; ++i) {
        std::string f;
        const std::size_t length = 1 + rng() % 28;
        // Even rounds draw from the first 11 characters, digits and the point; odd rounds use all
        // 15, adding signs and exponents. No space or line end can appear, so each line built
        // below has exactly four fields.
        for (std::size_t k = 0; k < length; ++k) f += alphabet[rng() % (i % 2 == 0 ? 11 : 15)];
        fields.push_back(f);
    }
    std::string text;
    std::vector<Rec> expected;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        const std::string& g = fields[(i * 7 + 3) % fields.size()];
        // Each field appears as the first and third of its line, so it is checked both divided by
        // 1000 and unscaled. A second field from elsewhere in the list fills the other two places.
        text += f + " " + g + " " + f + " " + g + "\n";
        const double vf = std::strtod(f.c_str(), nullptr);
        const double vg = std::strtod(g.c_str(), nullptr);
        expected.push_back({vf / 1000.0, vg, vf, vg});
    }
    expectRecords(text, expected, "numbers");
}

TEST_F(PpsRead, ReadsAppendAndNumberFromZero) {
    SyncPPS pps;
    const std::wstring name = write("1000 1 1 1\n2000 2 2 2\n");
    ASSERT_TRUE(pps.Read(name));
    ASSERT_TRUE(pps.Read(name));
    ASSERT_EQ(pps.pulses.size(), 4u);
    // The index restarts with each Read and is therefore not the position in pulses once a second
    // file has been read.
    const int indices[] = {0, 1, 0, 1};
    const double times[] = {1, 2, 1, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pps.pulses[i].index, indices[i]);
        EXPECT_EQ(pps.pulses[i].time, times[i]);
    }
    // Earlier records count: an empty file still gives true, a missing one false.
    EXPECT_TRUE(pps.Read(write("", "empty.pps")));
    // False despite the four records already held, and those records survive the failed read.
    EXPECT_FALSE(pps.Read(wide(dir_.file("missing.pps"))));
    EXPECT_EQ(pps.pulses.size(), 4u);
}

TEST_F(PpsRead, FilesThatCannotBeRead) {
    // One object serves all three failures, so the final check also shows that none of them left a
    // partial record.
    SyncPPS pps;
    EXPECT_FALSE(pps.Read(wide(dir_.file("missing.pps"))));
    EXPECT_FALSE(pps.Read(L""));
    EXPECT_FALSE(pps.Read(wide(dir_.path())));  // a directory opens but reads nothing
    EXPECT_TRUE(pps.pulses.empty());
}

TEST_F(PpsRead, NonAsciiFileName) {
    SyncPPS pps;
    const std::string name = "m\xc3\xa4r\xc3\xbf.pps";  // UTF-8 on disk
    write("1000 1 2 3\n", name);
    // Read has to turn the wide characters U+00E4 and U+00FF into the UTF-8 bytes used on disk.
    // The path returned by write is ignored because wide would split those bytes.
    EXPECT_TRUE(pps.Read(wide(dir_.path()) + L"/m\u00e4r\u00ff.pps"));
    EXPECT_EQ(pps.pulses.size(), 1u);
}

TEST(SyncPPSValues, ConstructionAndCopies) {
    const SyncPPSPuls zero;
    EXPECT_EQ(zero.index, 0);
    EXPECT_EQ(zero.time, 0.0);
    EXPECT_EQ(zero.spare, 0.0);
    EXPECT_EQ(zero.latitude, 0.0);
    EXPECT_EQ(zero.longitude, 0.0);
    EXPECT_EQ(zero.extra, 0.0);
    EXPECT_EQ(zero.easting, 0.0);
    EXPECT_EQ(zero.northing, 0.0);
    EXPECT_EQ(zero.line, 0);
    EXPECT_EQ(qkworld::SyncPPSParam().reserved, 0);

    SyncPPSPuls p;
    // Each member gets a different value, so a copy that skips or swaps members is caught below.
    p.index = 3;
    p.time = 1.5;
    p.spare = 2;
    p.latitude = 50;
    p.longitude = 9;
    p.extra = 7;
    p.easting = 32500000;
    p.northing = 5538630.697;
    p.line = 11;
    SyncPPSPuls q;
    q = p;
    EXPECT_EQ(q.index, 3);
    EXPECT_EQ(q.time, 1.5);
    EXPECT_EQ(q.spare, 2.0);
    EXPECT_EQ(q.latitude, 50.0);
    EXPECT_EQ(q.longitude, 9.0);
    EXPECT_EQ(q.extra, 7.0);
    EXPECT_EQ(q.easting, 32500000.0);
    EXPECT_EQ(q.northing, 5538630.697);
    EXPECT_EQ(q.line, 11);

    SyncPPS a;
    a.pulses.push_back(p);
    a.lines.push_back(zero);
    a.lines.push_back(p);
    const SyncPPS b(a);
    SyncPPS c;
    // Five old entries make sure that assignment replaces the contents: one pulse must remain, not
    // six.
    c.pulses.resize(5);
    c = a;
    // The cast gives both list elements the same pointer type, without which the list's type could
    // not be deduced.
    for (const SyncPPS* s : {&b, static_cast<const SyncPPS*>(&c)}) {
        ASSERT_EQ(s->pulses.size(), 1u);
        ASSERT_EQ(s->lines.size(), 2u);
        EXPECT_EQ(s->pulses[0].northing, p.northing);
        EXPECT_EQ(s->lines[1].line, 11);
    }
    const SyncPPS& same = c;
    // Self-assignment must not clear the vectors before copying from them.
    c = same;
    EXPECT_EQ(c.lines.size(), 2u);
}

}  // namespace
