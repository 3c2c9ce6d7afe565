/*
 * Gives the commands their common ground: error messages, text and number forms, file name
 * conversion, a progress bar and the opening of scans. Failures travel as exceptions. openScan
 * throws CliError and widen throws UsageError; runGuarded turns the first into a message and
 * status 1 but passes the second on to its caller. Message text is escaped in reportError, so the
 * functions that build messages can insert paths as they are.
 */
#include "tools/CliSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "host/qks.h"
#include "host/qktools.h"
#include "standin/ScanData.h"

namespace qkcli {

int reportError(const std::string& message) {
    // Output already buffered comes out before the error when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "qkworld: error: %s\n", printable(message).c_str());
    return 1;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A C1 control is the two bytes C2 80 to C2 9F in UTF-8.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        if (c1) {
            appendHexByte(out, byte);
            // The increment consumes the second byte as well, so C2 85 becomes \xc2\x85 and the
            // loop does not meet 85 again.
            appendHexByte(out, static_cast<unsigned char>(text[++i]));
        } else if (byte < 0x20 || byte == 0x7F) {
            // Line feeds and tabs are escaped too, so a message stays on one line whatever a file
            // name contains.
            appendHexByte(out, byte);
        } else {
            out += text[i];
        }
    }
    return out;
}

void appendHexByte(std::string& out, unsigned char byte) {
    // A backslash, an x, two digits and the terminating zero.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    out += hex;
}

int runGuarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const UsageError&) {
        // Handlers are tried in order, so this one stands first to keep usage errors out of those
        // below.
        throw;
    } catch (const CliError& e) {
        return reportError(e.what());
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception and must be caught before the general handler to
        // get this wording.
        return reportError("out of memory");
    } catch (const std::exception& e) {
        return reportError(e.what());
    }
}

std::string errorText(int err) { return std::strerror(err); }

// Needs kRealChars bytes at buf and writes no terminating zero, so callers must use the returned
// length. Other values get the shortest text that reads back as the same double, such as 0.1.
std::size_t formatReal(char* buf, double value) {
    // A NaN's sign means nothing: one spelling for every NaN.
    if (std::isnan(value)) {
        std::memcpy(buf, "nan", 3);
        return 3;
    }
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
            // Length 0 marks a bad sequence, including one cut off by the end of the name. In
            // "caf\xE9.qks" the lead E9 claims three bytes, the check fails, and only E9 is
            // escaped; reading resumes at the dot.
            if (i + length > name.size() || !isUtf8(name.substr(i, length))) length = 0;
        }
        if (length == 0) {
            appendHexByte(out, lead);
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
    // Invalid bytes do not survive the way there and back, so a difference means the wide name
    // would denote another file.
    if (narrow(out) != utf8)
        throw UsageError(shownName(utf8) +
                         " is not valid UTF-8: the scan library names files in Unicode and would open another "
                         "file (rename it)");
    return out;
}

// ---- Progress

Progress::Progress(std::string label, std::uint64_t total, bool enabled)
    : label_(std::move(label)), total_(total), enabled_(enabled && ::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { finish(); }

void Progress::draw(unsigned percent) {
    constexpr unsigned kWidth = 40;
    char bar[kWidth + 1];
    // Rounds down, so 99 percent fills 39 of the 40 places and the bar is full only at 100.
    unsigned filled = percent * kWidth / 100;
    for (unsigned i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3u%%", label_.c_str(), bar, percent);
    std::fflush(stderr);
    shown_ = percent;
}

void Progress::finish() {
    // shown_ is ~0u until something has been drawn, and then there is no line to erase. Clearing
    // enabled_ afterwards makes a second call, such as the destructor's, do nothing.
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
        // Adds the path only where it is missing: "bad header" becomes "a.qks: bad header", and a
        // message that already begins that way is kept.
        throw CliError(message.compare(0, prefix.size(), prefix) == 0 ? message : prefix + message);
    }
    return ReaderPtr(reader);
}

std::string unhandledReason(std::uint32_t typeCode, const long* key18, bool key18Present) {
    // Only the low 24 bits hold the type, so 0x01000010 counts as 16.
    const std::uint32_t type = typeCode & 0xFFFFFFu;
    if (type == 16) return {};
    const bool needsKey18 = (type >= 114 && type <= 116) || (type >= 214 && type <= 216);
    if (!needsKey18)
        return "scanner type " + std::to_string(type) +
               " is not handled by the library (it handles 16, 114-116 and 214-216)";
    // A null key18 means the value is unknown, and the type passes. key18Present affects just the
    // wording.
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
    // Type and key gave no reason, so the text stays general.
    if (reason.empty()) reason = "the library refused to install into this scan";
    return scan + ": " + reason;
}

void progressOnLine(QKSLinebyline*, void* context, std::int32_t line) {
    static_cast<Progress*>(context)->update(static_cast<std::uint64_t>(line) + 1);
}

}  // namespace qkcli
