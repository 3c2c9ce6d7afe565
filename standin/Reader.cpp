/*
 * Copies a scan held in memory into one flat store and walks that store line by line for the
 * caller. BuildStore fills the point bytes, per-line values, records and file list, after which
 * readers only hold the store as const and share it through a shared_ptr. A reader takes its
 * starting settings from the store's head and keeps its own position. Its moves end in land, which
 * sets the current line, the pointer to its points and the two line accesses together. ReadPoint
 * depends on that state: it hands the point to a callback if one is set, and otherwise produces it
 * from the stored bytes or the model.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <typeinfo>

#include "standin/ScanStore.h"

namespace qks {
namespace {

const char* const kEncoderModel = "Ostrel 4721 Profilermode enc";

// The directory part of path with its final separator; empty when there is none.
std::wstring directoryOf(const std::wstring& path) {
    // Only a forward slash separates: "/a/b" gives "/a/", while "b" gives an empty text, so names
    // joined to it stay relative.
    const std::size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Values above INT_MAX saturate instead of turning negative.
int clampToInt(std::uint32_t v) { return v > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

}  // namespace

// Needs head to be set already, since the point and record sizes come from it.
void ScanStore::allocate(std::size_t lines, std::size_t withRecord) {
    lineCount = lines;
    // Left uninitialised: the parser or the conversion fills every element.
    points.reset(new std::uint8_t[lines * head.pixelsPerLine * kPointBytes]);
    way.reset(new double[lines]);
    enc2.reset(new double[lines]);
    enc3.reset(new double[lines]);
    lineValue.reset(new std::int32_t[lines]);
    // The trailing parentheses zero the pointers, so a line without a record reads as null.
    records.reset(new const QKLineRecord*[lines]());
    // A slot holds at least a whole QKLineRecord, even when the scan's records are shorter, and is
    // rounded up to 8 bytes so that each slot starts aligned in the 64-bit buffer: a size of 42
    // gives (42 + 7) / 8 * 8 = 48.
    const std::size_t size = std::max<std::size_t>(head.lineRecordSize, sizeof(QKLineRecord));
    recordStride = (size + 7) / 8 * 8;
    recordBytes.reset(new std::uint64_t[withRecord * (recordStride / 8)]);
    recordCapacity = withRecord;
    recordsUsed = 0;
}

// Slots are handed out in the order of the calls, not by line number; records[line] is what ties a
// slot to its line. Once the slots reserved by allocate are used up, further calls do nothing.
// bytes must hold lineRecordSize bytes.
void ScanStore::setRecord(std::size_t line, const std::uint8_t* bytes) {
    if (line >= lineCount || recordsUsed == recordCapacity) return;
    void* slot = recordBytes.get() + recordsUsed * (recordStride / 8);
    ++recordsUsed;
    QKLineRecord* record = new (slot) QKLineRecord{};
    // Clears the whole slot, so that fields beyond a short record, and the padding up to the
    // stride, read as zero.
    std::memset(slot, 0, recordStride);
    std::memcpy(slot, bytes, head.lineRecordSize);
    records[line] = record;
}

// Runs after allocate, because the single entry made for a scan without a file list takes its line
// count from lineCount.
void ScanStore::resolveFiles(const std::wstring& openedPath) {
    files = QKFileList{};
    files.opened = openedPath;
    if (head.files.empty()) {
        QKFileEntry entry;
        entry.name = openedPath;
        entry.lineCount = static_cast<int>(lineCount);
        entry.firstLine = 0;
        files.entries.push_back(entry);
        files.firstFile = 0;
    } else {
        const std::wstring directory = directoryOf(openedPath);
        files.entries.reserve(head.files.size());
        for (const ScanFileEntry& f : head.files) {
            std::wstring name;
            qksdll::QKConvert::UTF8_to_UTF16(f.name, name);
            name = directory + name;  // the parser refuses absolute names
            QKFileEntry entry;
            entry.name = name;
            entry.lineCount = clampToInt(f.lineCount);
            entry.firstLine = clampToInt(f.firstLine);
            files.entries.push_back(entry);
        }
        files.firstFile = static_cast<int>(head.firstFile);
    }
    files.fileCount = static_cast<int>(files.entries.size());
}

std::shared_ptr<const ScanStore> BuildStore(const ScanData& s, const std::wstring& openedPath) {
    auto store = std::make_shared<ScanStore>();
    // Comes first, because allocate, setRecord and resolveFiles read the head.
    store->head = s;
    std::size_t withRecord = 0;
    // Counts the lines with a record, so that the record buffer has exactly one slot for each of
    // them.
    for (const ScanLine& line : s.lines) withRecord += line.hasRecord ? 1 : 0;
    store->allocate(s.lines.size(), withRecord);
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
        const ScanLine& line = s.lines[i];
        if (line.hasRecord) store->setRecord(i, line.record.data());
        store->way[i] = line.way;
        store->enc2[i] = line.enc2;
        store->enc3[i] = line.enc3;
        store->lineValue[i] = line.lineValue;
    }
    std::uint8_t* out = store->points.get();
    // Copies every point without checking against the buffer, which has room for lines times
    // pixelsPerLine; OpenScan therefore validates the scan first.
    for (const ScanPoint& p : s.points) {
        std::memcpy(out, &p.x, 8);
        std::memcpy(out + 8, &p.y, 8);
        std::memcpy(out + 16, &p.z, 8);
        out[24] = p.intensity;
        out += kPointBytes;
    }
    store->resolveFiles(openedPath);
    return store;
}

QKSLinebyline* OpenScan(std::shared_ptr<const ScanData> scan, const std::wstring& openedPath) {
    if (!scan) return nullptr;
    return OpenScan(*scan, openedPath);
}

// The reader works on its own copy, so scan may change or go away afterwards. An invalid scan
// gives null, and the message is dropped. The caller owns the reader and ends it with
// CloseLineByLine.
QKSLinebyline* OpenScan(const ScanData& scan, const std::wstring& openedPath) {
    std::string message;
    if (ValidateScan(scan, message) != QKS_OK) return nullptr;
    return new QKSLinebyline(BuildStore(scan, openedPath));
}

const ScanHead& HeadOf(const QKSLinebyline& reader) { return reader.scanStore()->head; }

QKSLinebyline* OpenSameScan(const QKSLinebyline& reader) { return new QKSLinebyline(reader.store_); }

}  // namespace qks

QKSLinebyline* OpenLineByLine(const wchar_t* name, int /*mode*/, qks::qkserr_t* error) {
    if (name == nullptr) {
        if (error != nullptr) *error = qks::QKS_ERR_OPEN;
        return nullptr;
    }
    return qks::OpenScanFile(name, error, nullptr);
}

