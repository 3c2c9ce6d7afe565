// Writing scan files: a ScanData as the bytes of the format, and into a file that appears
// only once complete.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "standin/ScanFormat.h"
#include "standin/ScanStore.h"
#include "standin/TempFiles.h"

namespace qks {
namespace {

// Appends values to the output in the machine's own byte order, without padding between them.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    template <class T>
    void put(T v) {
        std::uint8_t b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        bytes(b, sizeof v);
    }
    // The length goes first as 32 bits, and no terminator follows; ValidateScan's name limit keeps
    // the length in range.
    void name(const std::string& s) {
        put(static_cast<std::uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }

private:
    std::vector<std::uint8_t>& out_;
};

// Bytes of the lines section after lineCount.
std::size_t linesSize(const ScanData& s) {
    // This must equal what the loop in SerializeScan writes, since the output is sized from it
    // before the lines are filled in. A line with a 72-byte record and 2 pixels takes 1 + 72 + 28
    // + 50 = 151 bytes.
    std::size_t n = s.points.size() * kPointBytes;
    for (const ScanLine& l : s.lines) n += kLineFixedBytes + (l.hasRecord ? l.record.size() : 0);
    return n;
}

// Bytes before the lines section, to reserve the output once.
std::size_t headSize(const ScanData& s) {
    // In order: the fixed fields up to the reserved bytes, the model name with its length, the 16
    // matrix values, both key lists with their counts, then the file count and firstFile.
    std::size_t n = 32 + 4 + s.modelName.size() + 16 * 8 + 4 + 8 * s.longKeys.size() + 4 +
                    12 * s.doubleKeys.size() + 8 + 4;
    for (const ScanFileEntry& f : s.files) n += 12 + f.name.size();
    return n;
}

// Writes all of bytes to fd; false with errno set on failure.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        // One call may write less than asked, so the loop advances by what was taken; the cap
        // keeps each request within what a single write accepts.
        const ssize_t n = ::write(fd, bytes, std::min<std::size_t>(size, 1 << 30));
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// A recordSize larger than the struct leaves a zero tail, and a smaller one keeps just the leading
// bytes. It has to equal the scan's lineRecordSize, or ValidateScan refuses the line.
void ScanLine::setRecord(const QKLineRecord& fields, std::uint32_t recordSize) {
    hasRecord = true;
    record.assign(recordSize, 0);
    std::memcpy(record.data(), &fields, std::min<std::size_t>(recordSize, sizeof fields));
}

// Validates first, and a refused scan leaves out untouched, because out is cleared only
// afterwards.
qkserr_t SerializeScan(const ScanData& s, std::vector<std::uint8_t>& out, std::string& message) {
    message.clear();
    const qkserr_t e = ValidateScan(s, message);
    if (e != QKS_OK) return e;
    return withoutThrowing("write the scan", message, [&] {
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
        // No append may follow while the lines are filled in, as growing the vector would
        // invalidate the pointers into it.
        out.resize(base + lineBytes);  // lines are written in place, point by point
        // Runs on across all lines without a reset, matching the line-after-line order of the
        // points.
        const ScanPoint* point = s.points.data();
        for (const ScanLine& l : s.lines) {
            std::uint8_t* p = out.data() + pos;
            *p++ = l.hasRecord ? 1 : 0;
            if (l.hasRecord) {
                std::memcpy(p, l.record.data(), l.record.size());
                p += l.record.size();
            }
            // Records have odd sizes, so these addresses are often unaligned; memcpy is valid
            // there where a store through a double pointer would not be.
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
    });
}

// Writes beside the target under a fresh name and renames it into place once complete,
// so a failed write leaves no partial file under the target's name.
qkserr_t WriteScanFile(const std::string& path, const ScanData& scan, std::string& message) {
    // The whole file is built in memory first, so an invalid scan is reported before anything is
    // created on disk.
    std::vector<std::uint8_t> bytes;
    qkserr_t e = SerializeScan(scan, bytes, message);
    if (e != QKS_OK) return e;

    std::string temp;
    // The temporary shares the target's directory because rename cannot move a file between file
    // systems.
    const int fd = CreateTemporaryBeside(path, temp);
    if (fd < 0) {
        message = systemError("cannot create a temporary file beside", path, errno);
        return QKS_ERR_WRITE;
    }
    const bool written = writeAll(fd, bytes.data(), bytes.size());
    // Saved at once, since close may overwrite errno.
    int error = errno;
    // Close can report a write error that came late, so its result counts as part of writing. The
    // descriptor is closed even after a failed write.
    const bool closed = ::close(fd) == 0;
    if (written && !closed) error = errno;
    // rename replaces an existing target in one step, so readers see either the old file or the
    // complete new one.
    if (written && closed && std::rename(temp.c_str(), path.c_str()) == 0) {
        // The temporary's name is gone now, so its slot is freed for another file.
        KeepOnSignal(temp);
        return QKS_OK;
    }
    // Getting here with both true means rename failed; its errno is taken before unlink can change
    // it.
    if (written && closed) error = errno;
    ::unlink(temp.c_str());
    // Released after the unlink, so a signal arriving in between still finds the name registered.
    KeepOnSignal(temp);
    message = written && closed ? systemError("cannot rename into", path, error)
                                : systemError("cannot write", temp, error);
    return QKS_ERR_WRITE;
}

}  // namespace qks
