#pragma once
// transform's figures per point beyond the cloud itself: --attributes time,error, and
// --max-error, which keeps a cloud whose points the samples cannot place well enough
// from being put in place.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/PointWriter.h"
#include "report/CorrectionReport.h"

class DynamicWorld;

namespace qkcli {

// The attributes of "time,error" (either or both, in the order given); throws
// UsageError for any other word or one given twice, naming option ("--attributes").
std::vector<PointAttribute> parseAttributes(const std::string& list, const std::string& option = "--attributes");

// Each point of the line just read gets the estimated error the world's report
// counted for it (NaN where unknown).
void fillPointErrors(DynamicWorld& world, ScanPoint* row, int pixels);


// Points counted line by line, and the lines that hold any.
class LineTally {
public:
    explicit LineTally(int lines) : perLine_(static_cast<std::size_t>(std::max(lines, 0))) {}
    // The count of line (each line from one thread).
    void set(int line, std::uint32_t points) {
        if (line >= 0 && static_cast<std::size_t>(line) < perLine_.size()) perLine_[static_cast<std::size_t>(line)] = points;
    }
    std::uint64_t points() const;
    // The lines holding such points, as ranges (at most ContainerReport::kMaxRanges),
    // and how many there are.
    std::vector<qkworld::LineRange> lines(std::uint64_t& count) const;

private:
    std::vector<std::uint32_t> perLine_;
};

// Whether limit is a limit of the estimated error: a finite number of metres, 0 or more.
bool isErrorLimit(double limit);

// The points above a limit of the estimated error, or without one.
class ErrorLimit : public LineTally {
public:
    ErrorLimit(double limit, int lines) : LineTally(lines), limit_(limit) {}
    double limit() const { return limit_; }
    // Counts the points of line above the limit or unknown.
    void check(int line, const ScanPoint* row, int pixels);
    // "3 points on 2 lines (1-2) have an estimated error above 0.05 m or none"; empty when
    // no point is above the limit.
    std::string words() const;
    // The JSON report's "max_error" of what was checked.
    nlohmann::ordered_json json() const;

private:
    double limit_;
};

// The points whose x, y or z is NaN or infinite.
class NotFinite : public LineTally {
public:
    using LineTally::LineTally;
    void check(int line, const ScanPoint* row, int pixels);
    // "3 points on 2 lines (1-2) are not finite (x, y or z NaN or infinite)"; empty when
    // there are none.
    std::string words() const;
    // transform's warning for them, words and what PLY and CSV do with them; empty when
    // there are none.
    std::string warning() const;
};

using qkworld::rangesWords;

// A writer that has check look at every line before writer writes it.
using LineCheck = std::function<void(int line, const ScanPoint* row, int pixels)>;
std::unique_ptr<PointWriter> checkingWriter(std::unique_ptr<PointWriter> writer, LineCheck check);

}  // namespace qkcli
