#pragma once
// Declarations of the scan library: the line-by-line reader and what hangs on it.
// qkworld includes only these declarations; libqks (the stand-in) implements them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "host/qks_api.h"
#include "host/qktools.h"

namespace qks {

enum qkserr_t : int {
    QKS_OK = 0,
    QKS_ERR_OPEN,       // the file cannot be opened or read
    QKS_ERR_MAGIC,      // not a scan file
    QKS_ERR_VERSION,    // unknown format version
    QKS_ERR_TRUNCATED,  // the file ends inside a field
    QKS_ERR_RANGE,      // a field holds a value its rule forbids
    QKS_ERR_DUPLICATE,  // a header key appears twice
    QKS_ERR_TRAILING,   // bytes follow the last line
    QKS_ERR_WRITE,      // the file cannot be written
    QKS_ERR_INVALID,    // a ScanData that breaks a rule of the format
    QKS_ERR_MEMORY,     // not enough memory for what the scan holds
};

struct ScanStore;  // the stand-in's in-memory scan

}  // namespace qks

class QKSLinebyline;
namespace qks {
QKS_API QKSLinebyline* OpenSameScan(const QKSLinebyline& reader);
}

// One line record as the scanner writes it; offsets are part of the format.
struct QKLineRecord {
    std::uint32_t syncCounter;     // 0
    std::uint32_t syncCounterExt;  // 4
    std::uint32_t timeStamp;       // 8, milliseconds
    std::int32_t lineCounter;      // 12
    std::int8_t auxByte2;          // 16
    std::uint8_t reserved17[26];
    std::int8_t auxByte1;  // 43, only when the record size is at least 44
    std::uint8_t reserved44[12];
    double latitude;   // 56, degrees, only when the record size is at least 72
    double longitude;  // 64, degrees, only when the record size is at least 72
};
static_assert(offsetof(QKLineRecord, timeStamp) == 8, "line record layout");
static_assert(offsetof(QKLineRecord, auxByte2) == 16, "line record layout");
static_assert(offsetof(QKLineRecord, auxByte1) == 43, "line record layout");
static_assert(offsetof(QKLineRecord, latitude) == 56, "line record layout");
static_assert(sizeof(QKLineRecord) == 72, "line record layout");

struct QKrgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// Row-major 4x4 transform; elements 3, 7 and 11 are the translation.
class QKS_API QKTRMatrix {
public:
    QKTRMatrix();
    QKTRMatrix(const QKTRMatrix&) = default;
    QKTRMatrix& operator=(const QKTRMatrix&) = default;
    virtual ~QKTRMatrix();

    // Inline: it runs for every point, and it reads only the public elements.
    void World(double& x, double& y, double& z) const {
        const double px = x, py = y, pz = z;
        x = m[0] * px + m[1] * py + m[2] * pz + m[3];
        y = m[4] * px + m[5] * py + m[6] * pz + m[7];
        z = m[8] * px + m[9] * py + m[10] * pz + m[11];
    }
    // Rotation about the normalised axis by -angle; keeps elements 3, 7 and 11.
    void SetRotate(double ax, double ay, double az, double angle);
    // Writes transX, transY, transZ into elements 3, 7, 11.
    void CalcTR();
    void GetTRMatrix4x4(double out[16]) const;
    void SetTRMatrix4x4(const double in[16]);

    double m[16];
    double transX = 0.0;
    double transY = 0.0;
    double transZ = 0.0;
};

// Base of the objects attached to a reader.
class QKS_API QKBase {
public:
    QKBase();
    virtual ~QKBase();
    virtual const char* className() const;
    virtual bool isKindOf(const char* name) const;
    static const char* const cname;  // "QKBase"
};

class QKSLinebyline;

// The current or the following line of a reader.
class QKS_API QKLineAccess {
public:
    QKLineAccess();
    virtual ~QKLineAccess();
    virtual int LineValue() const;

    const QKLineRecord* record = nullptr;  // null when the line has no record or does not exist
    int line = -1;                         // reader index of the line, -1 for none
    const QKSLinebyline* owner = nullptr;
};

class QKS_API QKModel {
public:
    explicit QKModel(const qks::ScanStore* store);
    virtual ~QKModel();
    virtual const char* Name() const;
    // The point at the reader's current pixel of the access's line, in scanner coordinates.
    virtual void Point(const QKLineAccess* access, double& x, double& y, double& z) const;
    double Way(const QKLineAccess* access) const;
    // The store the model reads its points from.
    const qks::ScanStore* store() const { return store_; }

protected:
    const qks::ScanStore* store_;
};

class QKS_API QKModel4721ProfilerEnc : public QKModel {
public:
    explicit QKModel4721ProfilerEnc(const qks::ScanStore* store);
    ~QKModel4721ProfilerEnc() override;
    double GetEnc2(const QKLineAccess* access) const;
    double GetEnc3(const QKLineAccess* access) const;
};

