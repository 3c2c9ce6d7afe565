// The LAS header type: the fields that follow from its records, over a table of headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/LasHeader.h"

namespace {

using qkcli::LasExtraField;
using qkcli::LasHeader;
using qkcli::LasRecord;

// Copies the value out with memcpy because fields sit at odd offsets such as 247, where a cast
// pointer would be misaligned. The bytes are taken in the host's order, and offset plus the size
// of T must stay within the string.
template <class T>
T at(const std::string& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

TEST(LasHeader, SizesAndCountsFollowFromTheRecords) {
    const LasExtraField line{LasExtraField::kInt32, "line", "scan line"};
    const LasExtraField error{LasExtraField::kFloat, "error", "m"};
    struct Case {
        std::vector<LasRecord> records;
        std::size_t size;  // the bytes before the first point
    };
    // Each record adds 54 bytes of its own header to its data, and each extra field takes 192. The
    // WKT text of 8 characters counts 9 with its closing zero, so the last case comes to 813 + 63
    // = 876.
    const std::vector<Case> cases = {
        {{}, 375},
        {{LasRecord::extraBytes("one", {line})}, 375 + 54 + 192},
        {{LasRecord::extraBytes("two", {line, error})}, 375 + 54 + 2 * 192},
        {{LasRecord::extraBytes("two", {line, error}), LasRecord::wkt("GEOGCS[]")}, 375 + 54 + 2 * 192 + 54 + 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records.size());
        LasHeader h;
        h.records = c.records;
        h.points = 7;
        const std::string bytes = h.bytes();
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(h.size(), c.size);
        EXPECT_EQ(bytes.compare(0, 4, "LASF"), 0);
        EXPECT_EQ(at<std::uint16_t>(bytes, 94), 375u);
        EXPECT_EQ(at<std::uint32_t>(bytes, 96), c.size);
        EXPECT_EQ(at<std::uint32_t>(bytes, 100), c.records.size());
        EXPECT_EQ(at<std::uint64_t>(bytes, 247), 7u);
        // Records follow the block without gaps, so each start comes from the length of the one
        // before: in the last case the second begins at 375 + 54 + 384 = 813.
        std::size_t record = 375;
        for (const LasRecord& r : c.records) {
            EXPECT_EQ(at<std::uint16_t>(bytes, record + 18), r.recordId);
            EXPECT_EQ(at<std::uint16_t>(bytes, record + 20), r.data.size());
            EXPECT_EQ(bytes.compare(record + 54, r.data.size(), r.data), 0);
            record += 54 + r.data.size();
        }
    }
}

// LAS 1.2 ends its block after the bounds and counts in 32 bits; 1.4 counts in 64 after them.
TEST(LasHeader, TheVersionSetsTheBlockAndWhereThePointsAreCounted) {
    struct Case {
        std::uint8_t minor;
        std::size_t block;
        std::uint32_t legacy;  // the 32-bit count at 107
    };
    const std::vector<Case> cases = {{4, 375, 0}, {2, 227, 9}};
    for (const Case& c : cases) {
        // Cast to int, since a std::uint8_t would be printed as a character.
        SCOPED_TRACE(int(c.minor));
        LasHeader h;
        h.versionMinor = c.minor;
        h.legacyPoints = c.legacy;
        h.legacyPointsByReturn[0] = c.legacy;
        h.points = c.minor >= 4 ? 9 : 0;
        // The larger id is given first, so the directory check below also shows that the keys get
        // sorted.
        h.records = {LasRecord::geoKeys({{3072, 32632}, {1024, 1}})};
        const std::string bytes = h.bytes();
        // The directory takes 8 bytes for its head and 8 for each key: 453 bytes in all for 1.4,
        // 305 for 1.2.
        ASSERT_EQ(bytes.size(), c.block + 54 + 8 + 2 * 8);
        EXPECT_EQ(at<std::uint16_t>(bytes, 94), c.block);
        EXPECT_EQ(at<std::uint32_t>(bytes, 96), bytes.size());
        EXPECT_EQ(at<std::uint32_t>(bytes, 107), c.legacy);
        EXPECT_EQ(at<std::uint32_t>(bytes, 111), c.legacy);
        // With a block of 227 bytes, offset 247 already lies inside the first record's header, so
        // there is no 64-bit count to read.
        if (c.block > 247) {
            EXPECT_EQ(at<std::uint64_t>(bytes, 247), 9u);
        }
        // The key directory: version 1.1.0, two keys, in the order of their ids.
        const std::vector<std::uint16_t> keys = {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32632};
        for (std::size_t k = 0; k < keys.size(); ++k)
            EXPECT_EQ(at<std::uint16_t>(bytes, c.block + 54 + 2 * k), keys[k]) << k;
        EXPECT_EQ(at<std::uint16_t>(bytes, c.block + 18), 34735);
    }
}

}  // namespace
