// Reading scan files: the lines after the header, into a ScanData, a reader's store or a
// visitor, from memory, a regular file or a stream.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "standin/ScanCursor.h"
#include "standin/ScanFormat.h"
#include "standin/ScanHeader.h"
#include "standin/ScanStore.h"

namespace qks {
namespace {

// Asks for huge pages on a large fresh array that is about to be filled: most of the time of
// filling hundreds of megabytes otherwise goes to faulting in 4 KiB pages. Only a hint.
void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)start;
    (void)end;
#endif
}

// The per-line values of one line as the parser hands them to where the scan is kept.
struct LineValues {
    const std::uint8_t* record;  // lineRecordSize bytes, null when the line has none
    double way;
    double enc2;
    double enc3;
    std::int32_t lineValue;
};

// Keeps the lines in a ScanData: records as byte vectors, points as ScanPoint.
class DataSink {
public:
    explicit DataSink(ScanData& s) : s_(s) {}

    void allocate(const ScanHead& head, std::size_t lines, std::size_t /*withRecord*/) {
        s_.lines.resize(lines);
        // Filled point by point; reserving instead of resizing spares a pass over the array.
        s_.points.reserve(lines * head.pixelsPerLine);
        adviseHugePages(s_.points.data(), s_.points.capacity() * sizeof(ScanPoint));
    }
    void line(std::size_t i, std::uint32_t recordSize, const LineValues& v) {
        ScanLine& line = s_.lines[i];
        line.hasRecord = v.record != nullptr;
        if (line.hasRecord) line.record.assign(v.record, v.record + recordSize);
        line.way = v.way;
        line.enc2 = v.enc2;
        line.enc3 = v.enc3;
        line.lineValue = v.lineValue;
    }
    bool points(Cursor& c, std::size_t /*line*/, std::size_t count) {
        constexpr std::size_t kPiece = kWindow / kPointBytes;
        while (count > 0) {
            const std::size_t n = std::min(count, kPiece);
            if (!c.fetch(n * kPointBytes)) return false;
            const std::uint8_t* p = c.here();
            for (std::size_t k = 0; k < n; ++k, p += kPointBytes) {
                ScanPoint& point = s_.points.emplace_back();
                std::memcpy(&point.x, p, 8);
                std::memcpy(&point.y, p + 8, 8);
                std::memcpy(&point.z, p + 16, 8);
                point.intensity = p[24];
            }
            c.advance(n * kPointBytes);
            count -= n;
        }
        return true;
    }

private:
    ScanData& s_;
};

// Keeps the lines in a reader's store: points as the file's records, values in flat arrays.
class StoreSink {
public:
    explicit StoreSink(ScanStore& store) : store_(store) {}

    void allocate(const ScanHead&, std::size_t lines, std::size_t withRecord) {
        store_.allocate(lines, withRecord);
        adviseHugePages(store_.points.get(), lines * store_.head.pixelsPerLine * kPointBytes);
    }
    void line(std::size_t i, std::uint32_t /*recordSize*/, const LineValues& v) {
        if (v.record != nullptr) store_.setRecord(i, v.record);
        store_.way[i] = v.way;
        store_.enc2[i] = v.enc2;
        store_.enc3[i] = v.enc3;
        store_.lineValue[i] = v.lineValue;
    }
    bool points(Cursor& c, std::size_t line, std::size_t count) {
        return c.copyTo(store_.points.get() + line * store_.head.pixelsPerLine * kPointBytes, count * kPointBytes);
    }

private:
    ScanStore& store_;
};

// Hands the lines to a ScanVisitor and keeps nothing.
class VisitSink {
public:
    VisitSink(const ScanHead& head, ScanVisitor& visitor) : head_(head), visitor_(visitor) {}

    void allocate(const ScanHead&, std::size_t lines, std::size_t) { visitor_.head(head_, lines); }
    void line(std::size_t i, std::uint32_t, const LineValues& v) { visitor_.line(i, v.record, v.way); }
    bool points(Cursor& c, std::size_t line, std::size_t count) {
        constexpr std::size_t kPiece = 1024;
        ScanPoint piece[kPiece];
        while (count > 0) {
            const std::size_t n = std::min(count, kPiece);
            if (!c.fetch(n * kPointBytes)) return false;
            const std::uint8_t* p = c.here();
            for (std::size_t k = 0; k < n; ++k, p += kPointBytes) {
                std::memcpy(&piece[k].x, p, 8);
                std::memcpy(&piece[k].y, p + 8, 8);
                std::memcpy(&piece[k].z, p + 16, 8);
                piece[k].intensity = p[24];
            }
            visitor_.points(line, piece, n);
            c.advance(n * kPointBytes);
            count -= n;
        }
        return true;
    }

private:
    const ScanHead& head_;
    ScanVisitor& visitor_;
};

