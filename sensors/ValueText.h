#pragma once
// The "value" text of a sample's child element and its reading as a number, the same
// whether the text comes from a TinyXML element or straight from the file's text.

#include <cerrno>
#include <cfenv>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <system_error>

namespace sensors_detail {

// A child's "value": found false when there is no such child, text null when the child
// has no "value" attribute. text[length] is a byte no number reading takes (the zero
// after TinyXML's copy, or the closing quote in the file's text).
struct ValueText {
    bool found = false;
    const char* text = nullptr;
    std::size_t length = 0;
};

// Whether strtod's reading of text, which ended at end, is plain decimal text
// (blanks, sign, digits, point, exponent) not followed by a hex mark.
inline bool plainDecimal(const char* text, const char* end) {
    if (*end == 'x' || *end == 'X') return false;
    for (const char* c = text; c != end; ++c) {
        const char ch = *c;
        if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == '+' || ch == '-' || ch == 'e' || ch == 'E' ||
              ch == ' ' || (ch >= '\t' && ch <= '\r')))
            return false;
    }
    return true;
}

// Text of the common form "-12.5", "3e-2" (a sign, digits with at most one point, an
// exponent, nothing else) read by from_chars, which rounds correctly as strtod does,
// at a fraction of its cost. False, out unchanged, for any other text and wherever
// strtod could read it otherwise: a locale whose decimal point is not '.', a rounding
// mode other than to nearest, a result that is not a normal number or an exact zero.
inline bool decimalText(const char* text, std::size_t length, double& out) {
    const char* p = text;
    const char* const end = text + length;
    const bool plus = p != end && *p == '+';
    if (plus) ++p;  // from_chars takes no '+'
    const char* const digits = !plus && p != end && *p == '-' ? p + 1 : p;
    if (digits == end || !((*digits >= '0' && *digits <= '9') || *digits == '.')) return false;
    double v;
    const std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != end) return false;
    if (v == 0.0) {
        // A zero read from digits that are not all zeros is an underflow.
        for (const char* c = digits; c != end && *c != 'e' && *c != 'E'; ++c)
            if (*c >= '1' && *c <= '9') return false;
    } else if (!std::isnormal(v)) {
        return false;
    }
    const char* point = nl_langinfo(RADIXCHAR);
    if (point == nullptr || point[0] != '.' || point[1] != '\0' || std::fegetround() != FE_TONEAREST) return false;
    out = v;
    return true;
}

// The value's text with a zero after it, copied into copy when it has none there.
inline const char* terminated(const ValueText& value, std::string& copy) {
    if (value.text[value.length] == '\0') return value.text;
    copy.assign(value.text, value.length);
    return copy.c_str();
}

// The value as a real, read as sscanf "%lf" reads it (TinyXML's QueryDoubleAttribute);
// target unchanged when absent or unreadable. Plain decimal text goes through
// decimalText or strtod, which give the same number without the scanf machinery; hex,
// infinities and NaNs, where the two differ ("0x", "infin", NaN payloads), keep sscanf.
// False only for a value whose text reads as no number ("abc", ""), which the report counts.
inline bool readDouble(const ValueText& value, double& target) {
    if (!value.text) return true;
    if (decimalText(value.text, value.length, target)) return true;
    std::string copy;
    const char* text = terminated(value, copy);
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end != text && plainDecimal(text, end)) {
        target = v;
        return true;
    }
    double w;
    if (std::sscanf(text, "%lf", &w) != 1) return false;
    target = w;
    return true;
}

// Leading decimal digits as atoi reads them, held within int; false when there are none.
inline bool wholeNumber(const char* text, int& out) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text) return false;
    out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

// The value as a whole number, as wholeNumber reads it; target unchanged when absent
// or unreadable. False only for text that reads as no number. Up to nine digits after
// an optional '-', and nothing else, are read here directly.
inline bool readInt(const ValueText& value, std::int32_t& target) {
    if (!value.text) return true;
    const char* p = value.text;
    const char* const end = p + value.length;
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    if (p != end && end - p <= 9) {
        std::int32_t v = 0;
        for (; p != end && *p >= '0' && *p <= '9'; ++p) v = v * 10 + (*p - '0');
        if (p == end) {
            target = negative ? -v : v;
            return true;
        }
    }
    std::string copy;
    int v = target;
    if (!wholeNumber(terminated(value, copy), v)) return false;
    target = v;
    return true;
}

// The underscore form of a name when its child is there, else the colon form.
inline const ValueText& either(const ValueText& underscore, const ValueText& colon) {
    return underscore.found ? underscore : colon;
}

// A sample's values that are all real numbers: the sync value first, then the others,
// each from its child in either name form (found holds the two forms of each in turn).
// False, with nothing read, without a sync child; notNumbers counts the values whose
// text reads as no number.
template <int K>
bool realValues(const ValueText (&found)[2 * K], double (&v)[K], int& notNumbers) {
    if (!either(found[0], found[1]).found) return false;
    for (int i = 0; i < K; ++i) notNumbers += !readDouble(either(found[2 * i], found[2 * i + 1]), v[i]);
    return true;
}

}  // namespace sensors_detail
