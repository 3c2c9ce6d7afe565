#pragma once
// The correction report of a world, made from what the world holds.

#include <list>

#include "report/CorrectionReport.h"
#include "report/SampleChecks.h"

class QKSLinebyline;
class SensorExternBase;
namespace sensors_detail {
struct ConfigFindings;
}  // namespace sensors_detail

namespace qkworld_detail {

class CorrectionRecorder;

// What a world's report is made from.
struct ReportSources {
    const std::list<SensorExternBase*>& sensors;  // the world's combined containers
    const sensors_detail::ConfigFindings& found;  // what the last ReadSensors met
    bool sensorsRead;          // the configuration was read without error
    bool configurationLoaded;  // the configuration was opened
    bool interpolation;        // points are corrected by interpolated poses
    CorrectionRecorder* recorder;  // the point figures gathered; null when none are
};

// What the configuration held and what went wrong with it, with the recorder's point figures.
qkworld::CorrectionReport correctionReportOf(const ReportSources& from);
// correctionReportOf with coverage worked out from the lines' time stamps of reader
// instead of the points; moves the reader.
qkworld::CorrectionReport coverageReportOf(const ReportSources& from, QKSLinebyline* reader);

// What the reader found in the samples of the container it made: the elements that the
// samples with values read as no number merge into, and whether a sensor's unit does
// not fit, a sensor in use has no samples, a use text reads as no number, or the sync
// time does not read as written.
ReadMarks readMarks(const sensors_detail::ConfigFindings& found);

}  // namespace qkworld_detail
