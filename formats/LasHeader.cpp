/*
 * Lays out the bytes that precede the first LAS point. The record builders pack their payloads
 * into zero-filled blocks, and bytes() writes the fixed block, then each record behind a 54-byte
 * header of its own. The length depends on the version and the records, not on counts or bounds,
 * which lets LasWriter write a provisional header and later overwrite it in place.
 */
#include "formats/LasHeader.h"

#include <algorithm>
#include <cstring>

namespace qkcli {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the LAS header stores values in host byte order");

namespace {

// Little-endian fields into a block of bytes, zero where nothing is put.
class Block {
public:
    explicit Block(std::size_t size) : bytes_(size, '\0') {}
    // T sets how many bytes are written, so callers name it where the argument's own type is
    // wider. The offset is not checked: offset plus sizeof(T) must stay within the block.
    template <class T>
    void put(std::size_t offset, T value) {
        std::memcpy(&bytes_[offset], &value, sizeof value);
    }
    // s in a field of width bytes, cut there, padded with zeros.
    void text(std::size_t offset, std::size_t width, const std::string& s) {
        // A string that fills the width gets no terminating zero.
        std::memcpy(&bytes_[offset], s.data(), std::min(width, s.size()));
    }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

// Keeps the low 16 bits, so v must be at most 65535 to survive unchanged.
std::uint16_t u16(std::size_t v) { return static_cast<std::uint16_t>(v); }

}  // namespace

LasRecord LasRecord::extraBytes(const std::string& description, const std::vector<LasExtraField>& fields) {
    Block data(fields.size() * LasExtraField::kSize);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::size_t d = f * LasExtraField::kSize;
        data.put<std::uint8_t>(d + 2, fields[f].dataType);
        data.text(d + 4, 32, fields[f].name);
        data.text(d + 160, 32, fields[f].description);
    }
    return {"LASF_Spec", kExtraBytesId, description, std::move(data.bytes())};
}

LasRecord LasRecord::wkt(const std::string& wkt) {
    // The added zero counts towards the data size: 65534 bytes of WKT make the full 65535.
    return {"LASF_Projection", kWktId, "OGC coordinate system WKT", wkt + std::string(1, '\0')};
}

LasRecord LasRecord::geoKeys(std::vector<LasGeoKey> keys) {
    std::sort(keys.begin(), keys.end(), [](const LasGeoKey& a, const LasGeoKey& b) { return a.id < b.id; });
    // A header of four shorts (version 1, revision 1.0, the number of keys), then each key
    // as its id, 0 (the value is here), a count of 1 and the value.
    std::vector<std::uint16_t> shorts = {1, 1, 0, u16(keys.size())};
    // Four shorts a key: 3 keys give 4 + 12 = 16 shorts, 32 bytes.
    for (const LasGeoKey& k : keys) shorts.insert(shorts.end(), {k.id, 0, 1, k.value});
    Block data(shorts.size() * 2);
    for (std::size_t i = 0; i < shorts.size(); ++i) data.put<std::uint16_t>(2 * i, shorts[i]);
    return {"LASF_Projection", kGeoKeysId, "GeoTIFF GeoKeyDirectoryTag", std::move(data.bytes())};
}

std::size_t LasHeader::size() const {
    std::size_t n = blockSize();
    for (const LasRecord& r : records) n += LasRecord::kHeaderSize + r.data.size();
    return n;
}

std::string LasHeader::bytes() const {
    Block h(blockSize());
    h.text(0, 4, "LASF");
    h.put<std::uint16_t>(6, globalEncoding);
    h.put<std::uint8_t>(24, versionMajor);
    h.put<std::uint8_t>(25, versionMinor);
    h.text(26, 32, systemIdentifier);
    h.text(58, 32, generatingSoftware);
    h.put<std::uint16_t>(90, creationDay);
    h.put<std::uint16_t>(92, creationYear);
    h.put<std::uint16_t>(94, u16(blockSize()));
    h.put<std::uint32_t>(96, static_cast<std::uint32_t>(size()));
    h.put<std::uint32_t>(100, static_cast<std::uint32_t>(records.size()));
    h.put<std::uint8_t>(104, pointFormat);
    h.put<std::uint16_t>(105, pointRecordLength);
    h.put<std::uint32_t>(107, legacyPoints);
    for (int r = 0; r < 5; ++r) h.put<std::uint32_t>(111 + 4 * r, legacyPointsByReturn[r]);
    for (int i = 0; i < 3; ++i) {
        h.put<double>(131 + 8 * i, scale[i]);
        h.put<double>(155 + 8 * i, offset[i]);
        // Maximum and minimum alternate by axis: x at 179 and 187, y at 195 and 203.
        h.put<double>(179 + 16 * i, max[i]);
        h.put<double>(187 + 16 * i, min[i]);
    }
    // These offsets lie past the end of the 227-byte block.
    if (blockSize() == kBlockSize) {
        h.put<std::uint64_t>(247, points);
        for (int r = 0; r < 15; ++r) h.put<std::uint64_t>(255 + 8 * r, pointsByReturn[r]);
    }

    std::string out = std::move(h.bytes());
    for (const LasRecord& r : records) {
        Block v(LasRecord::kHeaderSize);
        v.text(2, 16, r.userId);
        v.put<std::uint16_t>(18, r.recordId);
        v.put<std::uint16_t>(20, u16(r.data.size()));
        v.text(22, 32, r.description);
        out += v.bytes();
        out += r.data;
    }
    return out;
}

}  // namespace qkcli
