#include "formats/PointAttributes.h"

#include <cmath>

#include "common/Errors.h"
#include "common/Text.h"
#include "world/DynamicWorld.h"

namespace qkcli {

std::vector<PointAttribute> parseAttributes(const std::string& list, const std::string& option) {
    std::vector<PointAttribute> out;
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string word = list.substr(at, comma - at);
        PointAttribute a;
        if (word == "time")
            a = PointAttribute::Time;
        else if (word == "error")
            a = PointAttribute::Error;
        else
            throw UsageError(option + ": \"" + word + "\" is not an attribute (time, error)");
        for (PointAttribute b : out)
            if (b == a) throw UsageError(option + ": \"" + word + "\" is given twice");
        out.push_back(a);
        at = comma + 1;
    }
    return out;
}

void fillPointErrors(DynamicWorld& world, ScanPoint* row, int pixels) {
    for (int p = 0; p < pixels; ++p) {
        double time;
        world.pointFigures(p, time, row[p].error);
    }
}

bool isErrorLimit(double limit) { return std::isfinite(limit) && limit >= 0.0; }

void ErrorLimit::check(int line, const ScanPoint* row, int pixels) {
    std::uint32_t n = 0;
    for (int p = 0; p < pixels; ++p) n += !(row[p].error <= limit_);
    set(line, n);
}

std::string ErrorLimit::words() const {
    if (points() == 0) return std::string();
    std::uint64_t count = 0;
    const std::vector<qkworld::LineRange> ranges = lines(count);
    return counted(points(), "point") + " on " + counted(count, "line") + " (" + rangesWords(ranges, count) +
           ") have an estimated error above " + realText(limit_) + " m or none";
}

nlohmann::ordered_json ErrorLimit::json() const {
    std::uint64_t count = 0;
    const std::vector<qkworld::LineRange> ranges = lines(count);
    nlohmann::ordered_json r = nlohmann::ordered_json::array();
    for (const qkworld::LineRange& l : ranges) r.push_back({l.first, l.last});
    return {{"limit", limit_}, {"points_above", points()}, {"lines_above", count}, {"above_lines", r}};
}

void NotFinite::check(int line, const ScanPoint* row, int pixels) {
    std::uint32_t n = 0;
    for (int p = 0; p < pixels; ++p) n += !(std::isfinite(row[p].x) && std::isfinite(row[p].y) && std::isfinite(row[p].z));
    set(line, n);
}

std::string NotFinite::words() const {
    const std::uint64_t n = points();
    if (n == 0) return std::string();
    std::uint64_t count = 0;
    const std::vector<qkworld::LineRange> ranges = lines(count);
    return counted(n, "point") + " on " + counted(count, "line") + " (" + rangesWords(ranges, count) + ") " +
           (n == 1 ? "is" : "are") + " not finite (x, y or z NaN or infinite)";
}

std::string NotFinite::warning() const {
    const std::string what = words();
    if (what.empty()) return what;
    return what + ": they are written as they are, and readers may drop or misplace them";
}

std::uint64_t LineTally::points() const {
    std::uint64_t n = 0;
    for (std::uint32_t a : perLine_) n += a;
    return n;
}

std::vector<qkworld::LineRange> LineTally::lines(std::uint64_t& count) const {
    std::vector<qkworld::LineRange> ranges;
    count = 0;
    for (std::size_t i = 0; i < perLine_.size(); ++i) {
        if (perLine_[i] == 0) continue;
        ++count;
        const int line = static_cast<int>(i);
        if (!ranges.empty() && ranges.back().last + 1 == line)
            ranges.back().last = line;
        else if (ranges.size() < qkworld::ContainerReport::kMaxRanges)
            ranges.push_back({line, line});
    }
    return ranges;
}

namespace {

class CheckingWriter : public PointWriter {
public:
    CheckingWriter(std::unique_ptr<PointWriter> inner, LineCheck check) : inner_(std::move(inner)), check_(std::move(check)) {}
    void begin(std::uint64_t points) override { inner_->begin(points); }
    void writeLine(int line, const ScanPoint* points, int count) override {
        check_(line, points, count);
        inner_->writeLine(line, points, count);
    }
    void end() override { inner_->end(); }
    void setThreads(int threads) override { inner_->setThreads(threads); }
    std::unique_ptr<PointWriter> forRange(ByteSink& sink) const override {
        return std::make_unique<CheckingWriter>(inner_->forRange(sink), check_);
    }
    void appendRange(PointWriter& range, const char* bytes, std::size_t size) override {
        inner_->appendRange(*static_cast<CheckingWriter&>(range).inner_, bytes, size);
    }

private:
    std::unique_ptr<PointWriter> inner_;
    LineCheck check_;
};

}  // namespace

std::unique_ptr<PointWriter> checkingWriter(std::unique_ptr<PointWriter> writer, LineCheck check) {
    return std::make_unique<CheckingWriter>(std::move(writer), std::move(check));
}

}  // namespace qkcli
