#include <memory>

#include "gps/Geo2Utm.h"
#include "host/qks.h"
#include "sync/SyncPPS.h"

namespace qkworld {

namespace {

// Latitude and longitude fill the last 16 bytes of a 72-byte line record.
constexpr std::int32_t kRecordWithPosition = 72;

struct ReaderCloser {
    void operator()(QKSLinebyline* reader) const { CloseLineByLine(reader); }
};

}  // namespace

bool SyncPPS::Sync(const std::wstring& scanFileName, const SyncPPSParam& param) {
    qks::qkserr_t error = qks::QKS_OK;
    std::unique_ptr<QKSLinebyline, ReaderCloser> reader(OpenLineByLine(scanFileName.c_str(), 1026, &error));
    if (!reader) return false;
    return Sync(reader.get(), param);
}

// One pass over all lines; true once the pass is complete, whatever it appended.
bool SyncPPS::Sync(QKSLinebyline* reader, const SyncPPSParam& /*param*/) {
    if (reader == nullptr) return false;
    if (reader->scanInfo.lineRecordSize < kRecordWithPosition) return false;

    reader->SkipTo(0, false);
    const int count = reader->Lines();
    for (int i = 0; i < count; ++i) {
        if (const QKLineRecord* record = reader->lineAccess.record) {
            SyncPPSPuls entry;
            entry.time = record->timeStamp / 1000.0;
            entry.latitude = record->latitude;
            entry.longitude = record->longitude;
            gps::geo2utm(entry.latitude, entry.longitude, 0.0, entry.easting, entry.northing, gps::WGS84);
            entry.line = i;
            lines.push_back(entry);
        }
        reader->Skip(1);
    }
    return true;
}

}  // namespace qkworld
