#include "formats/LasWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "common/OrderedRanges.h"
#include "common/Text.h"
#include "formats/LasHeader.h"
#include "output/ByteSink.h"
#include "output/ScratchFile.h"

namespace qkcli {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the LAS writer stores values in host byte order");

namespace {

constexpr std::size_t kExtraFields = 2;  // line, pixel; and error when asked for
constexpr std::size_t kWideSize = 36 + kExtraFields * 4;  // without the figures

// A point before its scale and offset are known, in a record of the size of the LAS
// 1.4 one: x, y, z, time (double), red, green, blue (uchar), one byte unused, then line,
// pixel (int32) and the error (float) where the LAS 1.4 record has them. The LAS 1.2
// record is 2 bytes shorter (a 34-byte core before the extra bytes), too short to hold
// the point before it is finished: its records are finished from these into less room.
constexpr std::size_t kWideColour = 4 * sizeof(double);
constexpr std::size_t kWideExtra = 36;
static_assert(kWideColour + 3 <= kWideExtra, "the wide record keeps line and pixel in place");

// Where a final record has the fields after the point's return byte.
struct Layout {
    std::uint64_t returns;  // the return byte: return 1 of 1; what follows up to the time is 0
    std::size_t time;
    std::size_t colour;
    std::size_t extra;
};
constexpr Layout kFormat7 = {0x11, 22, 30, 36};  // return 1 and of 1 in four bits each
constexpr Layout kFormat3 = {0x09, 20, 28, 34};  // in three bits each

// The most points a LAS 1.2 header counts.
constexpr std::uint64_t kLegacyMostPoints = std::numeric_limits<std::uint32_t>::max();

// Records finished at a time, at least.
constexpr std::size_t kChunkRecords = 1 << 13;

std::uint16_t colour16(std::uint8_t c) { return static_cast<std::uint16_t>(c * 257); }

// std::llround for |x| < 2^31, without the library call: the fraction x - trunc(x) is exact.
std::int32_t roundHalfAway(double x) {
    const std::int64_t n = static_cast<std::int64_t>(x);
    const double rest = x - static_cast<double>(n);
    // Without branches: the halves fall either way at random.
    return static_cast<std::int32_t>(n + static_cast<std::int64_t>(rest >= 0.5) - static_cast<std::int64_t>(rest <= -0.5));
}

// Turns n wide records of wide bytes into final ones of size bytes in the layout L,
// forward in place: record i goes to i * size, which is not beyond its wide place.
// Every field is read before any is written, and each goes straight to its place
// (small stores gathered into a temporary and read back as one would stall).
template <const Layout& L>
void finishRecords(char* records, std::size_t n, std::size_t wide, std::size_t size, const LasAxis* axes) {
    constexpr bool inPlace = L.extra == kWideExtra;  // the extra bytes stay where they are
    const std::size_t extraBytes = size - L.extra;
    const char* r = records;
    for (char* w = records; w != records + n * size; w += size, r += wide) {
        double x, y, z, time;
        std::memcpy(&x, r, 8);
        std::memcpy(&y, r + 8, 8);
        std::memcpy(&z, r + 16, 8);
        std::memcpy(&time, r + 24, 8);
        const std::uint16_t red = colour16(static_cast<std::uint8_t>(r[kWideColour]));
        const std::uint16_t green = colour16(static_cast<std::uint8_t>(r[kWideColour + 1]));
        const std::uint16_t blue = colour16(static_cast<std::uint8_t>(r[kWideColour + 2]));
        char extra[6 * 4];  // line, pixel and up to four figures
        if (!inPlace) std::memcpy(extra, r + kWideExtra, extraBytes);
        const std::int32_t ix = roundHalfAway((x - axes[0].offset) / axes[0].scale);
        const std::int32_t iy = roundHalfAway((y - axes[1].offset) / axes[1].scale);
        const std::int32_t iz = roundHalfAway((z - axes[2].offset) / axes[2].scale);
        if (!std::isfinite(time)) time = 0.0;
        const std::uint64_t flags = L.returns;  // classification, angle, user data, source 0
        std::memcpy(w, &ix, 4);
        std::memcpy(w + 4, &iy, 4);
        std::memcpy(w + 8, &iz, 4);
        std::memcpy(w + 12, &red, 2);  // intensity: the red channel
        std::memcpy(w + 14, &flags, L.time - 14);
        std::memcpy(w + L.time, &time, 8);
        std::memcpy(w + L.colour, &red, 2);
        std::memcpy(w + L.colour + 2, &green, 2);
        std::memcpy(w + L.colour + 4, &blue, 2);
        if (!inPlace) std::memcpy(w + L.extra, extra, extraBytes);
    }
}

void preadAll(int fd, char* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("cannot read back the LAS records: " + errorText(n < 0 ? errno : EIO));
        data += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
}

void pwriteAll(int fd, const char* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("cannot rewrite the LAS records: " + errorText(n < 0 ? errno : EIO));
        data += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
}

// The GeoTIFF keys of a system in metres named by EPSG codes: the model (projected or
// geocentric), pixels as areas, the system and its linear unit, and a vertical system.
std::vector<LasGeoKey> geoKeysOf(const EpsgCodes& epsg) {
    constexpr std::uint16_t kModelType = 1024, kRasterType = 1025, kGeodeticCrs = 2048, kProjectedCrs = 3072,
                            kLinearUnits = 3076, kVerticalCrs = 4096, kVerticalUnits = 4099;
    constexpr std::uint16_t kProjected = 1, kGeocentric = 3, kPixelIsArea = 1, kMetre = 9001;
    const auto code = [](int c) { return static_cast<std::uint16_t>(c); };
    std::vector<LasGeoKey> keys = {{kModelType, epsg.geocentric ? kGeocentric : kProjected}, {kRasterType, kPixelIsArea}};
    if (epsg.geocentric) {
        keys.push_back({kGeodeticCrs, code(epsg.horizontal)});
    } else {
        keys.push_back({kProjectedCrs, code(epsg.horizontal)});
        keys.push_back({kLinearUnits, kMetre});
    }
    if (epsg.vertical != 0) {
        keys.push_back({kVerticalCrs, code(epsg.vertical)});
        keys.push_back({kVerticalUnits, kMetre});
    }
    return keys;
}

}  // namespace

double LasAxis::stored(double value) const { return offset + scale * roundHalfAway((value - offset) / scale); }

LasAxis chooseLasAxis(const char* axis, double low, double high) {
    LasAxis a;
    a.offset = std::round((low + high) / 2.0);
    const double reach = std::max(high - a.offset, a.offset - low);
    const double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max()) - 1.0;
    while (reach / a.scale > limit) a.scale *= 10.0;
    // Bounds near the largest doubles overflow the offset (and with it the scale).
    if (!std::isfinite(a.offset) || !std::isfinite(a.scale) || !(reach / a.scale <= limit) ||
        !std::isfinite(a.stored(low)) || !std::isfinite(a.stored(high)))
        throw Failure(std::string(axis) + " ranges from " + realText(low) + " to " + realText(high) +
                       ": beyond what a LAS scale and offset can hold");
    return a;
}

