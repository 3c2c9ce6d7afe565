#pragma once

#include <cstdint>
#include <fstream>
#include <list>
#include <memory>
#include <string>

#include "common/PoseUnset.h"
#include "common/qkworld_api.h"
#include "host/qks.h"
#include "world/CorrectionReport.h"

class SensorDataBase;
class SensorExternBase;
class TiXmlElement;

namespace sensors_detail {
struct ConfigFindings;
}  // namespace sensors_detail
namespace qkworld_detail {
class CorrectionRecorder;
}  // namespace qkworld_detail

// Attached to a host reader: turns the points it delivers into world coordinates,
// corrected by external sensor data, and keeps the processing log.
class QKWORLD_API DynamicWorld : public QKBase {
public:
    DynamicWorld(QKSLinebyline* reader, bool logEnabled);
    DynamicWorld(const DynamicWorld&) = delete;
    DynamicWorld& operator=(const DynamicWorld&) = delete;
    ~DynamicWorld() override;
    const char* className() const override;
    bool isKindOf(const char* name) const override;
    virtual void calculateValues(SensorExternBase* sensor);

    static const char* getClassName();
    static const char* const cname;  // "DynamicWorld"

    bool InitFromQKSHeader();
    const wchar_t* FileName() const;
    std::wstring createSensorFileName(std::wstring scanFileName);

    void sensorData(QKSLinebyline* reader, double& x, double& y, double& z);
    void sensorRGB(QKSLinebyline* reader, QKrgb& colour);

