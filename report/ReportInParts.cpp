// The point figures of a scan read in ranges of lines by several worlds: each range's
// figures put together in line order.

#include <algorithm>

#include "report/CorrectionRecorder.h"

namespace qkworld_detail {

// The parts must be appended in line order, with this recorder holding the earlier lines, since
// ranges join only at the end and the last lines are taken from the later part. Figures are paired
// by index, so index k must mean the same container in both; those past the shorter count are left
// as they are.
void CorrectionRecorder::append(const CorrectionRecorder& later) {
    const std::size_t n = std::min(count_, later.count_);
    for (std::size_t k = 0; k < n; ++k) {
        Figures& f = figures_[k];
        const Figures& g = later.figures_[k];
        addPointFigures(f, g);
        appendLines(f.linesOutside, f.ranges, g.linesOutside, g.ranges);
        // A negative last line means the later part noted none, so the earlier one stands.
        if (g.lastOutsideLine >= 0) f.lastOutsideLine = g.lastOutsideLine;
        appendLines(f.linesUnknown, f.unknownRanges, g.linesUnknown, g.unknownRanges);
        if (g.lastUnknownLine >= 0) f.lastUnknownLine = g.lastUnknownLine;
        f.unresolvedPoints += g.unresolvedPoints;
        appendLines(f.linesUnresolved, f.unresolvedRanges, g.linesUnresolved, g.unresolvedRanges);
        if (g.lastUnresolvedLine >= 0) f.lastUnresolvedLine = g.lastUnresolvedLine;
        f.timesUnknown.append(g.timesUnknown);
        f.sampleLines.append(g.sampleLines);
        // The span is taken whole from the first part that has one, and is not widened by the
        // parts after it.
        if (!f.hasSpan && g.hasSpan) {
            f.hasSpan = true;
            f.spanStart = g.spanStart;
            f.spanEnd = g.spanEnd;
        }
    }
}

void NamedLines::append(const NamedLines& later) {
    counted.points += later.counted.points;
    CorrectionRecorder::appendLines(counted.lines, counted.ranges, later.counted.lines, later.counted.ranges);
    if (later.lastLine >= 0) lastLine = later.lastLine;
}

// Sums, maxima and merges only; whatever depends on line order is left to append.
void CorrectionRecorder::addPointFigures(Figures& sum, const Figures& f) {
    sum.points += f.points;
    sum.withoutTime += f.withoutTime;
    sum.withoutSample += f.withoutSample;
    sum.before += f.before;
    sum.after += f.after;
    sum.interpolated += f.interpolated;
    sum.boundUnknown += f.boundUnknown;
    sum.noEstimate += f.noEstimate;
    sum.maxTimeDistance = std::max(sum.maxTimeDistance, f.maxTimeDistance);
    sum.maxBound = std::max(sum.maxBound, f.maxBound);
    sum.timeDistances.merge(f.timeDistances);
    sum.bounds.merge(f.bounds);
}

// The count stays exact even when the ranges are cut off at kMaxRanges. A line present in both
// parts would be counted twice.
void CorrectionRecorder::appendLines(std::uint64_t& lines, std::vector<qkworld::LineRange>& ranges,
                                     std::uint64_t laterLines, const std::vector<qkworld::LineRange>& later) {
    // The first later range joins the last one here when it follows on; a list that is
    // full takes no more (the ranges cut off from the later list would not fit either).
    lines += laterLines;
    for (const qkworld::LineRange& r : later) {
        // With 10-19 last here, a later 20-24 makes it 10-24, even in a full list; 21-24 needs an
        // entry of its own.
        if (!ranges.empty() && ranges.back().last + 1 == r.first)
            ranges.back().last = r.last;
        else if (ranges.size() < qkworld::ContainerReport::kMaxRanges)
            ranges.push_back(r);
    }
}

// Only the noted lines are merged; the marked elements stay those set by reset.
void SampleLines::append(const SampleLines& later) {
    for (int c = 0; c < kSampleChecks; ++c) {
        Lines& l = lines_[c];
        const Lines& g = later.lines_[c];
        CorrectionRecorder::appendLines(l.count, l.ranges, g.count, g.ranges);
        if (g.last >= 0) l.last = g.last;
    }
}

// Points the figures at another list's containers by position, so that list must have the same
// order. Surplus sensors are ignored, and surplus figures keep their old pointer.
void CorrectionRecorder::rebind(const std::list<SensorExternBase*>& sensors) {
    std::size_t k = 0;
    for (const SensorExternBase* s : sensors) {
        if (k >= count_) break;
        figures_[k++].container = s;
    }
}

}  // namespace qkworld_detail