// The one parser of scan files: validates every field in file order and hands the head to s
// and the lines to sink.
template <class Sink>
qkserr_t parseBody(Cursor& c, ScanHead& s, Sink& sink, std::string& message) {
    const qkserr_t e = ReadScanHeader(c, s, message);
    if (e != QKS_OK) return e;

    const std::size_t lineCountAt = c.offset();
    std::uint32_t lineCount = 0;
    if (!c.read(lineCount, "lineCount", message)) return QKS_ERR_TRUNCATED;
    // Every line takes at least its fixed part and its points, so the count is checked
    // against the bytes that remain before anything is allocated for it; a stream's are
    // known once it ends, and it is read ahead for them as far as a window.
    const std::size_t pointBytes = std::size_t{s.pixelsPerLine} * kPointBytes;
    const std::size_t minLine = kLineFixedBytes + pointBytes;
    c.has(std::size_t{lineCount} * minLine);
    if (std::uint64_t{lineCount} * minLine > c.remaining()) {
        message = at("lineCount", lineCountAt) + ": " + str(lineCount) + " lines need at least " +
                  str(std::uint64_t{lineCount} * minLine) + " bytes, " + str(c.remaining()) + " remain";
        return QKS_ERR_TRUNCATED;
    }
    if (lineCount > static_cast<std::uint32_t>(INT_MAX)) {
        message = at("lineCount", lineCountAt) + ": " + str(lineCount) + " exceeds " + str(INT_MAX);
        return QKS_ERR_RANGE;
    }
    // The bytes beyond the lines' minimum bound how many of them can carry a record.
    const std::size_t withRecord =
        std::min<std::size_t>(lineCount, (c.remaining() - std::size_t{lineCount} * minLine) / s.lineRecordSize);
    sink.allocate(s, lineCount, withRecord);
    auto lineField = [](std::uint32_t i) { return "lines[" + str(i) + "]"; };
    for (std::uint32_t i = 0; i < lineCount; ++i) {
        if (!c.has(minLine)) {
            message = c.truncated(lineField(i), minLine);
            return QKS_ERR_TRUNCATED;
        }
        if (!c.fetch(1)) return QKS_ERR_OPEN;
        const std::uint8_t hasRecord = c.take<std::uint8_t>();
        if (hasRecord > 1) {
            message = at(lineField(i) + ".hasRecord", c.offset() - 1) + ": " + str(hasRecord) + " is neither 0 nor 1";
            return QKS_ERR_RANGE;
        }
        const std::size_t recordBytes = hasRecord ? s.lineRecordSize : 0;
        const std::size_t rest = recordBytes + kLineFixedBytes - 1 + pointBytes;
        if (!c.has(rest)) {
            message = c.truncated(lineField(i), rest);
            return QKS_ERR_TRUNCATED;
        }
        if (!c.fetch(recordBytes + kLineFixedBytes - 1)) return QKS_ERR_OPEN;
        LineValues v{};
        v.record = hasRecord ? c.here() : nullptr;
        c.advance(recordBytes);
        v.way = c.take<double>();
        v.enc2 = c.take<double>();
        v.enc3 = c.take<double>();
        v.lineValue = c.take<std::int32_t>();
        sink.line(i, s.lineRecordSize, v);
        const std::size_t pointsAt = c.offset();
        if (!sink.points(c, i, s.pixelsPerLine)) {
            if (c.failed()) return QKS_ERR_OPEN;
            // A stream that ended inside the points of a line longer than a window.
            message = at(lineField(i) + " points", pointsAt) + ": the file ends after " +
                      str(c.offset() - pointsAt + c.remaining()) + " of " + str(pointBytes) + " bytes";
            return QKS_ERR_TRUNCATED;
        }
    }
    if (c.has(kWindow) || c.remaining() != 0) {  // a stream is read on for as far as a window
        message = at("end of the last line", c.offset()) + ": " +
                  (c.sizeKnown() ? str(c.remaining()) : "at least " + str(kWindow)) + " bytes follow the last line";
        return QKS_ERR_TRAILING;
    }
    if (!c.endsHere()) return QKS_ERR_OPEN;
    return QKS_OK;
}