    bool openLog(const std::wstring& scanFileName);
    bool openLog(const wchar_t* scanFileName);
    void printfLog(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool ReadSensors(std::wstring& fileName, QKSLinebyline* reader, int unused);

    std::wstring fileName;
    QKSLinebyline* reader;
    const QKLineRecord* lineRecord = nullptr;
    std::int32_t lineNumber = 0;
    std::int32_t headerValue1 = 0;
    std::int32_t recordSize = 0;
    std::int32_t scanInfoValue = 0;
    bool sensorsRead = false;
    float poseX = qkworld::kPoseUnset;
    float poseY = qkworld::kPoseUnset;
    float poseZ = qkworld::kPoseUnset;
    float poseAngle = qkworld::kPoseUnset;
    bool showPose = false;
    std::int32_t poseIndex = -1;
    double poseMatrix[16] = {};
    double syncOffset = 0.0;
    double poseRelativeSync = qkworld::kPoseUnset;
    double poseSync = qkworld::kPoseUnset;
    QKTRMatrix matrix;
    std::list<SensorExternBase*> sensors;
    bool sensorFileLoaded = false;
    bool useTime = false;
    std::int32_t lineAux2 = 0;
    double headerValue23001 = 1.0;
    bool useCounterX = false;
    double counterDivisor = 1.0;
    double counterFactor = 1.0;
    std::int32_t lineCounterValue = 0;
    double counterX = 0.0;
    double lineAux1 = 0.0;
    double lineAux1High = 0.0;
    bool headerFlag23000 = false;
    double lineLatitude = 0.0;
    double lineLongitude = 0.0;
    bool logEnabled;
    std::ofstream log;

    // Opt-in: points between two samples get the pose interpolated in time between
    // them instead of the nearest sample's (flags and colours keep the nearest
    // sample), and the points of a line without a following stamp take the period
    // of the line before. Applies to the containers read so far and to later ones.
    void setInterpolation(bool on);
    bool interpolation() const { return interpolate_; }

    // With on, every point evaluated from now on adds to the point figures of the
    // correction report (they start at zero); off stops collecting them and drops them.
    void setReport(bool on);
    bool reportCollecting() const { return recorder_ != nullptr; }

    // What the sensor configuration held and what went wrong with it, and, while the
    // report collects, what the points met so far. It goes through the samples each
    // time: ask once reading is done, or now and then while reading.
    qkworld::CorrectionReport correctionReport() const;

    // The report with coverage worked out from the lines' time stamps instead of the
    // points: which points of which lines fall outside the samples' time span. Moves
    // the reader (as installation does); the time distances and bounds stay unknown.
    qkworld::CorrectionReport coverageReport();

    // For a scan read in ranges of lines, each by its own world: the point figures
    // gathered since setReport(true), taken out (collecting stops), and figures put in
    // as this world's own (collecting goes on into them): those of the whole scan, put
    // together in line order, or blank ones for the next range.
    __attribute__((visibility("hidden"))) std::unique_ptr<qkworld_detail::CorrectionRecorder> takeReportFigures();
    __attribute__((visibility("hidden"))) void putReportFigures(
        std::unique_ptr<qkworld_detail::CorrectionRecorder> figures);

    // While the report collects: what it counted for pixel of the reader's current
    // line, once the line's points up to it are read, from the first container: the
    // point's time (s) and its estimated error (m), NaN where unknown. False, both
    // NaN, when the report has not counted that point (yet).
    bool pointFigures(int pixel, double& time, double& error);

    // Installs into reader, a second reader of model's scan, a world that corrects as
    // model does, without reading the sensor configuration again: containers of its own
    // that hold model's samples (model must outlive it), with the time bases model's
    // found on the scan and what model found in the configuration; no log. Null, with
    // reader unchanged, for containers it cannot copy. model may be read meanwhile on
    // another thread: only what reading leaves unchanged is taken from it.
    __attribute__((visibility("hidden"))) static DynamicWorld* installLike(QKSLinebyline* reader,
                                                                          const DynamicWorld& model);

    // What the last ReadSensors met, stage by stage (for the sensors command).
    __attribute__((visibility("hidden"))) const sensors_detail::ConfigFindings& configFindings() const {
        return *findings_;
    }
    // On (the default), ReadSensors reads a plain configuration sample by sample; off,
    // every configuration as one document (for tests that compare the two).
    __attribute__((visibility("hidden"))) void setSampleBySample(bool on) { sampleBySample_ = on; }

protected:
    std::wstring createLogName(std::wstring scanFileName);
    void getSensorData(TiXmlElement* block, const std::string& kind, SensorExternBase* container);

private:
    friend bool dynamicPointCallback(QKSLinebyline*, const QKLineAccess*, void*, void*, int, double*, double*,
                                     double*);
    friend bool dynamicRgbCallback(QKSLinebyline*, void*, QKrgb*);

    sensors_detail::ConfigFindings& findings() { return *findings_; }
    // Logs an exception that stopped ReadSensors, and in which stage.
    __attribute__((visibility("hidden"))) void readFailed(const std::string& path,
                                                          sensors_detail::ConfigFindings& found, const char* what);
    // Lets the report's recorder take on containers appended to sensors.
    __attribute__((visibility("hidden"))) void adoptContainers();

    std::unique_ptr<sensors_detail::ConfigFindings> findings_;
    std::unique_ptr<qkworld_detail::CorrectionRecorder> recorder_;
    bool interpolate_ = false;
    bool sampleBySample_ = true;

    // The point the point callback evaluated last through its one-container path, for
    // the colour callback the reader calls next for the same point: the reader (null
    // when there is none), its line and pixel as one pointKey, and the sample that
    // colours the point (null when the colour stays as it is), called directly when
    // it is a pose element.
    const QKSLinebyline* colourReader_ = nullptr;
    SensorDataBase* colourSample_ = nullptr;
    std::uint64_t colourPoint_ = 0;
    bool colourPose_ = false;
};

// Installs a DynamicWorld into reader (never null); null for a scanner type it does not handle.
QKWORLD_API DynamicWorld* DynamicInstall(QKSLinebyline* reader, bool logging);

// Kept for hosts that link against it; it does nothing.
class QKWORLD_API QKWorld {
public:
    QKWorld() = default;
    QKWorld(const QKWorld&) = default;
    QKWorld& operator=(const QKWorld& other);
    void Init(const char*, const char*);
    void World(int, int, double&, double&, double&);
};
