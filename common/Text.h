#pragma once
// Text forms shared by every writer and message: numbers, counts, bytes that cannot be
// shown, and file names as the scan library takes them.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace qkcli {

// text with its control bytes (below 0x20, 0x7F, and the C1 controls U+0080 to U+009F)
// shown as \xHH: a name from a file or the command line can neither break a line of
// output into two nor send the terminal an escape sequence.
std::string printable(std::string_view text);
// Appends byte to out as \xHH, the form every shown name and text gives a byte it
// cannot show as it is.
void appendHexByte(std::string& out, unsigned char byte);

// strerror(err) as a string.
std::string errorText(int err);

// Shortest text that reads back to the same double (std::to_chars), e.g. "0.1", "250", "-1e-07".
// buf must hold kRealChars bytes; returns the length written (no terminating zero).
constexpr std::size_t kRealChars = 32;
std::size_t formatReal(char* buf, double value);
std::string realText(double value);

// value to `digits` significant digits, as printf's %.*g gives it: "0.1235", "1.5e+06".
std::string significant(double value, int digits);

// noun with an "s" unless count is 1: "line", "lines".
template <class Count>
std::string plural(Count count, const std::string& noun) {
    static_assert(std::is_integral<Count>::value, "a count");
    return count == 1 ? noun : noun + "s";
}
// "1 line", "2 lines": count and noun, with an "s" unless count is 1; with one and
// many, the two forms a count takes ("1 point has", "2 points have").
template <class Count>
std::string counted(Count count, const std::string& one, const std::string& many) {
    static_assert(std::is_integral<Count>::value, "a count");
    return std::to_string(count) + " " + (count == 1 ? one : many);
}
template <class Count>
std::string counted(Count count, const std::string& noun) {
    return std::to_string(count) + " " + plural(count, noun);
}

// UTF-8 <-> wide text, as the scan library's file names travel. widen refuses a name that
// is not valid UTF-8 (UsageError): its wide form would name another file.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

}  // namespace qkcli
