#include "encoder/EncFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/FileHandle.h"
#include "common/SafeFile.h"
#include "host/qks.h"
#include "output/EntryFiles.h"

namespace {

const char* const kEncoderModel = "Ostrel 4721 Profilermode enc";

// %g as the original platform writes it: at least three exponent digits (2.5e+006).
std::size_t formatReal(char* out, std::size_t room, double value) {
    const int n = std::snprintf(out, room, "%g", value);
    if (n < 0 || static_cast<std::size_t>(n) >= room) return 0;
    std::size_t length = static_cast<std::size_t>(n);
    char* e = static_cast<char*>(std::memchr(out, 'e', length));
    if (e == nullptr || e + 2 >= out + length) return length;
    char* digits = e + 2;  // after the sign
    const std::size_t have = static_cast<std::size_t>(out + length - digits);
    if (have >= 3) return length;
    const std::size_t pad = 3 - have;
    if (length + pad >= room) return 0;
    std::memmove(digits + pad, digits, have + 1);
    std::memset(digits, '0', pad);
    return length + pad;
}

// The rows of one encoder file, collected in blocks and written through a binary stream.
class RowWriter {
public:
    explicit RowWriter(std::FILE* file) : file_(file) {}

    void row(long long number, double e3, double e2, double value) {
        if (used_ + kRowMax > sizeof block_) flush();
        char* p = block_ + used_;
        const std::size_t room = sizeof block_ - used_;
        std::size_t n = static_cast<std::size_t>(std::snprintf(p, room, "%lld ", number));
        n += formatReal(p + n, room - n, e3);
        p[n++] = ' ';
        n += formatReal(p + n, room - n, e2);
        p[n++] = ' ';
        n += formatReal(p + n, room - n, value);
        p[n++] = '\r';
        p[n++] = '\n';
        used_ += n;
    }

    // True when every byte reached the stream.
    bool flush() {
        if (used_ != 0 && std::fwrite(block_, 1, used_, file_) != used_) failed_ = true;
        used_ = 0;
        return !failed_;
    }

    bool failed() const { return failed_; }

private:
    static constexpr std::size_t kRowMax = 160;  // a row of four numbers is far shorter
    std::FILE* file_;
    char block_[1 << 16];
    std::size_t used_ = 0;
    bool failed_ = false;
};

using encoder_detail::EncOutcome;

EncOutcome outcome(EncOutcome::Kind kind, int error = 0) {
    EncOutcome o;
    o.kind = kind;
    o.error = error;
    return o;
}

// Moves the finished temporary into place unless a file of that name appeared meanwhile.
EncOutcome publish(const qkworld_detail::EntryPlace& place, const std::string& temporary) {
    const qkworld_detail::Placing placed = qkworld_detail::placeNoReplaceAt(place.dir(), temporary, place.name());
    if (placed == qkworld_detail::Placing::placed) return outcome(EncOutcome::written);
    const int err = errno;
    ::unlinkat(place.dir(), temporary.c_str(), 0);
    if (placed == qkworld_detail::Placing::occupied) return outcome(EncOutcome::raced);
    return outcome(EncOutcome::failed, err);
}

}  // namespace

bool MakeEncFile(QKSLinebyline* reader, const std::string& suffix) {
    if (reader == nullptr || reader->model == nullptr) return true;
    const char* name = reader->model->Name();
    if (name == nullptr || std::strcmp(name, kEncoderModel) != 0) return true;
    for (int i = reader->files.firstFile; i < reader->files.fileCount; ++i) WreiteEnc2File(reader, i, suffix);
    return true;
}

bool WreiteEnc2File(QKSLinebyline* reader, int fileIndex, const std::string& suffix) {
    encoder_detail::writeEncFile(reader, fileIndex, suffix);
    return true;
}

