#pragma once
// transform's figures per point beyond the cloud itself: --attributes time,error, and
// --max-error, which keeps a cloud whose points the samples cannot place well enough
// from being put in place.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/PointWriter.h"
#include "world/CorrectionReport.h"

class DynamicWorld;

namespace qkcli {

// The attributes of "time,error" (either or both, in the order given); throws
// UsageError for any other word or one given twice.
std::vector<PointAttribute> parseAttributes(const std::string& list);

// Each point of the line just read gets the estimated error the world's report
// counted for it (NaN where unknown).
void fillPointErrors(DynamicWorld& world, ScanPoint* row, int pixels);

// Why text is no limit for --max-error (a finite number of metres, 0 or more); empty
// when it is one.
std::string maxErrorRefusal(const std::string& text);

// The points above a limit of the estimated error, or without one, and their lines.
class ErrorLimit {
public:
    ErrorLimit(double limit, int lines) : limit_(limit), above_(static_cast<std::size_t>(std::max(lines, 0))) {}
    double limit() const { return limit_; }
    // Counts the points of line above the limit or unknown (each line from one thread).
    void check(int line, const ScanPoint* row, int pixels);
    std::uint64_t points() const;
    // The lines holding such points, as ranges (at most ContainerReport::kMaxRanges),
    // and how many there are.
    std::vector<qkworld::LineRange> lines(std::uint64_t& count) const;

private:
    double limit_;
    std::vector<std::uint32_t> above_;  // per line
};

// The JSON report's "max_error": the limit, the points above it or unknown, and their lines.
nlohmann::ordered_json maxErrorJson(double limit, std::uint64_t points, std::uint64_t lines,
                                    const std::vector<qkworld::LineRange>& ranges);
// "3, 7-9, ..." for a message: the first few ranges of lines lines.
std::string rangesWords(const std::vector<qkworld::LineRange>& ranges, std::uint64_t lines);

// A writer that checks every line against limit before writer writes it.
std::unique_ptr<PointWriter> checkingWriter(std::unique_ptr<PointWriter> writer, ErrorLimit& limit);

}  // namespace qkcli
