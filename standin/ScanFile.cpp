/*
 * Turns scan files into a ScanData, a reader's store or visitor calls, and writes a ScanData back
 * to disk. One parser, parseBody, checks the fields in file order over a Cursor and passes the
 * lines to a sink; the sinks differ in where the lines go. The head is filled before the sink's
 * allocate runs, and then line and points follow for one line after the other, an order the sinks
 * depend on. Read errors stay in the Cursor until parse turns them into the result. Writing
 * validates first, builds the whole file in memory and renames a temporary file into place.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "standin/ScanStore.h"
#include "standin/TempFiles.h"

namespace qks {
namespace {

static_assert(sizeof(double) == 8, "f64 fields");

constexpr char kMagic[4] = {'Q', 'K', 'S', 'F'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint8_t kFlagWayMode = 1;
constexpr std::uint8_t kFlagHeader = 2;
// 29 bytes: the flag byte, three doubles and a 32-bit value. A record, when there is one, sits
// between the flag and the doubles. The flag is read on its own, so the parser later asks for this
// less 1, or 28.
constexpr std::size_t kLineFixedBytes = 1 + 3 * 8 + 4;  // hasRecord, way, enc2, enc3, lineValue

std::string str(std::uint64_t v) { return std::to_string(v); }

// Asks for huge pages on a large fresh array that is about to be filled: most of the time of
// filling hundreds of megabytes otherwise goes to faulting in 4 KiB pages. Only a hint.
void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    // The start is rounded up and the end down to 2 MiB, so only whole huge pages inside the array
    // are named and neighbouring memory is left alone. An array from 3 MiB to 9 MiB gives 4 MiB to
    // 8 MiB; one without a whole block gives an end at or below the start and no call.
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)start;
    (void)end;
#endif
}

// ---- reading ----

constexpr std::size_t kWindow = std::size_t{4} << 20;  // bytes a file is read in at a time
static_assert(kWindow >= 65536 * 12 + 4096, "a key table and a record fit the window");

// The bytes of a scan, in memory or read from a file window by window. Offsets and the bytes
// that remain always refer to the whole scan, whose size is known up front, so every count is
// checked against the whole rest of the file. Bytes at the current offset are addressable
// once fetch (or need) has brought them in; a read error sets failed() and its message.
class Cursor {
public:
    // An in-memory scan is a window that already covers everything: base_ stays 0 and length_ is
    // the full size, so fetch succeeds for any n that has() allows, without a refill.
    Cursor(const std::uint8_t* data, std::size_t size) : size_(size), data_(data), length_(size) {}
    // size is the file's size from fstat; nothing past it is read.
    Cursor(int fd, std::size_t size, std::string path)
        : size_(size), fd_(fd), path_(std::move(path)), buffer_(new std::uint8_t[kWindow]) {
        data_ = buffer_.get();
    }

    std::size_t offset() const { return pos_; }
    std::size_t remaining() const { return size_ - pos_; }
    const std::uint8_t* here() const { return data_ + (pos_ - base_); }
    void advance(std::size_t n) { pos_ += n; }

    // Comparing with the bytes left, rather than pos_ + n with size_, keeps a huge n from wrapping
    // around.
    bool has(std::size_t n) const { return n <= remaining(); }
    std::string truncated(const std::string& field, std::size_t n) const {
        return field + " at offset " + str(pos_) + ": the file ends after " + str(remaining()) + " of " + str(n) +
               " bytes";
    }
    // Makes the next n bytes addressable; they must exist (has(n)) and fit the window.
    bool fetch(std::size_t n) { return pos_ + n <= base_ + length_ || refill(n); }
    // False with a message naming field when fewer than n bytes remain or they cannot be read.
    bool need(std::size_t n, const std::string& field, std::string& message) {
        if (!has(n)) {
            message = truncated(field, n);
            return false;
        }
        return fetch(n);
    }

    template <class T>
    T take() {
        T v;
        // Copied with memcpy because fields follow each other unpadded and may be misaligned for
        // T. The bytes keep the host's order, as in Writer::put. The caller must have fetched
        // sizeof v bytes, since nothing is checked here.
        std::memcpy(&v, here(), sizeof v);
        pos_ += sizeof v;
        return v;
    }

    template <class T>
    bool read(T& v, const std::string& field, std::string& message) {
        if (!need(sizeof v, field, message)) return false;
        v = take<T>();
        return true;
    }

    // Copies the next n bytes, which must exist, to out; a long run from a file is read
    // straight into out.
    bool copyTo(std::uint8_t* out, std::size_t n) {
        if (n == 0) return true;
        // The buffered bytes go first, which also brings pos_ level with the descriptor, so a
        // direct read below continues at the right offset. A copy of 5 MiB with 2 MiB buffered
        // takes 2 MiB from the window and 3 MiB by a direct read.
        const std::size_t buffered = std::min(n, base_ + length_ - pos_);
        std::memcpy(out, here(), buffered);
        pos_ += buffered;
        out += buffered;
        n -= buffered;
        if (n == 0) return true;
        if (n < kWindow / 4) {
            if (!fetch(n)) return false;
            std::memcpy(out, here(), n);
            pos_ += n;
            return true;
        }
        if (!readFully(out, n)) return false;
        pos_ += n;
        // The direct read went past the window, so the window is emptied and placed at pos_;
        // otherwise here() would point at stale bytes.
        base_ = pos_;
        length_ = 0;
        return true;
    }

    // After the last line: true when the file still ends where fstat said.
    bool endsHere() {
        if (fd_ < 0) return true;
        // All size_ bytes have been read by the time the parser gets here, so one more byte means
        // that the file grew. Called earlier, the probe would swallow a byte of the scan.
        std::uint8_t probe = 0;
        ssize_t n;
        while ((n = ::read(fd_, &probe, 1)) < 0 && errno == EINTR) {
        }
        if (n == 0) return true;
        fail(n < 0 ? std::strerror(errno) : "the file grew while it was read");
        return false;
    }

    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }

private:
    // Moves the unread bytes to the front of the buffer and reads until n bytes are there.
    bool refill(std::size_t n) {
        if (fd_ < 0 || n > kWindow) return fail("read beyond the window");
        const std::size_t kept = base_ + length_ - pos_;
        // This is a memmove because the kept bytes can overlap their new place at the front.
        // here() depends on base_, so the move has to come before base_ changes.
        std::memmove(buffer_.get(), here(), kept);
        base_ = pos_;
        length_ = kept;
        // Reads as far ahead as the buffer and the file allow, not just n bytes. In a 10 MiB file
        // with pos_ at 3.5 MiB and 0.5 MiB kept, want is 4 MiB, so 3.5 MiB are read and the window
        // ends at 7.5 MiB.
        const std::size_t want = std::min(kWindow, size_ - base_);
        if (!readFully(buffer_.get() + length_, want - length_)) return false;
        length_ = want;
        return true;
    }

    bool readFully(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            const ssize_t got = ::read(fd_, out, std::min<std::size_t>(n, 1 << 30));
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail(std::strerror(errno));
            }
            // Callers ask for no more than the size from fstat leaves, so an end of file here
            // means the file is shorter than it was.
            if (got == 0) return fail("the file shrank while it was read");
            out += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    bool fail(const std::string& reason) {
        failure_ = "cannot read " + path_ + ": " + reason;
        return false;
    }

    std::size_t size_;
    std::size_t pos_ = 0;
    int fd_ = -1;
    std::string path_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    const std::uint8_t* data_ = nullptr;  // the window: file offsets base_ to base_ + length_
    std::size_t base_ = 0;
    std::size_t length_ = 0;
    std::string failure_;
};

std::string at(const std::string& field, std::size_t offset) { return field + " at offset " + str(offset); }

// Sorts a copy, so the caller's keys stay in file order, then looks for equal neighbours. With
// several duplicates it reports the smallest: 5, 3, 5, 3 sorts to 3, 3, 5, 5 and gives 3.
// duplicate is left untouched when the result is true.
template <class Value>
bool keysUnique(std::vector<std::pair<std::int32_t, Value>> keys, std::int32_t& duplicate) {
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (keys[i].first == keys[i - 1].first) {
            duplicate = keys[i].first;
            return false;
        }
    }
    return true;
}

// A u32 length followed by that many bytes of text.
qkserr_t readName(Cursor& c, const std::string& field, std::string& out, std::string& message) {
    const std::size_t start = c.offset();
    std::uint32_t length = 0;
    if (!c.read(length, field + " length", message)) return QKS_ERR_TRUNCATED;
    // Checked before need, which has to bring the whole name into the window at once; without the
    // limit a length could be near 4 GiB.
    if (length > kMaxNameLength) {
        message = at(field + " length", start) + ": " + str(length) + " exceeds " + str(kMaxNameLength);
        return QKS_ERR_RANGE;
    }
    if (!c.need(length, field, message)) return QKS_ERR_TRUNCATED;
    out.assign(reinterpret_cast<const char*>(c.here()), length);
    c.advance(length);
    return QKS_OK;
}

// A u32 count of (i32 key, Value) pairs, at most kMaxKeys, keys unique.
template <class Value>
qkserr_t readKeys(Cursor& c, const std::string& field, std::vector<std::pair<std::int32_t, Value>>& out,
                  std::string& message) {
    const std::size_t start = c.offset();
    std::uint32_t count = 0;
    if (!c.read(count, field + " count", message)) return QKS_ERR_TRUNCATED;
    if (count > kMaxKeys) {
        message = at(field + " count", start) + ": " + str(count) + " exceeds " + str(kMaxKeys);
        return QKS_ERR_RANGE;
    }
    // An entry is packed in the file: 8 bytes with a 32-bit value and 12 with a double, whatever
    // padding the pair has in memory. Three double keys therefore need 36 bytes.
    const std::size_t entry = 4 + sizeof(Value);
    if (!c.need(count * entry, field, message)) return QKS_ERR_TRUNCATED;
    // The count is bounded and its bytes are present by now, so a false count cannot cause a large
    // allocation, and the takes below need no checks.
    out.resize(count);
    for (auto& kv : out) {
        kv.first = c.take<std::int32_t>();
        kv.second = c.take<Value>();
    }
    std::int32_t duplicate = 0;
    if (!keysUnique(out, duplicate)) {
        message = at(field, start + 4) + ": key " + std::to_string(duplicate) + " appears more than once";
        return QKS_ERR_DUPLICATE;
    }
    return QKS_OK;
}

// The per-line values of one line as the parser hands them to where the scan is kept.
struct LineValues {
    // Points into the cursor's window, so a sink must use or copy it inside line(); the next fetch
    // may overwrite it.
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
    // Appends, so it relies on getting the lines in order with pixelsPerLine points each;
    // ScanData::point finds them by that layout. A line wider than the window is taken in pieces
    // of whole point records, since one fetch cannot bring in more.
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
        // The store keeps the file's point records byte for byte, so a line is one copy to its
        // place, line * pixelsPerLine records in, and very wide lines can bypass the window.
        return c.copyTo(store_.points.get() + line * store_.head.pixelsPerLine * kPointBytes, count * kPointBytes);
    }

private:
    ScanStore& store_;
};

// Hands the lines to a ScanVisitor and keeps nothing.
class VisitSink {
public:
    VisitSink(const ScanHead& head, ScanVisitor& visitor) : head_(head), visitor_(visitor) {}

    // The parser calls this once the head is complete and the line count has been checked, which
    // makes it the place to report the head; nothing is allocated.
    void allocate(const ScanHead&, std::size_t lines, std::size_t) { visitor_.head(head_, lines); }
    void line(std::size_t i, std::uint32_t, const LineValues& v) { visitor_.line(i, v.record, v.way); }
    bool points(Cursor& c, std::size_t line, std::size_t count) {
        constexpr std::size_t kPiece = 1024;
        // Reused for each piece, so the pointer given to the visitor holds good only during the
        // call. A line of 2500 points arrives as 1024, 1024 and 452; a line of none gives no call.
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
    if (c.remaining() == 0) {
        message = "magic at offset 0: the file is empty";
        return QKS_ERR_TRUNCATED;
    }
    // Compares only the bytes that exist, so a short file is judged by how it starts: "QX" is
    // reported as not a scan file, while "QK" passes here and fails below as truncated.
    const std::size_t magicBytes = std::min<std::size_t>(c.remaining(), 4);
    if (!c.fetch(magicBytes)) return QKS_ERR_OPEN;
    if (std::memcmp(c.here(), kMagic, magicBytes) != 0) {
        message = "magic at offset 0: not a scan file (\"QKSF\" expected)";
        return QKS_ERR_MAGIC;
    }
    if (!c.need(4, "magic", message)) return QKS_ERR_TRUNCATED;
    c.advance(4);

    // The fields before modelName, which starts at offset 32, have fixed places, so their messages
    // use literal offsets; later ones take theirs from the cursor.
    std::uint32_t version = 0;
    if (!c.read(version, "version", message)) return QKS_ERR_TRUNCATED;
    if (version != kVersion) {
        message = at("version", 4) + ": " + str(version) + " is not a known version (1 expected)";
        return QKS_ERR_VERSION;
    }
    if (!c.read(s.typeCode, "typeCode", message) || !c.read(s.scannerType, "scannerType", message) ||
        !c.read(s.lineRecordSize, "lineRecordSize", message))
        return QKS_ERR_TRUNCATED;
    if (s.lineRecordSize < kMinRecordSize || s.lineRecordSize > kMaxRecordSize) {
        message = at("lineRecordSize", 16) + ": " + str(s.lineRecordSize) + " is outside " + str(kMinRecordSize) +
                  " to " + str(kMaxRecordSize);
        return QKS_ERR_RANGE;
    }
    if (!c.read(s.scanInfoValue, "scanInfoValue", message) || !c.read(s.pixelsPerLine, "pixelsPerLine", message))
        return QKS_ERR_TRUNCATED;
    if (s.pixelsPerLine > kMaxPixels) {
        message = at("pixelsPerLine", 24) + ": " + str(s.pixelsPerLine) + " exceeds " + str(kMaxPixels);
        return QKS_ERR_RANGE;
    }
    std::uint8_t flags = 0;
    if (!c.read(flags, "flags", message)) return QKS_ERR_TRUNCATED;
    // Unknown bits are refused rather than ignored: 5 leaves 4 after masking and fails, while 3
    // passes with both flags set.
    if ((flags & ~(kFlagWayMode | kFlagHeader)) != 0) {
        message = at("flags", 28) + ": unknown bits in " + str(flags) + " (only bits 0 and 1 are defined)";
        return QKS_ERR_RANGE;
    }
    s.wayMode = (flags & kFlagWayMode) != 0;
    s.hasHeader = (flags & kFlagHeader) != 0;
    if (!c.need(3, "reserved", message)) return QKS_ERR_TRUNCATED;
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t b = c.take<std::uint8_t>();
        if (b != 0) {
            message = at("reserved", 29 + static_cast<std::size_t>(i)) + ": " + str(b) + " where 0 is required";
            return QKS_ERR_RANGE;
        }
    }

    qkserr_t e = readName(c, "modelName", s.modelName, message);
    if (e != QKS_OK) return e;
    if (!c.need(16 * 8, "worldMatrix", message)) return QKS_ERR_TRUNCATED;
    for (double& v : s.worldMatrix) v = c.take<double>();
    if ((e = readKeys(c, "longKeys", s.longKeys, message)) != QKS_OK) return e;
    if ((e = readKeys(c, "doubleKeys", s.doubleKeys, message)) != QKS_OK) return e;

    const std::size_t fileCountAt = c.offset();
    std::uint32_t fileCount = 0;
    if (!c.read(fileCount, "fileCount", message) || !c.read(s.firstFile, "firstFile", message))
        return QKS_ERR_TRUNCATED;
    if (fileCount > kMaxFiles) {
        message = at("fileCount", fileCountAt) + ": " + str(fileCount) + " exceeds " + str(kMaxFiles);
        return QKS_ERR_RANGE;
    }
    // A value equal to fileCount is allowed, which a file without entries needs: fileCount 0 goes
    // with firstFile 0.
    if (s.firstFile > fileCount) {
        message = at("firstFile", fileCountAt + 4) + ": " + str(s.firstFile) + " exceeds fileCount " + str(fileCount);
        return QKS_ERR_RANGE;
    }
    // An entry has at least 12 bytes: a 4-byte name length, a possibly empty name and two 32-bit
    // numbers. Testing this before the resize keeps a false count from allocating entries the file
    // cannot hold. has() is used instead of need because the whole list may be larger than the
    // window.
    if (!c.has(std::size_t{fileCount} * 12)) {
        message = c.truncated("file entries", std::size_t{fileCount} * 12);
        return QKS_ERR_TRUNCATED;
    }
    s.files.resize(fileCount);
    for (std::uint32_t i = 0; i < fileCount; ++i) {
        const std::string field = "files[" + str(i) + "]";
        ScanFileEntry& f = s.files[i];
        if ((e = readName(c, field + ".name", f.name, message)) != QKS_OK) return e;
        if (!c.need(8, field + ".lineCount", message)) return QKS_ERR_TRUNCATED;
        f.lineCount = c.take<std::uint32_t>();
        f.firstLine = c.take<std::uint32_t>();
    }

    const std::size_t lineCountAt = c.offset();
    std::uint32_t lineCount = 0;
    if (!c.read(lineCount, "lineCount", message)) return QKS_ERR_TRUNCATED;
    // Every line takes at least its fixed part and its points, so the count is checked
    // against the bytes that remain before anything is allocated for it.
    const std::size_t pointBytes = std::size_t{s.pixelsPerLine} * kPointBytes;
    const std::size_t minLine = kLineFixedBytes + pointBytes;
    // The product is formed in 64 bits. With pixelsPerLine 0 a line takes 29 bytes, so 10 lines
    // need 290, and a file with 289 left is refused.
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
        // The count check allowed only for lines without a record, so the records of earlier lines
        // can use up the bytes of later ones, and the rest is tested again for each line.
        if (!c.has(minLine)) {
            message = c.truncated(lineField(i), minLine);
            return QKS_ERR_TRUNCATED;
        }
        // No message is set at this or the later fetches; parse takes it from the cursor.
        if (!c.fetch(1)) return QKS_ERR_OPEN;
        const std::uint8_t hasRecord = c.take<std::uint8_t>();
        if (hasRecord > 1) {
            message = at(lineField(i) + ".hasRecord", c.offset() - 1) + ": " + str(hasRecord) + " is neither 0 nor 1";
            return QKS_ERR_RANGE;
        }
        const std::size_t recordBytes = hasRecord ? s.lineRecordSize : 0;
        // The flag byte is already consumed, hence the minus 1. With a 72-byte record, the part
        // before the points is 72 + 28 = 100 bytes.
        const std::size_t rest = recordBytes + kLineFixedBytes - 1 + pointBytes;
        if (!c.has(rest)) {
            message = c.truncated(lineField(i), rest);
            return QKS_ERR_TRUNCATED;
        }
        // The record and the fixed values are fetched together and the points separately: v.record
        // must stay valid until sink.line has returned, and the points of one line may exceed the
        // window.
        if (!c.fetch(recordBytes + kLineFixedBytes - 1)) return QKS_ERR_OPEN;
        LineValues v{};
        v.record = hasRecord ? c.here() : nullptr;
        c.advance(recordBytes);
        v.way = c.take<double>();
        v.enc2 = c.take<double>();
        v.enc3 = c.take<double>();
        v.lineValue = c.take<std::int32_t>();
        sink.line(i, s.lineRecordSize, v);
        if (!sink.points(c, i, s.pixelsPerLine)) return QKS_ERR_OPEN;
    }
    if (c.remaining() != 0) {
        message = at("end of the last line", c.offset()) + ": " + str(c.remaining()) + " bytes follow the last line";
        return QKS_ERR_TRAILING;
    }
    if (!c.endsHere()) return QKS_ERR_OPEN;
    return QKS_OK;
}

// parseBody, with a failed read of the file reported as such rather than as the field it hit.
template <class Sink>
qkserr_t parse(Cursor& c, ScanHead& s, Sink& sink, std::string& message) {
    const qkserr_t e = parseBody(c, s, sink, message);
    // A read error inside need looks like a truncated field and leaves message unset, so the
    // cursor's failure overrides whatever parseBody returned.
    if (!c.failed()) return e;
    message = c.failure();
    return QKS_ERR_OPEN;
}

std::string systemError(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// Opens path and gives parse a cursor over it: a regular file is read window by window, any
// other (a pipe) whole into memory, its size being unknown. Messages of the parse that are not
// about reading the file are prefixed with the path.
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
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // A directory can be opened for reading, so it is turned away here; fstat itself succeeded
        // then and errno says nothing, hence EISDIR. When fstat fails, st is still zeroed, S_ISDIR
        // is false and errno is used.
        message = systemError("cannot read", path, S_ISDIR(st.st_mode) ? EISDIR : errno);
        return QKS_ERR_OPEN;
    }
    qkserr_t e;
    if (S_ISREG(st.st_mode)) {
        Cursor c(fd, static_cast<std::size_t>(st.st_size), path);
        e = parse(c, message);
    } else {
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                message = systemError("cannot read", path, errno);
                return QKS_ERR_OPEN;
            }
            if (n == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
            // An endless stream (a device such as /dev/zero) that is no scan ends here.
            if (std::memcmp(bytes.data(), kMagic, std::min<std::size_t>(bytes.size(), 4)) != 0) break;
        }
        // After a wrong start only the bytes read so far are here, which is enough for the parser
        // to report the magic.
        Cursor c(bytes.data(), bytes.size());
        e = parse(c, message);
    }
    // Messages that come with QKS_ERR_OPEN already contain the path, and a prefix would repeat it.
    if (e != QKS_OK && e != QKS_ERR_OPEN) message = path + ": " + message;
    return e;
}

// ---- writing ----

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    // Writes as many bytes as T has, so the argument's type decides the field width; sizes and
    // flags are cast to the file's type first.
    template <class T>
    void put(T v) {
        std::uint8_t b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        bytes(b, sizeof v);
    }
    void name(const std::string& s) {
        put(static_cast<std::uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }

private:
    std::vector<std::uint8_t>& out_;
};

// Bytes of the lines section after lineCount.
std::size_t linesSize(const ScanData& s) {
    std::size_t n = s.points.size() * kPointBytes;
    for (const ScanLine& l : s.lines) n += kLineFixedBytes + (l.hasRecord ? l.record.size() : 0);
    return n;
}

// Bytes before the lines section, to reserve the output once.
std::size_t headSize(const ScanData& s) {
    // 32 is the fixed part from the magic to the reserved bytes; then come the name, 128 bytes of
    // matrix, both key tables, the two file numbers and lineCount. With no name, keys or files
    // this is 32 + 4 + 128 + 4 + 4 + 8 + 4 = 184.
    std::size_t n = 32 + 4 + s.modelName.size() + 16 * 8 + 4 + 8 * s.longKeys.size() + 4 +
                    12 * s.doubleKeys.size() + 8 + 4;
    for (const ScanFileEntry& f : s.files) n += 12 + f.name.size();
    return n;
}

// Writes all of bytes to fd; false with errno set on failure.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        // A write may take only part of the data, so the loop goes on from where it stopped; an
        // interrupted one is tried again.
        const ssize_t n = ::write(fd, bytes, std::min<std::size_t>(size, 1 << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Checks the limits the parser enforces and also what only a ScanData can break: the size of each
// record and the number of points. It stops at the first broken rule. SerializeScan depends on it
// before casting sizes to 32 bits and writing lines in place.
qkserr_t ValidateScan(const ScanData& s, std::string& message) {
    auto fail = [&](const std::string& text) {
        message = text;
        return QKS_ERR_INVALID;
    };
    if (s.lineRecordSize < kMinRecordSize || s.lineRecordSize > kMaxRecordSize)
        return fail("lineRecordSize: " + str(s.lineRecordSize) + " is outside " + str(kMinRecordSize) + " to " +
                    str(kMaxRecordSize));
    if (s.pixelsPerLine > kMaxPixels)
        return fail("pixelsPerLine: " + str(s.pixelsPerLine) + " exceeds " + str(kMaxPixels));
    if (s.modelName.size() > kMaxNameLength)
        return fail("modelName: length " + str(s.modelName.size()) + " exceeds " + str(kMaxNameLength));
    if (s.longKeys.size() > kMaxKeys)
        return fail("longKeys: count " + str(s.longKeys.size()) + " exceeds " + str(kMaxKeys));
    if (s.doubleKeys.size() > kMaxKeys)
        return fail("doubleKeys: count " + str(s.doubleKeys.size()) + " exceeds " + str(kMaxKeys));
    std::int32_t duplicate = 0;
    if (!keysUnique(s.longKeys, duplicate))
        return fail("longKeys: key " + std::to_string(duplicate) + " appears more than once");
    if (!keysUnique(s.doubleKeys, duplicate))
        return fail("doubleKeys: key " + std::to_string(duplicate) + " appears more than once");
    if (s.files.size() > kMaxFiles) return fail("fileCount: " + str(s.files.size()) + " exceeds " + str(kMaxFiles));
    if (s.firstFile > s.files.size())
        return fail("firstFile: " + str(s.firstFile) + " exceeds fileCount " + str(s.files.size()));
    for (std::size_t i = 0; i < s.files.size(); ++i)
        if (s.files[i].name.size() > kMaxNameLength)
            return fail("files[" + str(i) + "].name: length " + str(s.files[i].name.size()) + " exceeds " +
                        str(kMaxNameLength));
    if (s.lines.size() > static_cast<std::size_t>(INT_MAX))
        return fail("lineCount: " + str(s.lines.size()) + " exceeds " + str(INT_MAX));
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
        const ScanLine& l = s.lines[i];
        const std::size_t expected = l.hasRecord ? s.lineRecordSize : 0;
        if (l.record.size() != expected)
            return fail("lines[" + str(i) + "].record: " + str(l.record.size()) + " bytes where " + (l.hasRecord ? "" : "hasRecord is false and ") +
                        str(expected) + " are required");
    }
    if (s.points.size() != s.lines.size() * std::size_t{s.pixelsPerLine})
        return fail("points: " + str(s.points.size()) + " points where " + str(s.lines.size()) + " lines of " +
                    str(s.pixelsPerLine) + " need " + str(s.lines.size() * std::size_t{s.pixelsPerLine}));
    return QKS_OK;
}

void ScanLine::setRecord(const QKLineRecord& fields, std::uint32_t recordSize) {
    hasRecord = true;
    // Zeroes the record first, then copies the shorter of the two sizes: with recordSize 100 and
    // 72-byte fields, the last 28 bytes stay zero.
    record.assign(recordSize, 0);
    std::memcpy(record.data(), &fields, std::min<std::size_t>(recordSize, sizeof fields));
}

qkserr_t ParseScan(const std::uint8_t* data, std::size_t size, ScanData& out, std::string& message) {
    // Parsed into a local that is moved to out only on success, so a failure halfway cannot leave
    // out half filled.
    ScanData s;
    message.clear();
    // A null pointer counts as empty input whatever size says, and gives the truncated error of an
    // empty file.
    Cursor c(data, data == nullptr ? 0 : size);
    DataSink sink(s);
    const qkserr_t e = parse(c, s, sink, message);
    if (e == QKS_OK) out = std::move(s);
    return e;
}

qkserr_t SerializeScan(const ScanData& s, std::vector<std::uint8_t>& out, std::string& message) {
    message.clear();
    const qkserr_t e = ValidateScan(s, message);
    if (e != QKS_OK) return e;
    out.clear();
    const std::size_t lineBytes = linesSize(s);
    out.reserve(headSize(s) + lineBytes);
    Writer w(out);
    w.bytes(kMagic, 4);
    w.put(kVersion);
    w.put(s.typeCode);
    w.put(s.scannerType);
    w.put(s.lineRecordSize);
    w.put(s.scanInfoValue);
    w.put(s.pixelsPerLine);
    // The combined flags are an int; without the cast put would write 4 bytes and shift everything
    // that follows.
    w.put(static_cast<std::uint8_t>((s.wayMode ? kFlagWayMode : 0) | (s.hasHeader ? kFlagHeader : 0)));
    const std::uint8_t reserved[3] = {0, 0, 0};
    w.bytes(reserved, 3);
    w.name(s.modelName);
    for (double v : s.worldMatrix) w.put(v);
    w.put(static_cast<std::uint32_t>(s.longKeys.size()));
    for (const auto& kv : s.longKeys) {
        w.put(kv.first);
        w.put(kv.second);
    }
    w.put(static_cast<std::uint32_t>(s.doubleKeys.size()));
    for (const auto& kv : s.doubleKeys) {
        w.put(kv.first);
        w.put(kv.second);
    }
    w.put(static_cast<std::uint32_t>(s.files.size()));
    w.put(s.firstFile);
    for (const ScanFileEntry& f : s.files) {
        w.name(f.name);
        w.put(f.lineCount);
        w.put(f.firstLine);
    }
    w.put(static_cast<std::uint32_t>(s.lines.size()));
    const std::size_t base = out.size();
    std::size_t pos = base;
    out.resize(base + lineBytes);  // lines are written in place, point by point
    const ScanPoint* point = s.points.data();
    for (const ScanLine& l : s.lines) {
        std::uint8_t* p = out.data() + pos;
        *p++ = l.hasRecord ? 1 : 0;
        if (l.hasRecord) {
            std::memcpy(p, l.record.data(), l.record.size());
            p += l.record.size();
        }
        std::memcpy(p, &l.way, 8);
        std::memcpy(p + 8, &l.enc2, 8);
        std::memcpy(p + 16, &l.enc3, 8);
        std::memcpy(p + 24, &l.lineValue, 4);
        p += 28;
        for (std::uint32_t k = 0; k < s.pixelsPerLine; ++k, ++point, p += kPointBytes) {
            std::memcpy(p, &point->x, 8);
            std::memcpy(p + 8, &point->y, 8);
            std::memcpy(p + 16, &point->z, 8);
            p[24] = point->intensity;
        }
        pos = static_cast<std::size_t>(p - out.data());
    }
    return QKS_OK;
}

qkserr_t ReadScanFile(const std::string& path, ScanData& out, std::string& message) {
    ScanData s;
    // s is used twice: parse fills its head part, and the sink adds the lines and points.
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

QKSLinebyline* OpenScanFile(const std::wstring& path, qkserr_t* error, std::string* message) {
    std::string utf8;
    qksdll::QKConvert::UTF16_to_UTF8(path, utf8);
    auto store = std::make_shared<ScanStore>();
    std::string text;
    const qkserr_t e = parseFile(utf8, text, [&store](Cursor& c, std::string& m) {
        StoreSink sink(*store);
        return parse(c, store->head, sink, m);
    });
    // Both outputs are optional and are also set on success, to QKS_OK and an empty text.
    if (error != nullptr) *error = e;
    if (message != nullptr) *message = text;
    if (e != QKS_OK) return nullptr;
    // Runs after the parse, when the head with its file entries is complete, and before the store
    // is handed to the reader.
    store->resolveFiles(path);
    return new QKSLinebyline(std::move(store));
}

// Writes beside the target under a fresh name and renames it into place once complete,
// so a failed write leaves no partial file under the target's name.
qkserr_t WriteScanFile(const std::string& path, const ScanData& scan, std::string& message) {
    std::vector<std::uint8_t> bytes;
    // Everything is serialized before a file is created, so an invalid scan does not touch the
    // disk.
    qkserr_t e = SerializeScan(scan, bytes, message);
    if (e != QKS_OK) return e;

    std::string temp;
    const int fd = CreateTemporaryBeside(path, temp);
    if (fd < 0) {
        message = systemError("cannot create a temporary file beside", path, errno);
        return QKS_ERR_WRITE;
    }
    const bool written = writeAll(fd, bytes.data(), bytes.size());
    // errno is saved at once, since close and unlink may change it. A failed close or rename
    // replaces it only when the earlier steps succeeded, so the first failure is the one reported.
    int error = errno;
    const bool closed = ::close(fd) == 0;
    if (written && !closed) error = errno;
    // The rename replaces path in one step, so another process opening it finds either the old
    // file or the complete new one.
    if (written && closed && std::rename(temp.c_str(), path.c_str()) == 0) {
        KeepOnSignal(temp);
        return QKS_OK;
    }
    if (written && closed) error = errno;
    ::unlink(temp.c_str());
    KeepOnSignal(temp);
    message = written && closed ? systemError("cannot rename into", path, error)
                                : systemError("cannot write", temp, error);
    return QKS_ERR_WRITE;
}

}  // namespace qks