// parseBody, with a failed read of the file reported as such rather than as the field it hit.
template <class Sink>
qkserr_t parse(Cursor& c, ScanHead& s, Sink& sink, std::string& message) {
    const qkserr_t e = parseBody(c, s, sink, message);
    if (!c.failed()) return e;
    message = c.failure();
    return QKS_ERR_OPEN;
}

// Opens path and gives parse a cursor over it: a regular file is read window by window, any
// other (a pipe, a device) as the parser asks for its bytes, its size being unknown. Messages of the parse that are not
// about reading the file are prefixed with the path.
template <class Parse>
qkserr_t parseDescriptor(int fd, const std::string& path, std::string& message, Parse parse) {
    message.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        message = systemError("cannot read", path, S_ISDIR(st.st_mode) ? EISDIR : errno);
        return QKS_ERR_OPEN;
    }
    const qkserr_t e = withoutThrowing("read the scan", message, [&] {
        // A regular file read from its start has a known size; from elsewhere it is a stream.
        if (S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0) {
            Cursor c(fd, static_cast<std::size_t>(st.st_size), path);
            return parse(c, message);
        }
        Cursor c(fd, path);
        return parse(c, message);
    });
    if (e != QKS_OK && e != QKS_ERR_OPEN) message = path + ": " + message;
    return e;
}

template <class Parse>
qkserr_t parseFile(const std::string& path, std::string& message, Parse parse) {
    message.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        message = systemError("cannot open", path, errno);
        return QKS_ERR_OPEN;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return parseDescriptor(fd, path, message, parse);
}

}  // namespace

qkserr_t ParseScan(const std::uint8_t* data, std::size_t size, ScanData& out, std::string& message) {
    message.clear();
    return withoutThrowing("read the scan", message, [&] {
        ScanData s;
        Cursor c(data, data == nullptr ? 0 : size);
        DataSink sink(s);
        const qkserr_t e = parse(c, s, sink, message);
        if (e == QKS_OK) out = std::move(s);
        return e;
    });
}

qkserr_t ReadScanFile(const std::string& path, ScanData& out, std::string& message) {
    ScanData s;
    const qkserr_t e = parseFile(path, message, [&s](Cursor& c, std::string& text) {
        DataSink sink(s);
        return parse(c, s, sink, text);
    });
    if (e == QKS_OK) out = std::move(s);
    return e;
}

qkserr_t VisitScanFile(const std::string& path, ScanVisitor& visitor, std::string& message) {
    ScanHead head;
    return parseFile(path, message, [&head, &visitor](Cursor& c, std::string& text) {
        VisitSink sink(head, visitor);
        return parse(c, head, sink, text);
    });
}

qkserr_t VisitScanDescriptor(int fd, const std::string& name, ScanVisitor& visitor, std::string& message) {
    ScanHead head;
    return parseDescriptor(fd, name, message, [&head, &visitor](Cursor& c, std::string& text) {
        VisitSink sink(head, visitor);
        return parse(c, head, sink, text);
    });
}

QKSLinebyline* OpenScanFile(const std::wstring& path, qkserr_t* error, std::string* message) {
    QKSLinebyline* reader = nullptr;
    std::string text;
    const qkserr_t e = withoutThrowing("open the scan", text, [&] {
        std::string utf8;
        qksdll::QKConvert::UTF16_to_UTF8(path, utf8);
        auto store = std::make_shared<ScanStore>();
        const qkserr_t parsed = parseFile(utf8, text, [&store](Cursor& c, std::string& m) {
            StoreSink sink(*store);
            return parse(c, store->head, sink, m);
        });
        if (parsed != QKS_OK) return parsed;
        store->resolveFiles(path);
        reader = new QKSLinebyline(std::move(store));
        return QKS_OK;
    });
    if (error != nullptr) *error = e;
    if (message != nullptr) *message = text;
    return reader;
}

}  // namespace qks