std::string lasCrsRefusal(const CoordinateSystem& crs, int minor) {
    if (minor < 4) {
        if (crs.noEpsg.empty()) return std::string();
        return crs.noEpsg + ", and LAS 1.2 records a coordinate system as GeoTIFF keys of EPSG codes; name it by its "
                            "code, or write LAS 1.4, which records it as WKT";
    }
    if (crs.wkt.size() > kLasMaxWkt)
        return "its WKT is " + std::to_string(crs.wkt.size()) + " bytes, longer than a LAS record holds (" +
               std::to_string(kLasMaxWkt) + ")";
    // A name keeps its bytes in the WKT, and the record is one line of text.
    if (printable(crs.wkt) != crs.wkt)
        return "its WKT holds a control byte (a name's line break, tab or escape), which the one line of a LAS WKT "
               "record cannot carry";
    return std::string();
}

LasWriter::LasWriter(ByteSink& out, CloudDescription description) : out_(out), description_(std::move(description)) {
    if (description_.crsWkt.size() > kLasMaxWkt && !legacy())
        throw Failure("the coordinate system's WKT is too long for a LAS record");
    if (!description_.crsWkt.empty() && legacy() && description_.crsEpsg.horizontal == 0)
        throw Failure("the coordinate system has no EPSG code, which LAS 1.2 records it by");
}

LasWriter::~LasWriter() = default;

std::string LasWriter::sourcePrefix() const { return description_.source.empty() ? "" : description_.source + ": "; }

std::size_t LasWriter::extraFloats() const {
    std::size_t n = 0;
    for (PointAttribute a : attributes_) n += a != PointAttribute::Time;
    return n;
}

std::string LasWriter::legacyCountRefusal(std::uint64_t points) const {
    return sourcePrefix() + std::to_string(points) + " points: LAS 1.2 counts at most " +
           std::to_string(kLegacyMostPoints) + "; write LAS 1.4";
}

std::size_t LasWriter::wideSize() const { return kWideSize + 4 * extraFloats(); }
std::size_t LasWriter::recordSize() const { return wideSize() - (legacy() ? kFormat7.extra - kFormat3.extra : 0); }

