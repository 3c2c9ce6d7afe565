/*
 * Opens a scan through the library's reader and turns a refusal into a message that begins with
 * the scan's path. openScan hands back an owning pointer whose deleter closes the reader;
 * installRefusal serves a reader that did open but would not take the world.
 */
#include "pipeline/ScanOpen.h"

#include "common/Errors.h"
#include "common/Text.h"
#include "host/qks.h"
#include "sensors/ScannerTypes.h"
#include "standin/ScanData.h"

namespace qkcli {

void ReaderCloser::operator()(QKSLinebyline* reader) const { CloseLineByLine(reader); }

ReaderPtr openScan(const std::string& path) {
    qks::qkserr_t error = qks::QKS_OK;
    std::string message;
    QKSLinebyline* reader = qks::OpenScanFile(widen(path), &error, &message);
    if (reader == nullptr) {
        if (message.empty()) message = "cannot be read as a scan (error " + std::to_string(int(error)) + ")";
        // A rejected scan's message already starts with its path.
        const std::string prefix = path + ": ";
        throw Failure(message.compare(0, prefix.size(), prefix) == 0 ? message : prefix + message);
    }
    return ReaderPtr(reader);
}

std::string installRefusal(const std::string& scan, const QKSLinebyline& reader) {
    long key18 = 0;
    const long* key18Ptr = nullptr;
    if (reader.header != nullptr) {
        // key18Ptr stays null without a header, which tells refusal() that there was no value to
        // read; a plain 0 could not.
        key18 = reader.header->GetLong(18, 0);
        key18Ptr = &key18;
    }
    std::string reason = scanner_types::refusal(reader.scanInfo.typeCode, key18Ptr);
    if (reason.empty()) reason = "the library refused to install into this scan";
    return scan + ": " + reason;
}

}  // namespace qkcli
