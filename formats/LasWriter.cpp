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
constexpr std::size_t kRecordSize = 36 + kExtraFields * 4;  // without the error

// A point before its scale and offset are known, in a record of the final size: x, y,
// z, time (double), red, green, blue (uchar), one byte unused, then line, pixel (int32)
// and the error (float) where the final record has them.
constexpr std::size_t kWideColour = 4 * sizeof(double);
static_assert(kWideColour + 3 <= 36, "the wide record keeps line and pixel in place");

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

// Turns n wide records of size bytes into final ones, in place: every field is read
// before any is written, and each goes straight to its place (small stores gathered
// into a temporary and read back as one would stall).
void finishRecords(char* records, std::size_t n, std::size_t size, const LasAxis* axes) {
    for (char* w = records; w != records + n * size; w += size) {
        double x, y, z, time;
        std::memcpy(&x, w, 8);
        std::memcpy(&y, w + 8, 8);
        std::memcpy(&z, w + 16, 8);
        std::memcpy(&time, w + 24, 8);
        const std::uint16_t red = colour16(static_cast<std::uint8_t>(w[kWideColour]));
        const std::uint16_t green = colour16(static_cast<std::uint8_t>(w[kWideColour + 1]));
        const std::uint16_t blue = colour16(static_cast<std::uint8_t>(w[kWideColour + 2]));
        const std::int32_t ix = roundHalfAway((x - axes[0].offset) / axes[0].scale);
        const std::int32_t iy = roundHalfAway((y - axes[1].offset) / axes[1].scale);
        const std::int32_t iz = roundHalfAway((z - axes[2].offset) / axes[2].scale);
        if (!std::isfinite(time)) time = 0.0;
        const std::uint64_t flags = 0x11;  // return 1 of 1; classification, angle, source 0
        std::memcpy(w, &ix, 4);
        std::memcpy(w + 4, &iy, 4);
        std::memcpy(w + 8, &iz, 4);
        std::memcpy(w + 12, &red, 2);  // intensity: the red channel
        std::memcpy(w + 14, &flags, 8);
        std::memcpy(w + 22, &time, 8);
        std::memcpy(w + 30, &red, 2);
        std::memcpy(w + 32, &green, 2);
        std::memcpy(w + 34, &blue, 2);
        // Line, pixel and the error stay where they are.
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

LasWriter::LasWriter(ByteSink& out, std::string source, std::string crsWkt)
    : out_(out), source_(std::move(source)), wkt_(std::move(crsWkt)) {
    if (wkt_.size() > kLasMaxWkt)
        throw Failure("the coordinate system's WKT is too long for a LAS record");
}

LasWriter::~LasWriter() = default;

std::string LasWriter::sourcePrefix() const { return source_.empty() ? "" : source_ + ": "; }

std::size_t LasWriter::withError() const {
    for (PointAttribute a : attributes_)
        if (a == PointAttribute::Error) return 1;
    return 0;
}

std::size_t LasWriter::recordSize() const { return kRecordSize + 4 * withError(); }

LasHeader LasWriter::header(const LasAxis* axes) const {
    LasHeader h;
    if (!wkt_.empty()) h.globalEncoding = LasHeader::kWktEncoding;
    h.systemIdentifier = "qkworld";
    h.generatingSoftware = "qkworld transform " QKWORLD_VERSION;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr) {
        h.creationDay = static_cast<std::uint16_t>(utc.tm_yday + 1);
        h.creationYear = static_cast<std::uint16_t>(utc.tm_year + 1900);
    }
    h.pointFormat = 7;
    h.pointRecordLength = static_cast<std::uint16_t>(recordSize());
    for (int i = 0; i < 3; ++i) {
        h.scale[i] = axes[i].scale;
        h.offset[i] = axes[i].offset;
        // The bounds of the points as stored: rounding to the scale may take a point
        // past the bounds of the doubles it came from.
        h.max[i] = bounds_.empty ? 0.0 : axes[i].stored(bounds_.max[i]);
        h.min[i] = bounds_.empty ? 0.0 : axes[i].stored(bounds_.min[i]);
    }
    h.points = points_;
    h.pointsByReturn[0] = points_;  // every point is return 1 of 1

    std::vector<LasExtraField> fields = {{LasExtraField::kInt32, "line", "scan line, from 0"},
                                         {LasExtraField::kInt32, "pixel", "pixel in its line, from 0"}};
    if (withError()) fields.push_back({LasExtraField::kFloat, "error", "estimated error, m (NaN: unknown)"});
    h.records.push_back(LasRecord::extraBytes("scan line and pixel", fields));
    if (!wkt_.empty()) h.records.push_back(LasRecord::wkt(wkt_));
    return h;
}

void LasWriter::begin(std::uint64_t) {
    if (out_.rewritableDescriptor() >= 0) {
        // The header as far as it is known, filled in by end().
        const LasAxis axes[3];
        out_.put(header(axes).bytes());
    } else {
        spool_ = std::make_unique<ScratchFile>(ScratchFile::temporaryDirectory());
    }
}

void LasWriter::writeLine(int line, const ScanPoint* points, int count) {
    const std::size_t size = recordSize();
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
        if (size > kRecordSize) {
            const float error = errorAsFloat(s.error);
            std::memcpy(w + kRecordSize, &error, 4);
        }
    }
    if (spool_)
        spool_->write(buffer_.data(), buffer_.size());
    else
        out_.write(buffer_.data(), buffer_.size());
    points_ += static_cast<std::uint64_t>(count);
}

void LasWriter::end() {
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
    const std::size_t size = recordSize();
    const int window = 2 * threads_;
    std::vector<std::string> buffers(static_cast<std::size_t>(window));
    // A chunk is read from where its records wait, finished, and written back in place
    // by whichever thread has it (the file's offsets keep the order); for a stream, the
    // chunks are written in order as they come.
    runOrdered(
        chunks, threads_, window,
        [&](int worker, int chunk) {
            std::string& records = buffers[static_cast<std::size_t>(chunk % window)];
            const std::uint64_t first = static_cast<std::uint64_t>(chunk) * perChunk;
            const std::size_t n = static_cast<std::size_t>(std::min(perChunk, points_ - first));
            try {
                records.resize(n * size);
            } catch (const std::bad_alloc&) {
                if (worker == 0) throw;
                throw WorkerUnavailable();
            }
            const std::uint64_t at = first * size;
            if (fd < 0)
                spool_->readAt(records.data(), records.size(), at);
            else
                preadAll(fd, records.data(), records.size(), static_cast<off_t>(headerBytes + at));
            finishRecords(records.data(), n, size, axes);
            if (fd >= 0) pwriteAll(fd, records.data(), records.size(), static_cast<off_t>(headerBytes + at));
        },
        [&](int chunk) {
            if (fd >= 0) return;
            const std::string& records = buffers[static_cast<std::size_t>(chunk % window)];
            out_.write(records.data(), records.size());
        });
}

std::unique_ptr<PointWriter> LasWriter::forRange(ByteSink& sink) const {
    auto range = std::make_unique<LasWriter>(sink, source_, wkt_);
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
