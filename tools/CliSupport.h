#pragma once
// Helpers shared by the qkworld commands: error reporting, number forms and the
// progress bar; the files a command touches go through tools/FileSafety.h.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ByteSink.h"
#include "tools/FileSafety.h"

class QKSLinebyline;

namespace qkcli {

// A failure of a command, reported as one line "qkworld: error: MESSAGE" with exit status 1.
class CliError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Wrong usage found by a command itself: reported like a parse error, with exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Prints "qkworld: error: MESSAGE" on standard error, as one line of printable(MESSAGE),
// and returns 1.
int reportError(const std::string& message);

// text with its control bytes (below 0x20, 0x7F, and the C1 controls U+0080 to U+009F)
// shown as \xHH: a name from a file or the command line can neither break a line of
// output into two nor send the terminal an escape sequence.
std::string printable(std::string_view text);
// Appends byte to out as \xHH, the form every shown name and text gives a byte it
// cannot show as it is.
void appendHexByte(std::string& out, unsigned char byte);

// Runs body and returns its exit status; a CliError or any other exception it
// throws is reported with reportError and gives 1. A UsageError passes on.
int runGuarded(const std::function<int()>& body);

// strerror(err) as a string.
std::string errorText(int err);

// Shortest text that reads back to the same double (std::to_chars), e.g. "0.1", "250", "-1e-07".
// buf must hold kRealChars bytes; returns the length written (no terminating zero).
constexpr std::size_t kRealChars = 32;
std::size_t formatReal(char* buf, double value);
std::string realText(double value);

// "1 line", "2 lines": count and noun, with an "s" unless count is 1.
std::string counted(long long count, const std::string& noun);

// UTF-8 <-> wide text, as the scan library's file names travel. widen refuses a name that
// is not valid UTF-8 (UsageError): its wide form would name another file.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// Help text of the --force flag, the same on every command that writes a file.
inline constexpr const char* kForceHelp = "Overwrite an existing output file (it is kept otherwise)";

// A progress bar on standard error, drawn only when standard error is a terminal
// and enabled is true; redrawn only when the whole percentage changes.
class Progress {
public:
    Progress(std::string label, std::uint64_t total, bool enabled);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    void update(std::uint64_t done) {
        if (!enabled_ || total_ == 0) return;
        unsigned percent = static_cast<unsigned>(done >= total_ ? 100 : done * 100 / total_);
        if (percent != shown_) draw(percent);
    }
    // Removes the bar from the terminal.
    void finish();

private:
    void draw(unsigned percent);

    std::string label_;
    std::uint64_t total_;
    bool enabled_;
    unsigned shown_ = ~0u;
};

// A reader opened on a scan file; closing it destroys the attached world too.
struct ReaderCloser {
    void operator()(QKSLinebyline* reader) const;
};
using ReaderPtr = std::unique_ptr<QKSLinebyline, ReaderCloser>;

// Opens the scan file at path (UTF-8); throws CliError "PATH: reason" when it cannot be read.
ReaderPtr openScan(const std::string& path);

// Why the library does not handle a scan (the rule of DynamicInstall), or an empty
// text when it does. typeCode is the full type code; key18 is header key 18 (0 when
// the header lacks it, key18Present false), null when the scan has no header.
std::string unhandledReason(std::uint32_t typeCode, const long* key18, bool key18Present = true);

// "SCAN: why" for a scan DynamicInstall refused, for the error line.
std::string installRefusal(const std::string& scan, const QKSLinebyline& reader);

// Line callback that only moves a Progress (the context) while a library call walks the scan.
void progressOnLine(QKSLinebyline* reader, void* context, std::int32_t line);

}  // namespace qkcli