namespace {

// The description of an attribute's extra bytes field (at most 32 characters).
const char* lasDescription(PointAttribute a) {
    switch (a) {
        case PointAttribute::SigmaH: return "horizontal 1 sigma, m";
        case PointAttribute::SigmaV: return "vertical 1 sigma, m";
        case PointAttribute::Tpu: return "95% uncertainty radius, m";
        default: return "estimated error, m (NaN: unknown)";
    }
}

}  // namespace

LasHeader LasWriter::header(const LasAxis* axes) const {
    LasHeader h;
    const bool crs = !description_.crsWkt.empty();
    if (crs && !legacy()) h.globalEncoding = LasHeader::kWktEncoding;
    h.versionMinor = legacy() ? 2 : 4;
    h.systemIdentifier = "qkworld";
    h.generatingSoftware = "qkworld transform " QKWORLD_VERSION;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr) {
        h.creationDay = static_cast<std::uint16_t>(utc.tm_yday + 1);
        h.creationYear = static_cast<std::uint16_t>(utc.tm_year + 1900);
    }
    h.pointFormat = legacy() ? 3 : 7;
    h.pointRecordLength = static_cast<std::uint16_t>(recordSize());
    for (int i = 0; i < 3; ++i) {
        h.scale[i] = axes[i].scale;
        h.offset[i] = axes[i].offset;
        // The bounds of the points as stored: rounding to the scale may take a point
        // past the bounds of the doubles it came from.
        h.max[i] = bounds_.empty ? 0.0 : axes[i].stored(bounds_.max[i]);
        h.min[i] = bounds_.empty ? 0.0 : axes[i].stored(bounds_.min[i]);
    }
    // Every point is return 1 of 1.
    if (legacy()) {
        h.legacyPoints = static_cast<std::uint32_t>(points_);
        h.legacyPointsByReturn[0] = h.legacyPoints;
    } else {
        h.points = points_;
        h.pointsByReturn[0] = points_;
    }

    std::vector<LasExtraField> fields = {{LasExtraField::kInt32, "line", "scan line, from 0"},
                                         {LasExtraField::kInt32, "pixel", "pixel in its line, from 0"}};
    for (PointAttribute a : attributes_)
        if (a != PointAttribute::Time) fields.push_back({LasExtraField::kFloat, attributeName(a), lasDescription(a)});
    h.records.push_back(LasRecord::extraBytes("scan line and pixel", fields));
    if (crs && !legacy()) h.records.push_back(LasRecord::wkt(description_.crsWkt));
    if (crs && legacy()) h.records.push_back(LasRecord::geoKeys(geoKeysOf(description_.crsEpsg)));
    return h;
}

void LasWriter::begin(std::uint64_t points) {
    if (legacy() && points > kLegacyMostPoints) throw Failure(legacyCountRefusal(points));
    if (out_.rewritableDescriptor() >= 0) {
        // The header as far as it is known, filled in by end().
        const LasAxis axes[3];
        out_.put(header(axes).bytes());
    } else {
        spool_ = std::make_unique<ScratchFile>(ScratchFile::temporaryDirectory());
    }
}

void LasWriter::writeLine(int line, const ScanPoint* points, int count) {
    const std::size_t size = wideSize();
    buffer_.resize(static_cast<std::size_t>(count) * size);
    char* w = buffer_.data();
    const std::int32_t line32 = line;
    for (std::int32_t p = 0; p < count; ++p, w += size) {
        const ScanPoint& s = points[p];
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z))
            throw Failure(sourcePrefix() + "the point at line " + std::to_string(line) + ", pixel " + std::to_string(p) +
                           " is not finite; LAS cannot hold it");
        bounds_.add(s.x, s.y, s.z);
        const double v[4] = {s.x, s.y, s.z, s.time};
        std::memcpy(w, v, sizeof v);
        const std::uint8_t c[4] = {s.colour.red, s.colour.green, s.colour.blue, 0};
        std::memcpy(w + kWideColour, c, 4);
        std::memcpy(w + 36, &line32, 4);
        std::memcpy(w + 40, &p, 4);
        char* extra = w + kWideSize;
        for (PointAttribute a : attributes_) {
            if (a == PointAttribute::Time) continue;
            const float f = errorAsFloat(attributeValue(s, a));
            std::memcpy(extra, &f, 4);
            extra += 4;
        }
    }
    if (spool_)
        spool_->write(buffer_.data(), buffer_.size());
    else
        out_.write(buffer_.data(), buffer_.size());
    points_ += static_cast<std::uint64_t>(count);
}

