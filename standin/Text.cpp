/*
 * Converts between UTF-8 and wide strings that hold one code point per element, and builds file
 * names on that. FileName keeps the wide name as its one source of truth: narrow input is decoded
 * before it is appended or compared, and the UTF-8 form is made afresh on request. Malformed input
 * never fails a conversion; it turns into replacement characters.
 */
#include <cstdint>
#include <cstring>

#include "host/qktools.h"

namespace qksdll {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Well-formed sequences after the Unicode table of UTF-8; every maximal ill-formed
// subpart becomes one U+FFFD.
void QKConvert::UTF8_to_UTF16(const std::string& in, std::wstring& out) {
    out.clear();
    // Each input byte yields at most one element, so this is enough for the whole result.
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            out.push_back(static_cast<wchar_t>(b0));
            ++i;
            continue;
        }
        int length = 0;
        std::uint32_t cp = 0;
        // Narrowing the second byte alone rules out overlong forms, surrogates and values above
        // the Unicode range; later bytes need just the continuation pattern.
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
            if (b0 == 0xED) hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            cp = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;  // no overlong forms
            if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            // A stray continuation byte or an impossible lead byte is replaced by itself, and
            // decoding resumes at the next byte.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 1; k < length; ++k, ++j) {
            const unsigned char b = j < n ? s[j] : 0;
            // The bounds test makes a sequence cut off by the end of the input count as
            // ill-formed.
            const bool fits = j < n && (k == 1 ? (b >= lo && b <= hi) : isContinuation(b));
            if (!fits) {
                ok = false;
                break;
            }
            // Each byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro sign.
            cp = (cp << 6) | (b & 0x3F);
        }
        out.push_back(ok ? static_cast<wchar_t>(cp) : kReplacement);
        // j stops at the byte that did not fit, which is then decoded afresh: E2 82 41 gives one
        // U+FFFD followed by "A".
        i = j;  // an ill-formed prefix is consumed as one unit
    }
}

void QKConvert::UTF16_to_UTF8(const std::wstring& in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (wchar_t w : in) {
        auto cp = static_cast<std::uint32_t>(w);
        // Surrogates are not paired up; each one becomes its own U+FFFD, so the output is
        // well-formed UTF-8.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // U+00E9 becomes C3 A9: the top five bits go into the lead byte, the low six into the
            // second.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

FileName::FileName() = default;
// The cached narrow form is not copied, since c_str() rebuilds it on each call.
FileName::FileName(const FileName& other) : name_(other.name_) {}
FileName::FileName(const std::wstring& name) : name_(name) {}
FileName::~FileName() = default;

FileName& FileName::operator=(const FileName& other) {
    name_ = other.name_;
    return *this;
}

bool FileName::RemoveExt(const char* ext) {
    if (ext == nullptr) return false;
    std::wstring wide;
    QKConvert::UTF8_to_UTF16(ext, wide);
    return RemoveExt(wide.c_str());
}

bool FileName::RemoveExt(const wchar_t* ext) {
    if (ext == nullptr) return false;
    const std::size_t n = std::wcslen(ext);
    // The match is exact, including case and any dot: ".txt" turns "a.txt" into "a", while "txt"
    // leaves "a.". The length test comes first so that the subtraction cannot wrap.
    if (n == 0 || n > name_.size() || name_.compare(name_.size() - n, n, ext) != 0) return false;
    name_.erase(name_.size() - n);
    return true;
}

FileName& FileName::operator+=(const char* utf8) {
    // Null appends nothing.
    if (utf8 != nullptr) *this += std::string(utf8);
    return *this;
}

FileName& FileName::operator+=(const std::string& utf8) {
    // A separate string is needed because the conversion clears its output and would wipe the
    // name.
    std::wstring wide;
    QKConvert::UTF8_to_UTF16(utf8, wide);
    name_ += wide;
    return *this;
}

const wchar_t* FileName::w_str() const { return name_.c_str(); }

const char* FileName::c_str() const {
    // The result lives in this object and is rewritten by each call, so a pointer from an earlier
    // call must not be kept.
    QKConvert::UTF16_to_UTF8(name_, narrow_);
    return narrow_.c_str();
}

}  // namespace qksdll
