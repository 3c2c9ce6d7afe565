#include "tools/CliSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "host/qks.h"
#include "host/qktools.h"
#include "standin/ScanData.h"
#include "standin/TempFiles.h"

namespace qkcli {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

// What an output path names, looked at without following a link.
enum class Target { none, regular, stream, link, directory, other };

Target targetAt(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Target::none;
    if (S_ISLNK(st.st_mode)) return Target::link;
    if (S_ISREG(st.st_mode)) return Target::regular;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return Target::stream;
    if (S_ISDIR(st.st_mode)) return Target::directory;
    return Target::other;
}

bool isStandardOutput(const std::string& path) { return path == "-" || path == "/dev/stdout"; }

[[noreturn]] void refuseLink(const std::string& path) {
    throw UsageError(path + " is a symbolic link: it is not replaced, nor written through (name its target)");
}

}  // namespace

int reportError(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "qkworld: error: %s\n", message.c_str());
    return 1;
}

int runGuarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const UsageError&) {
        throw;
    } catch (const CliError& e) {
        return reportError(e.what());
    } catch (const std::bad_alloc&) {
        return reportError("out of memory");
    } catch (const std::exception& e) {
        return reportError(e.what());
    }
}

std::string errorText(int err) { return std::strerror(err); }

std::size_t formatReal(char* buf, double value) {
    auto result = std::to_chars(buf, buf + kRealChars, value);
    return static_cast<std::size_t>(result.ptr - buf);
}

std::string realText(double value) {
    char buf[kRealChars];
    return std::string(buf, formatReal(buf, value));
}