void CloseLineByLine(QKSLinebyline* reader) { delete reader; }

QKSLinebyline::QKSLinebyline(std::shared_ptr<const qks::ScanStore> store) : store_(std::move(store)) {
    // A null store becomes an empty one, so the other methods can use store_ without a check.
    if (!store_) store_ = qks::BuildStore(qks::ScanData(), L"");
    const qks::ScanHead& s = store_->head;
    scanInfo.typeCode = s.typeCode;
    scanInfo.lineRecordSize = static_cast<std::int32_t>(s.lineRecordSize);
    scanInfo.scanInfoValue = s.scanInfoValue;
    scannerType = s.scannerType;
    wayMode_ = s.wayMode;
    if (s.hasHeader) {
        header = new QKSHeader;
        header->longKeys = s.longKeys;
        header->doubleKeys = s.doubleKeys;
        std::sort(header->longKeys.begin(), header->longKeys.end());
        std::sort(header->doubleKeys.begin(), header->doubleKeys.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    if (s.modelName == qks::kEncoderModel)
        model = new QKModel4721ProfilerEnc(store_.get());
    else
        model = new QKModel(store_.get());
    // Remembers the class made here, so that the reading methods notice when model has been
    // pointed at an object of another class.
    ownModelKind_ = &typeid(*model);
    worldMatrix.SetTRMatrix4x4(s.worldMatrix.data());
    files = store_->files;
    pixelCount_ = s.pixelsPerLine;
    lineAccess.owner = this;
    nextLineAccess.owner = this;
    // Calls land directly, so no line callback is involved; an empty scan starts off the scan, at
    // -1.
    land(store_->lines() > 0 ? 0 : -1);
}

// Attached objects go first, newest first, while model and header still exist.
QKSLinebyline::~QKSLinebyline() {
    while (!objects.empty()) {
        QKBase* object = objects.back();
        // Taken off the list before it is deleted, so the list never holds a dead object while a
        // destructor runs.
        objects.pop_back();
        delete object;
    }
    delete model;
    delete header;
}

void QKSLinebyline::land(int line) {
    currentPixel_ = 0;
    if (!store_->hasLine(line)) {
        currentLine_ = -1;
        linePoints_ = nullptr;
        lineAccess.line = -1;
        lineAccess.record = nullptr;
        nextLineAccess.line = -1;
        nextLineAccess.record = nullptr;
        return;
    }
    currentLine_ = line;
    linePoints_ = store_->point(line, 0);
    lineAccess.line = line;
    lineAccess.record = store_->records[static_cast<std::size_t>(line)];
    const bool hasNext = store_->hasLine(line + 1);
    nextLineAccess.line = hasNext ? line + 1 : -1;
    nextLineAccess.record = hasNext ? store_->records[static_cast<std::size_t>(line) + 1] : nullptr;
}

int QKSLinebyline::SkipTo(int line, bool /*flag*/) {
    land(line);
    // Called after landing, so the callback sees the new line. The position is read again for the
    // result, so a move made inside the callback shows in it.
    if (currentLine_ != -1 && lineCallback != nullptr) lineCallback(this, lineContext, currentLine_);
    return currentLine_;
}

int QKSLinebyline::Skip(int n) {
    // Once off the scan, relative moves stay there; only SkipTo with a valid line leads back.
    if (currentLine_ == -1) return -1;
    if (n == 0) return currentLine_;
    const long long target = static_cast<long long>(currentLine_) + n;
    return SkipTo(target >= 0 && target < Lines() ? static_cast<int>(target) : -1, false);
}

int QKSLinebyline::Lines() const { return store_->lines(); }
int QKSLinebyline::Pixel() const { return store_->pixels(); }
void QKSLinebyline::Set(int /*a*/, int /*b*/) {}
// Passes ownership to the reader, whose destructor deletes the object.
void QKSLinebyline::addObj(QKBase* object) { objects.push_back(object); }

const wchar_t* QKSLinebyline::CurrentFileNameW() const {
    const std::vector<QKFileEntry>& entries = store_->files.entries;
    if (currentLine_ != -1) {
        for (const QKFileEntry& e : entries) {
            // Widened because the first line and the count may each be as large as INT_MAX, so
            // their sum may not fit an int.
            const long long first = e.firstLine;
            if (currentLine_ >= first && currentLine_ < first + e.lineCount) return e.name.w_str();
        }
    }
    // Off the scan, or on a line no entry covers, the first entry answers; resolveFiles ensures
    // there is one.
    return entries.front().name.w_str();
}

inline const std::uint8_t* QKSLinebyline::enterPixel(int pixel, QKrgb& colour) {
    // Off the scan linePoints_ is null; a negative pixel compares as a large one.
    const std::uint8_t* const points = linePoints_;
    // As unsigned, -1 becomes 4294967295 and fails the same test as a pixel past the end. A
    // refused pixel leaves currentPixel_ and colour untouched.
    if (points == nullptr || static_cast<unsigned>(pixel) >= pixelCount_) return nullptr;
    currentPixel_ = pixel;
    const std::uint8_t* const record = points + static_cast<std::size_t>(pixel) * qks::kPointBytes;
    const std::uint8_t i = record[24];
    colour.red = colour.green = colour.blue = i;
    return record;
}

bool QKSLinebyline::ReadPoint(int pixel, double& x, double& y, double& z, QKrgb& colour) {
    if (pointCallback == nullptr) return readWithoutCallback(pixel, x, y, z, colour);
    return readThroughCallbacks(pixel, x, y, z, colour);
}

bool QKSLinebyline::readThroughCallbacks(int pixel, double& x, double& y, double& z, QKrgb& colour) {
    const std::uint8_t* const record = enterPixel(pixel, colour);
    if (record == nullptr) return false;
    // The callback stands in for model, matrix and way: none of them is applied here, and its
    // result is returned as it is. The colour callback runs even when that result is false.
    const bool result = pointCallback(this, &lineAccess, pointContext, nullptr, 0, &x, &y, &z);
    if (rgbCallback != nullptr) rgbCallback(this, rgbContext, &colour);
    return result;
}

bool QKSLinebyline::readWithoutCallback(int pixel, double& x, double& y, double& z, QKrgb& colour) {
    const std::uint8_t* const record = enterPixel(pixel, colour);
    if (record == nullptr) return false;
    // Without callbacks and way mode, with a model of the class the reader made, over
    // our store, on our current line: the model would give this very record, so it is
    // copied here and the point needs no call at all. (A model of the other class of
    // ours would give it as well: it is asked.) One variable for two coordinates takes
    // the steps in turn, as the model and the matrix store them.
    const QKModel* m = model;
    // If any condition fails, readPointFrom takes over, which also handles way mode, the colour
    // callback and a replaced model.
    if (rgbCallback == nullptr && !wayMode_ && lineAccess.line == currentLine_ &&
        lineAccess.owner == this && m != nullptr && &typeid(*m) == ownModelKind_ && m->store() == store_.get() &&
        &x != &y && &x != &z && &y != &z) {
        // On copies, so that the point stays in registers and is stored once.
        double px, py, pz;
        std::memcpy(&px, record, 8);
        std::memcpy(&py, record + 8, 8);
        std::memcpy(&pz, record + 16, 8);
        worldMatrix.World(px, py, pz);
        x = px;
        y = py;
        z = pz;
        return true;
    }
    return readPointFrom(record, x, y, z, colour);
}

bool QKSLinebyline::readPointFrom(const std::uint8_t* record, double& x, double& y, double& z, QKrgb& colour) {
    const QKModel* m = model;
    if (lineAccess.line == currentLine_ && lineAccess.owner == this && m != nullptr &&
        &typeid(*m) == ownModelKind_ && m->store() == store_.get()) {
        std::memcpy(&x, record, 8);
        std::memcpy(&y, record + 8, 8);
        std::memcpy(&z, record + 16, 8);
    } else {
        m->Point(&lineAccess, x, y, z);
    }
    worldMatrix.World(x, y, z);
    // Added after the world matrix, so the way shifts the point along the world's x and is not
    // rotated with it.
    if (wayMode_) x += m->Way(&lineAccess);
    if (rgbCallback != nullptr) rgbCallback(this, rgbContext, &colour);
    return true;
}
