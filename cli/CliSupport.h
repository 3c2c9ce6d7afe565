#pragma once
// Helpers shared by the qkworld commands: error lines, exit status and the progress
// bar; with the layers' errors, text forms, scan opening and output files that every
// command uses.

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

#include "common/Errors.h"
#include "common/Text.h"
#include "output/ByteSink.h"
#include "output/FileSafety.h"
#include "pipeline/ScanOpen.h"

class QKSLinebyline;

class DynamicWorld;

namespace qkcli {

// Prints "qkworld: error: MESSAGE" on standard error, as one line of printable(MESSAGE),
// and returns 1.
int reportError(const std::string& message);

// Runs body and returns its exit status; a Failure or any other exception it
// throws is reported with reportError and gives 1. A UsageError passes on.
int runGuarded(const std::function<int()>& body);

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

// Line callback that only moves a Progress (the context) while a library call walks the scan.
void progressOnLine(QKSLinebyline* reader, void* context, std::int32_t line);

// The warning line for a processing log the library refused or could not write in full;
// said under --quiet too, as nothing else tells that the log is missing.
void warnOfLog(const DynamicWorld& world);

}  // namespace qkcli
