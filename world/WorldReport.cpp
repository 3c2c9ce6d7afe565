// DynamicWorld's correction report: the recorder it keeps while points are read, and
// the report made from it and from what the configuration held.

#include <cmath>

#include "report/CorrectionRecorder.h"
#include "report/ReportOf.h"
#include "sensors/SensorExternBase.h"
#include "world/DynamicWorld.h"

using qkworld::CorrectionReport;

void DynamicWorld::setInterpolation(bool on) {
    // The points read so far count as read in the mode they were read in.
    if (recorder_ != nullptr) recorder_->closeOpen(sensors);
    interpolate_ = on;
    for (SensorExternBase* s : sensors)
        if (s != nullptr) s->setInterpolation(on);
}

void DynamicWorld::setReport(bool on) {
    if (!on)
        recorder_.reset();
    else
        recorder_.reset(new qkworld_detail::CorrectionRecorder(sensors, qkworld_detail::readMarks(*findings_)));
}

bool DynamicWorld::pointFigures(int pixel, double& time, double& error) {
    time = error = std::nan("");
    if (recorder_ == nullptr || sensors.empty() || sensors.front() == nullptr || reader == nullptr) return false;
    return recorder_->pointFigures(*sensors.front(), reader->CurrentLine(), pixel, time, error);
}

void DynamicWorld::adoptContainers() {
    if (recorder_ != nullptr) recorder_->adopt(sensors, qkworld_detail::readMarks(*findings_));
}

qkworld_detail::ReportSources DynamicWorld::reportSources() const {
    return {sensors, *findings_, sensorsRead, sensorFileLoaded, interpolate_, recorder_.get()};
}

CorrectionReport DynamicWorld::correctionReport() const { return qkworld_detail::correctionReportOf(reportSources()); }

CorrectionReport DynamicWorld::coverageReport() { return qkworld_detail::coverageReportOf(reportSources(), reader); }

std::unique_ptr<qkworld_detail::CorrectionRecorder> DynamicWorld::takeReportFigures() {
    if (recorder_ != nullptr) recorder_->closeOpen(sensors);
    return std::move(recorder_);
}

void DynamicWorld::putReportFigures(std::unique_ptr<qkworld_detail::CorrectionRecorder> figures) {
    recorder_ = std::move(figures);
    if (recorder_ != nullptr) recorder_->rebind(sensors);
}
