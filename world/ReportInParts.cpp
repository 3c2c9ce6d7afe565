// The correction report of a scan read in ranges of lines by several worlds: each
// range's figures taken out of its world and put together in line order.

#include <algorithm>

#include "world/CorrectionRecorder.h"
#include "world/DynamicWorld.h"

std::unique_ptr<qkworld_detail::CorrectionRecorder> DynamicWorld::takeReportFigures() {
    if (recorder_ != nullptr) recorder_->closeOpen(sensors);
    return std::move(recorder_);
}

void DynamicWorld::putReportFigures(std::unique_ptr<qkworld_detail::CorrectionRecorder> figures) {
    recorder_ = std::move(figures);
    if (recorder_ != nullptr) recorder_->rebind(sensors);
}

namespace qkworld_detail {

void CorrectionRecorder::append(const CorrectionRecorder& later) {
    const std::size_t n = std::min(count_, later.count_);
    for (std::size_t k = 0; k < n; ++k) {
        Figures& f = figures_[k];
        const Figures& g = later.figures_[k];
        f.points += g.points;
        f.withoutTime += g.withoutTime;
        f.withoutSample += g.withoutSample;
        f.before += g.before;
        f.after += g.after;
        f.interpolated += g.interpolated;
        f.boundUnknown += g.boundUnknown;
        f.maxTimeDistance = std::max(f.maxTimeDistance, g.maxTimeDistance);
        f.maxBound = std::max(f.maxBound, g.maxBound);
        f.timeDistances.merge(g.timeDistances);
        f.bounds.merge(g.bounds);
        // The later lines' ranges continue the list as addOutsideLine would have built it
        // line by line: the first joins the last one here when it follows on.
        f.linesOutside += g.linesOutside;
        for (const qkworld::LineRange& r : g.ranges) {
            if (!f.ranges.empty() && f.ranges.back().last + 1 == r.first)
                f.ranges.back().last = r.last;
            else if (f.ranges.size() < qkworld::ContainerReport::kMaxRanges)
                f.ranges.push_back(r);
        }
        if (g.lastOutsideLine >= 0) f.lastOutsideLine = g.lastOutsideLine;
        if (!f.hasSpan && g.hasSpan) {
            f.hasSpan = true;
            f.spanStart = g.spanStart;
            f.spanEnd = g.spanEnd;
        }
    }
}

void CorrectionRecorder::rebind(const std::list<SensorExternBase*>& sensors) {
    std::size_t k = 0;
    for (const SensorExternBase* s : sensors) {
        if (k >= count_) break;
        figures_[k++].container = s;
    }
}

}  // namespace qkworld_detail