void LasWriter::end() {
    if (legacy() && points_ > kLegacyMostPoints) throw Failure(legacyCountRefusal(points_));
    static const char* const axisNames[3] = {"x", "y", "z"};
    LasAxis axes[3];
    for (int i = 0; i < 3; ++i) {
        if (bounds_.empty) continue;
        try {
            axes[i] = chooseLasAxis(axisNames[i], bounds_.min[i], bounds_.max[i]);
        } catch (const Failure& e) {
            throw Failure(sourcePrefix() + e.what());
        }
    }

    const std::string h = header(axes).bytes();
    if (spool_) {
        out_.put(h);
        spool_->finishWriting();
        finishAll(axes, -1, 0);
        spool_.reset();
        return;
    }
    const int fd = out_.rewritableDescriptor();
    pwriteAll(fd, h.data(), h.size(), 0);
    finishAll(axes, fd, h.size());
}

void LasWriter::finishAll(const LasAxis* axes, int fd, std::size_t headerBytes) {
    // Chunks of records, few enough to be counted in an int.
    const std::uint64_t most = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    const std::uint64_t perChunk = std::max<std::uint64_t>(kChunkRecords, (points_ + most - 1) / most);
    const int chunks = static_cast<int>((points_ + perChunk - 1) / perChunk);
    const std::size_t wide = wideSize(), size = recordSize();
    const auto recordsIn = [&](int chunk) {
        return static_cast<std::size_t>(std::min(perChunk, points_ - static_cast<std::uint64_t>(chunk) * perChunk));
    };
    const auto finalAt = [&](int chunk) { return static_cast<off_t>(headerBytes + static_cast<std::uint64_t>(chunk) * perChunk * size); };
    // Shorter final records of a chunk land partly where those of the chunks before it
    // wait: they are written in order, once every chunk before has been read.
    const bool inOrder = fd < 0 || size != wide;
    const int window = 2 * threads_;
    std::vector<std::string> buffers(static_cast<std::size_t>(window));
    // A chunk is read from where its records wait, finished, and written back in place
    // by whichever thread has it (the file's offsets keep the order); for a stream, and
    // for records that shrink, the chunks are written in order as they come.
    runOrdered(
        chunks, threads_, window,
        [&](int worker, int chunk) {
            std::string& records = buffers[static_cast<std::size_t>(chunk % window)];
            const std::size_t n = recordsIn(chunk);
            try {
                records.resize(n * wide);
            } catch (const std::bad_alloc&) {
                if (worker == 0) throw;
                throw WorkerUnavailable();
            }
            const std::uint64_t at = static_cast<std::uint64_t>(chunk) * perChunk * wide;
            if (fd < 0)
                spool_->readAt(records.data(), records.size(), at);
            else
                preadAll(fd, records.data(), records.size(), static_cast<off_t>(headerBytes + at));
            if (legacy())
                finishRecords<kFormat3>(records.data(), n, wide, size, axes);
            else
                finishRecords<kFormat7>(records.data(), n, wide, size, axes);
            if (!inOrder) pwriteAll(fd, records.data(), n * size, finalAt(chunk));
        },
        [&](int chunk) {
            if (!inOrder) return;
            const std::string& records = buffers[static_cast<std::size_t>(chunk % window)];
            if (fd < 0)
                out_.write(records.data(), recordsIn(chunk) * size);
            else
                pwriteAll(fd, records.data(), recordsIn(chunk) * size, finalAt(chunk));
        });
    if (fd < 0 || size == wide) return;
    // The file ends after the last final record; its position stays at the end.
    const off_t end = static_cast<off_t>(headerBytes + points_ * size);
    if (::ftruncate(fd, end) != 0 || ::lseek(fd, end, SEEK_SET) != end)
        throw Failure("cannot cut the LAS file to its size: " + errorText(errno));
}

std::unique_ptr<PointWriter> LasWriter::forRange(ByteSink& sink) const {
    auto range = std::make_unique<LasWriter>(sink, description_);
    range->setAttributes(attributes_);
    return range;
}

void LasWriter::appendRange(PointWriter& range, const char* bytes, std::size_t size) {
    LasWriter& part = static_cast<LasWriter&>(range);
    if (!part.bounds_.empty) {
        bounds_.add(part.bounds_.min[0], part.bounds_.min[1], part.bounds_.min[2]);
        bounds_.add(part.bounds_.max[0], part.bounds_.max[1], part.bounds_.max[2]);
    }
    points_ += part.points_;
    part.bounds_ = PointBounds();
    part.points_ = 0;
    if (spool_)
        spool_->write(bytes, size);
    else
        out_.write(bytes, size);
}

}  // namespace qkcli
