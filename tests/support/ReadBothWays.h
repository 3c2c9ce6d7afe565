#pragma once
// Reads a sensor configuration both ways ReadSensors can (sample by sample, and as one
// document) and gives everything each leaves behind as bytes: the log, the world's
// members, every element of every container, the findings of the report, and every
// point and colour read afterwards. Header only: the fuzz targets use it too.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/qks.h"
#include "sensors/SensorDataMatrix.h"
#include "sensors/SensorExternBase.h"
#include "sensors/SyncDataTime.h"
#include "sensors/config/ConfigFindings.h"
#include "standin/ScanData.h"
#include "world/DynamicWorld.h"
#include "world/Install.h"

namespace readboth {

class Bytes {
public:
    template <class T>
    Bytes& operator<<(const T& value) {
        out_.append(reinterpret_cast<const char*>(&value), sizeof value);
        return *this;
    }
    Bytes& text(const std::string& s) {
        *this << s.size();
        out_ += s;
        return *this;
    }
    Bytes& matrix(const QKTRMatrix& m) {
        double v[16];
        m.GetTRMatrix4x4(v);
        for (double d : v) *this << d;
        return *this;
    }
    const std::string& str() const { return out_; }

private:
    std::string out_;
};

inline void worldMembers(Bytes& b, const DynamicWorld& w) {
    b << (w.lineRecord != nullptr) << w.lineNumber << w.headerValue1 << w.recordSize << w.scanInfoValue
      << w.sensorsRead << w.poseX << w.poseY << w.poseZ << w.poseAngle << w.showPose << w.poseIndex;
    for (double d : w.poseMatrix) b << d;
    b << w.syncOffset << w.poseRelativeSync << w.poseSync;
    b.matrix(w.matrix);
    b << w.sensors.size() << w.sensorFileLoaded << w.useTime << w.lineAux2 << w.headerValue23001
      << w.useCounterX << w.counterDivisor << w.counterFactor << w.lineCounterValue << w.counterX << w.lineAux1
      << w.lineAux1High << w.headerFlag23000 << w.lineLatitude << w.lineLongitude;
    for (wchar_t c : w.fileName) b << c;
}

inline void containers(Bytes& b, const DynamicWorld& w) {
    for (const SensorExternBase* c : w.sensors) {
        b << (c->syncSource != nullptr);
        if (c->syncSource) b << c->syncSource->getOffset();
        b << c->lastSyncValue << c->index << c->unit;
        b.text(c->id).text(c->resolution).text(c->syncType);
        b << c->use << c->capacity << c->count << c->syncHour << c->syncMinute << c->syncSecond << c->syncOffset
          << c->currentSyncValue << c->interpolation();
        for (int i = 0; i < c->count; ++i) {
            SensorDataBase* s = c->samples[i];
            b << s->type() << s->syncValue << s->unusedNumber << s->show;
            if (auto* m = dynamic_cast<SensorDataMatrix*>(s)) {
                b.matrix(m->matrix);
                b << m->flag << m->factorRed << m->factorGreen << m->factorBlue << m->poseX << m->poseY << m->poseZ
                  << m->poseAngle;
            }
        }
    }
}

inline void report(Bytes& b, const DynamicWorld& w) {
    const qkworld::CorrectionReport r = w.correctionReport();
    b.text(r.configuration) << r.configurationRead << r.containers.size();
    for (const qkworld::ReportProblem& p : r.problems) {
        b << static_cast<int>(p.kind) << p.count;
        b.text(p.text);
    }
}

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Installs a world with its log on scan (opened as scanPath, whose ".user.qkpos" holds
// the configuration) reading it the given way; everything it leaves, as bytes.
// readSampleBySample, when given, tells whether it was read sample by sample.
inline std::string readOnce(const std::shared_ptr<const qks::ScanData>& scan, const std::string& scanPath,
                            bool plain, bool* readSampleBySample = nullptr) {
    const std::string logPath = scanPath.substr(0, scanPath.rfind('.')) + ".log";
    std::remove(logPath.c_str());
    Bytes b;
    QKSLinebyline* reader = qks::OpenScan(scan, std::wstring(scanPath.begin(), scanPath.end()));
    if (reader == nullptr) return "no reader";
    DynamicWorld* world = installWorld(reader, true, plain);
    if (readSampleBySample) *readSampleBySample = world != nullptr && world->configFindings().sampleBySample;
    if (world == nullptr) {
        CloseLineByLine(reader);
        return "no world";
    }
    worldMembers(b, *world);
    containers(b, *world);
    report(b, *world);
    double x = 0, y = 0, z = 0;
    QKrgb colour;
    for (int line = reader->SkipTo(0, false); line != -1; line = reader->Skip(1))
        for (int p = 0; p < reader->Pixel(); ++p) {
            reader->ReadPoint(p, x, y, z, colour);
            b << x << y << z << colour.red << colour.green << colour.blue;
        }
    worldMembers(b, *world);
    containers(b, *world);
    CloseLineByLine(reader);
    b.text(fileBytes(logPath));
    return b.str();
}

}  // namespace readboth
