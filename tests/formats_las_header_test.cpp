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
        std::size_t record = 375;
        for (const LasRecord& r : c.records) {
            EXPECT_EQ(at<std::uint16_t>(bytes, record + 18), r.recordId);
            EXPECT_EQ(at<std::uint16_t>(bytes, record + 20), r.data.size());
            EXPECT_EQ(bytes.compare(record + 54, r.data.size(), r.data), 0);
            record += 54 + r.data.size();
        }
    }
}

}  // namespace
