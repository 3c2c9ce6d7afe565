#pragma once
// The header of a LAS 1.4 or 1.2 file: the public header block, then its variable
// length records, each field at the offset the format fixes, little-endian.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qkcli {

// One extra bytes field of the points, as its descriptor in the extra bytes record gives it.
struct LasExtraField {
    static constexpr std::uint8_t kInt32 = 6;
    static constexpr std::uint8_t kFloat = 9;
    static constexpr std::size_t kSize = 192;  // a descriptor's bytes

    std::uint8_t dataType = kInt32;
    std::string name;         // at most 32 bytes
    std::string description;  // at most 32 bytes
};

// A GeoTIFF key whose value is a short of its own (the key directory holds it).
struct LasGeoKey {
    std::uint16_t id = 0;
    std::uint16_t value = 0;
};

// A variable length record: its header (user id, record id, description) and its data.
struct LasRecord {
    static constexpr std::size_t kHeaderSize = 54;
    static constexpr std::uint16_t kExtraBytesId = 4;      // of user "LASF_Spec"
    static constexpr std::uint16_t kWktId = 2112;          // of user "LASF_Projection"
    static constexpr std::uint16_t kGeoKeysId = 34735;     // of user "LASF_Projection"

    std::string userId;       // at most 16 bytes
    std::uint16_t recordId = 0;
    std::string description;  // at most 32 bytes
    std::string data;         // at most 65535 bytes

    // The extra bytes record of fields.
    static LasRecord extraBytes(const std::string& description, const std::vector<LasExtraField>& fields);
    // The coordinate system as OGC WKT, a string with its terminating zero.
    static LasRecord wkt(const std::string& wkt);
    // The coordinate system as a GeoTIFF key directory (version 1.1.0), keys in the
    // order of their ids.
    static LasRecord geoKeys(std::vector<LasGeoKey> keys);
};

// The public header block and the records after it.
struct LasHeader {
    static constexpr std::size_t kBlockSize = 375;        // of LAS 1.4
    static constexpr std::size_t kLegacyBlockSize = 227;  // of LAS 1.2, up to the bounds
    static constexpr std::uint16_t kWktEncoding = 1u << 4;  // global encoding: the coordinate system is WKT

    std::uint16_t globalEncoding = 0;
    std::uint8_t versionMajor = 1;
    std::uint8_t versionMinor = 4;
    std::string systemIdentifier;    // at most 32 bytes
    std::string generatingSoftware;  // at most 32 bytes
    std::uint16_t creationDay = 0;   // of the year, from 1; 0: unknown
    std::uint16_t creationYear = 0;
    std::uint8_t pointFormat = 0;
    std::uint16_t pointRecordLength = 0;
    // The 32-bit counts of LAS 1.2; in 1.4 they stay 0, as they must for point formats
    // 6 and above.
    std::uint32_t legacyPoints = 0;
    std::uint32_t legacyPointsByReturn[5] = {};
    double scale[3] = {0.0, 0.0, 0.0};
    double offset[3] = {0.0, 0.0, 0.0};
    double max[3] = {0.0, 0.0, 0.0};
    double min[3] = {0.0, 0.0, 0.0};
    std::uint64_t points = 0;              // LAS 1.4 only, as what follows
    std::uint64_t pointsByReturn[15] = {};
    std::vector<LasRecord> records;

    // The bytes before the first point: the block and the records. The header size,
    // the offset to the point data and the number of records follow from them.
    std::string bytes() const;
    std::size_t size() const;
    // The public header block's size: 375 bytes for 1.4, 227 before.
    std::size_t blockSize() const { return versionMinor >= 4 ? kBlockSize : kLegacyBlockSize; }
};

}  // namespace qkcli