std::string counted(long long count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string narrow(const std::wstring& wide) {
    std::string out;
    qksdll::QKConvert::UTF16_to_UTF8(wide, out);
    return out;
}

namespace {

// True when bytes are valid UTF-8: only then does the wide form give the same bytes back.
bool isUtf8(const std::string& bytes) {
    std::wstring wide;
    qksdll::QKConvert::UTF8_to_UTF16(bytes, wide);
    return narrow(wide) == bytes;
}

// name with each byte that belongs to no valid UTF-8 sequence shown as \xHH.
std::string shownName(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(name[i]);
        if (lead >= 0x80) {
            length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (i + length > name.size() || !isUtf8(name.substr(i, length))) length = 0;
        }
        if (length == 0) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", lead);
            out += hex;
            ++i;
        } else {
            out.append(name, i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace

std::wstring widen(const std::string& utf8) {
    std::wstring out;
    qksdll::QKConvert::UTF8_to_UTF16(utf8, out);
    if (narrow(out) != utf8)
        throw UsageError(shownName(utf8) +
                         " is not valid UTF-8: the scan library names files in Unicode and would open another "
                         "file (rename it)");
    return out;
}

void refuseOverwrite(const std::string& path, bool force) {
    if (isStandardOutput(path)) return;
    switch (targetAt(path)) {
        case Target::none:
        case Target::stream:  // written into, not replaced
            return;
        case Target::link:
            refuseLink(path);
        default:
            if (!force) throw CliError(path + " exists (use --force to overwrite it)");
    }
}

// ---- OutputFile

OutputFile::OutputFile(const std::string& path) : ByteSink(kBufferSize), path_(path) {
    if (isStandardOutput(path)) {
        toStdout_ = true;
        display_ = "standard output";
        fd_ = STDOUT_FILENO;
        return;
    }
    display_ = path;
    switch (targetAt(path)) {
        case Target::link:
            refuseLink(path);
        case Target::directory:
            throw CliError("cannot write " + path + ": " + errorText(EISDIR));
        case Target::other:
            throw CliError("cannot write " + path + ": neither a regular file, a character device nor a FIFO");
        case Target::stream: {
            // A device or a FIFO is written into as it is; O_NOFOLLOW: a link put there meanwhile is not followed.
            fd_ = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            struct stat st;
            if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))) fail(EEXIST);
            if (fd_ < 0) throw CliError("cannot write " + path + ": " + errorText(errno));
            direct_ = true;
            return;
        }
        case Target::none:
        case Target::regular:
            break;
    }
    // The temporary file lies in the target's directory, so that rename() is atomic.
    fd_ = qks::CreateTemporaryBeside(path, tempPath_);
    if (fd_ < 0) throw CliError("cannot write " + path + ": " + errorText(errno));
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::discard() {
    if (toStdout_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        qks::KeepOnSignal(tempPath_);
        tempPath_.clear();
    }
}

void OutputFile::fail(int err) {
    discard();
    committed_ = true;  // nothing left to clean up
    throw CliError("cannot write " + display_ + ": " + errorText(err));
}

void OutputFile::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) fail(EIO);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void OutputFile::flush() {
    if (committed_) throw CliError("cannot write " + display_ + ": already closed");
    writeAll(buffer_.data(), used_);
    used_ = 0;
}

void OutputFile::writeSlow(const void* data, std::size_t size) {
    flush();
    if (size >= buffer_.size()) {
        writeAll(static_cast<const char*>(data), size);
    } else {
        std::memcpy(buffer_.data(), data, size);
        used_ = size;
    }
}

void OutputFile::commit() {
    flush();
    if (toStdout_) {
        committed_ = true;
        return;
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
    if (direct_) {
        committed_ = true;
        return;
    }
    // A link put in place meanwhile is replaced by rename, never written through.
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) fail(errno);
    qks::KeepOnSignal(tempPath_);
    tempPath_.clear();
    committed_ = true;
}

// ---- Progress

Progress::Progress(std::string label, std::uint64_t total, bool enabled)
    : label_(std::move(label)), total_(total), enabled_(enabled && ::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { finish(); }

void Progress::draw(unsigned percent) {
    constexpr unsigned kWidth = 40;
    char bar[kWidth + 1];
    unsigned filled = percent * kWidth / 100;
    for (unsigned i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3u%%", label_.c_str(), bar, percent);
    std::fflush(stderr);
    shown_ = percent;
}

void Progress::finish() {
    if (enabled_ && shown_ != ~0u) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    enabled_ = false;
}

// ---- scans

void ReaderCloser::operator()(QKSLinebyline* reader) const { CloseLineByLine(reader); }

ReaderPtr openScan(const std::string& path) {
    qks::qkserr_t error = qks::QKS_OK;
    std::string message;
    QKSLinebyline* reader = qks::OpenScanFile(widen(path), &error, &message);
    if (reader == nullptr) {
        if (message.empty()) message = "cannot be read as a scan (error " + std::to_string(int(error)) + ")";
        // A rejected scan's message already starts with its path.
        const std::string prefix = path + ": ";
        throw CliError(message.compare(0, prefix.size(), prefix) == 0 ? message : prefix + message);
    }
    return ReaderPtr(reader);
}

std::string unhandledReason(std::uint32_t typeCode, const long* key18, bool key18Present) {
    const std::uint32_t type = typeCode & 0xFFFFFFu;
    if (type == 16) return {};
    const bool needsKey18 = (type >= 114 && type <= 116) || (type >= 214 && type <= 216);
    if (!needsKey18)
        return "scanner type " + std::to_string(type) +
               " is not handled by the library (it handles 16, 114-116 and 214-216)";
    if (key18 != nullptr && *key18 != 2)
        return "scanner type " + std::to_string(type) + " is handled only with header key 18 = 2 (" +
               (key18Present ? "it is " + std::to_string(*key18) : std::string("the header lacks it")) + ")";
    return {};
}

std::string installRefusal(const std::string& scan, const QKSLinebyline& reader) {
    long key18 = 0;
    const long* key18Ptr = nullptr;
    if (reader.header != nullptr) {
        key18 = reader.header->GetLong(18, 0);
        key18Ptr = &key18;
    }
    std::string reason = unhandledReason(reader.scanInfo.typeCode, key18Ptr);
    if (reason.empty()) reason = "the library refused to install into this scan";
    return scan + ": " + reason;
}

void progressOnLine(QKSLinebyline*, void* context, std::int32_t line) {
    static_cast<Progress*>(context)->update(static_cast<std::uint64_t>(line) + 1);
}

}  // namespace qkcli