class QKS_API QKSHeader {
public:
    QKSHeader();
    virtual ~QKSHeader();
    long GetLong(int key, long def) const;
    double GetDouble(int key, double def) const;

    std::vector<std::pair<std::int32_t, std::int32_t>> longKeys;  // sorted by key
    std::vector<std::pair<std::int32_t, double>> doubleKeys;      // sorted by key
};

struct QKScanInfo {
    std::uint32_t typeCode = 0;     // scanner type in the low 24 bits
    std::int32_t lineRecordSize = 0;
    std::int32_t scanInfoValue = 0;  // the value after lineRecordSize
};

struct QKFileEntry {
    qksdll::FileName name;
    int lineCount = 0;
    int firstLine = 0;
};

struct QKFileList {
    int firstFile = 0;
    int fileCount = 0;
    qksdll::FileName opened;  // the file the scan was opened by; entries' names are resolved against its folder
    std::vector<QKFileEntry> entries;  // fileCount entries
    const QKFileEntry& operator[](int i) const { return entries[static_cast<std::size_t>(i)]; }
};

using QKLineCallback = void (*)(QKSLinebyline* reader, void* context, std::int32_t line);
using QKPointCallback = bool (*)(QKSLinebyline* reader, const QKLineAccess* access, void* context,
                                 void* unused1, int unused2, double* x, double* y, double* z);
using QKRgbCallback = bool (*)(QKSLinebyline* reader, void* context, QKrgb* colour);

class QKS_API QKSLinebyline {
public:
    explicit QKSLinebyline(std::shared_ptr<const qks::ScanStore> store);
    QKSLinebyline(const QKSLinebyline&) = delete;
    QKSLinebyline& operator=(const QKSLinebyline&) = delete;
    // Destroys the attached objects in reverse order of attachment.
    virtual ~QKSLinebyline();

    // Moves to line when it exists and returns it; otherwise stands on no line and returns -1.
    int SkipTo(int line, bool flag);
    virtual int Skip(int n);
    int Lines() const;
    int Pixel() const;
    // Inline: asked for every point.
    int CurrentLine() const { return currentLine_; }
    int CurrentPixel() const { return currentPixel_; }
    void Set(int a, int b);
    const wchar_t* CurrentFileNameW() const;
    bool IsWayModeEnabled() const { return wayMode_; }
    void addObj(QKBase* object);
    // Reads one point of the current line through the registered callbacks.
    bool ReadPoint(int pixel, double& x, double& y, double& z, QKrgb& colour);
    // The scan behind the reader; never null.
    const qks::ScanStore* scanStore() const { return store_.get(); }
    friend QKSLinebyline* qks::OpenSameScan(const QKSLinebyline& reader);

    QKScanInfo scanInfo;
    QKSHeader* header = nullptr;  // null when the scan has no header
    QKModel* model = nullptr;
    QKTRMatrix worldMatrix;
    QKLineAccess lineAccess;
    QKLineAccess nextLineAccess;
    std::uint32_t scannerType = 0;
    std::vector<QKBase*> objects;  // owned
    QKFileList files;

    QKLineCallback lineCallback = nullptr;
    void* lineContext = nullptr;
    QKPointCallback pointCallback = nullptr;
    void* pointContext = nullptr;
    QKRgbCallback rgbCallback = nullptr;
    void* rgbContext = nullptr;

private:
    void land(int line);
    // The stored record of pixel on the current line, which becomes the current pixel,
    // with colour set from its intensity; null (nothing changed) on no line or with
    // pixel out of range. Inline in the reader's own source.
    const std::uint8_t* enterPixel(int pixel, QKrgb& colour);
    // ReadPoint with a point callback, and without one: the copy that needs no call,
    // else through the model. Out of line, so that neither path carries the other's frame.
    __attribute__((noinline, visibility("hidden"))) bool readThroughCallbacks(int pixel, double& x, double& y,
                                                                             double& z, QKrgb& colour);
    __attribute__((noinline, visibility("hidden"))) bool readWithoutCallback(int pixel, double& x, double& y,
                                                                            double& z, QKrgb& colour);
    __attribute__((noinline, visibility("hidden"))) bool readPointFrom(const std::uint8_t* record, double& x,
                                                                      double& y, double& z, QKrgb& colour);

    std::shared_ptr<const qks::ScanStore> store_;
    const std::uint8_t* linePoints_ = nullptr;  // the stored points of the current line; null on no line
    unsigned pixelCount_ = 0;                    // points per line
    const std::type_info* ownModelKind_ = nullptr;  // the class of the model the reader made
    // Pixel before line: read as one word, the two give the library's point key.
    int currentPixel_ = 0;
    int currentLine_ = -1;
    bool wayMode_ = false;  // the scan's way mode, fixed when it is opened
};

// mode is accepted and ignored; on failure returns null and sets *error.
QKS_API QKSLinebyline* OpenLineByLine(const wchar_t* name, int mode, qks::qkserr_t* error);
QKS_API void CloseLineByLine(QKSLinebyline* reader);
