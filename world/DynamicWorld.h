#pragma once

#include <cstdint>
#include <fstream>
#include <list>
#include <memory>
#include <string>

#include "common/PoseUnset.h"
#include "common/qkworld_api.h"
#include "host/qks.h"
#include "report/CorrectionReport.h"

class SensorDataBase;
class SensorExternBase;
class TiXmlElement;

namespace sensors_detail {
struct ConfigFindings;
}  // namespace sensors_detail
namespace qkworld_detail {
class CorrectionRecorder;
struct ReportSources;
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

    // Every container of sensors evaluates the point (x, y, z in metres, changed in
    // place), then, with showPose, the pose copy is taken. The point callback goes
    // this way for a world with several containers; for the usual world of exactly
    // one it takes the one-container path instead (Callbacks.cpp, onlyContainer):
    // that container's evaluation inline, its sample noted for the colour callback,
    // with the same result.
    void sensorData(QKSLinebyline* reader, double& x, double& y, double& z);
    // Every container's sample for the point's time highlights its colour (as
    // flagged); the colour callback's one-container path takes the sample noted.
    void sensorRGB(QKSLinebyline* reader, QKrgb& colour);

    bool openLog(const std::wstring& scanFileName);
    bool openLog(const wchar_t* scanFileName);
    void printfLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Why the processing log asked for was refused or not written in full, for the host
    // to warn with; empty while nothing went wrong (and without logging).
    const std::string& logWarning() const { return logWarning_; }

    bool ReadSensors(std::wstring& fileName, QKSLinebyline* reader, int unused);

    // Published members are kept for the host: this library writes them and never
    // reads them. Times are seconds and lengths metres unless said otherwise.
    std::wstring fileName;  // the configuration in use; ReadSensors, once it is loaded
    QKSLinebyline* reader;  // the reader made for (not owned); constructor
    const QKLineRecord* lineRecord = nullptr;  // the current line's record (not owned); line callback
    std::int32_t lineNumber = 0;      // published; the line callback's line number
    std::int32_t headerValue1 = 0;    // published; header key 1, InitFromQKSHeader
    std::int32_t recordSize = 0;      // bytes of a line record; InitFromQKSHeader
    std::int32_t scanInfoValue = 0;   // published; the scanner information's value; InitFromQKSHeader
    bool sensorsRead = false;         // published; the configuration read without error; ReadSensors
    // Published pose copy (with showPose), kPoseUnset where not given; sensorData:
    float poseX = qkworld::kPoseUnset;      // m
    float poseY = qkworld::kPoseUnset;      // m
    float poseZ = qkworld::kPoseUnset;      // m
    float poseAngle = qkworld::kPoseUnset;  // as the AngleZ sensor gives it (its unit)
    bool showPose = false;            // set by the host only: sensorData copies the pose
    std::int32_t poseIndex = -1;      // published; the current sample's index, -1 none; sensorData
    double poseMatrix[16] = {};       // published; the current sample's 4x4 matrix by rows; sensorData
    double syncOffset = 0.0;          // s, the combined container's time offset; ReadSensors
    double poseRelativeSync = qkworld::kPoseUnset;  // published; s, sync value minus syncOffset; sensorData
    double poseSync = qkworld::kPoseUnset;          // published; s, the current sample's sync value; sensorData
    QKTRMatrix matrix;                // set by the host only: applied in way mode
    std::list<SensorExternBase*> sensors;  // owned combined containers, one per successful ReadSensors
    bool sensorFileLoaded = false;    // the configuration was opened (false again if reading failed); ReadSensors
    bool useTime = false;             // published; time sync asked for; InitFromQKSHeader, ReadSensors
    std::int32_t lineAux2 = 0;        // published; the line record's auxByte2; line callback
    double headerValue23001 = 1.0;    // published; header key 23001; InitFromQKSHeader
    bool useCounterX = false;         // x of every point is counterX; InitFromQKSHeader
    double counterDivisor = 1.0;      // header key 23100; InitFromQKSHeader
    double counterFactor = 1.0;       // header key 23101; InitFromQKSHeader
    std::int32_t lineCounterValue = 0;  // published; the line record's lineCounter; line callback
    double counterX = 0.0;            // lineCounterValue / counterDivisor * counterFactor; line callback
    double lineAux1 = 0.0;            // published; the record's auxByte1 / 10000; line callback
    double lineAux1High = 0.0;        // published; auxByte1's sign-extended upper half / 10000; line callback
    bool headerFlag23000 = false;     // published; header key 23000 nonzero; InitFromQKSHeader
    double lineLatitude = 0.0;        // published; degrees, the line record's; line callback
    double lineLongitude = 0.0;       // published; degrees, the line record's; line callback
    bool logEnabled;                  // keeps a processing log; constructor
    std::ofstream log;                // the processing log; openLog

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
    // Whether this world is a subclass's, whose calculateValues may change the samples.
    __attribute__((visibility("hidden"))) bool ownCalculateValues();
    // What the correction report is made from.
    __attribute__((visibility("hidden"))) qkworld_detail::ReportSources reportSources() const;
    // Lets the report's recorder take on containers appended to sensors.
    __attribute__((visibility("hidden"))) void adoptContainers();

    std::unique_ptr<sensors_detail::ConfigFindings> findings_;
    std::unique_ptr<qkworld_detail::CorrectionRecorder> recorder_;
    bool interpolate_ = false;
    bool sampleBySample_ = true;
    std::string logName_;     // the processing log's name, once openLog tried it
    std::string logWarning_;  // logWarning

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
