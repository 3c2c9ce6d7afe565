#include "common/Text.h"

#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/Errors.h"
#include "host/qktools.h"

namespace qkcli {

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A C1 control is the two bytes C2 80 to C2 9F in UTF-8.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        if (c1) {
            appendHexByte(out, byte);
            appendHexByte(out, static_cast<unsigned char>(text[++i]));
        } else if (byte < 0x20 || byte == 0x7F) {
            appendHexByte(out, byte);
        } else {
            out += text[i];
        }
    }
    return out;
}

void appendHexByte(std::string& out, unsigned char byte) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    out += hex;
}

std::string errorText(int err) { return std::strerror(err); }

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

std::string significant(double value, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, value);
    return buf;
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
    if (narrow(out) != utf8)
        throw UsageError(shownName(utf8) +
                         " is not valid UTF-8: the scan library names files in Unicode and would open another "
                         "file (rename it)");
    return out;
}

}  // namespace qkcli