EncOutcome encoder_detail::writeEncFile(QKSLinebyline* reader, int fileIndex, const std::string& suffix) {
    if (reader == nullptr) return outcome(EncOutcome::skipped);
    const auto* model = dynamic_cast<const QKModel4721ProfilerEnc*>(reader->model);
    if (model == nullptr) return outcome(EncOutcome::skipped);
    if (fileIndex < 0 || fileIndex >= reader->files.fileCount ||
        static_cast<std::size_t>(fileIndex) >= reader->files.entries.size())
        return outcome(EncOutcome::skipped);

    const QKFileEntry& entry = reader->files[fileIndex];
    FileHandle output;
    output.name = entry.name;
    output.name.RemoveExt(".qks");
    output.name += suffix;
    output.name += ".enc";
    const int first = entry.firstLine;
    const long long end = static_cast<long long>(first) + entry.lineCount;
    const std::string target = output.name.c_str();

    // A scan read from a stream has no folder to write beside it.
    const std::string scanFile = reader->files.opened.c_str();
    if (qkworld_detail::isStream(scanFile.empty() ? target : scanFile)) return outcome(EncOutcome::failed, ESPIPE);
    // Named by the scan file: written beneath the scan's folder only.
    const qkworld_detail::EntryPlace place(scanFile, target);
    if (!place.ok()) return outcome(EncOutcome::failed, place.error());

    // Whatever is at the name already is never replaced. It is looked at, not opened:
    // opening a FIFO waits for a writer, inside the host.
    struct stat st;
    if (::fstatat(place.dir(), place.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        struct stat linked;
        const bool regular = S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) &&
                                                      ::fstatat(place.dir(), place.name().c_str(), &linked, 0) == 0 &&
                                                      S_ISREG(linked.st_mode));
        return outcome(regular ? EncOutcome::kept : EncOutcome::occupied);
    }
    if (errno != ENOENT) return outcome(EncOutcome::failed, errno);

    // Onto the first line; a reader on no line is rewound like one standing behind it.
    const int current = reader->CurrentLine();
    if (current != -1 && current < first) {
        reader->Skip(first - current);
    } else if (current != first) {
        reader->SkipTo(0, false);
        reader->Skip(first);
    }

    // Rows go to a temporary beside the file, which takes the file's name only when complete.
    std::string temporary;
    const int fd = qkworld_detail::createTemporaryAt(place.dir(), place.name(), temporary);
    if (fd < 0) return outcome(EncOutcome::failed, errno);
    output.file = ::fdopen(fd, "wb");
    if (output.file == nullptr) {
        const int err = errno;
        ::close(fd);
        ::unlinkat(place.dir(), temporary.c_str(), 0);
        return outcome(EncOutcome::failed, err);
    }

    bool ok = true;
    int err = 0;
    long long written = 0;
    {
        RowWriter rows(output.file);
        for (int line = reader->CurrentLine(); line != -1 && line < end; line = reader->Skip(1), ++written) {
            const double e3 = model->GetEnc3(&reader->lineAccess);
            reader->Set(0, 0);
            const double e2 = model->GetEnc2(&reader->lineAccess);
            const int value = reader->lineAccess.LineValue();
            rows.row(static_cast<long long>(line) - first + 1, e3, e2, static_cast<double>(value));
            if (rows.failed()) break;
        }
        ok = rows.flush();
        if (!ok) err = errno;
    }
    // The first failure's errno is the reason given.
    auto check = [&](bool good) {
        if (!good && ok) err = errno;
        ok = ok && good;
    };
    check(std::fflush(output.file) == 0);
    check(std::ferror(output.file) == 0);
    check(std::fclose(output.file) == 0);
    output.file = nullptr;
    if (ok) {
        EncOutcome placed = publish(place, temporary);
        placed.rows = written;
        return placed;
    }
    ::unlinkat(place.dir(), temporary.c_str(), 0);
    return outcome(EncOutcome::failed, err != 0 ? err : EIO);
}
