#pragma once
// Opening a scan with the scan library's reader, and why the library refuses one.

#include <cstdint>
#include <memory>
#include <string>

class QKSLinebyline;

namespace qkcli {

// A reader opened on a scan file; closing it destroys the attached world too.
struct ReaderCloser {
    void operator()(QKSLinebyline* reader) const;
};
using ReaderPtr = std::unique_ptr<QKSLinebyline, ReaderCloser>;

// Opens the scan file at path (UTF-8); throws Failure "PATH: reason" when it cannot be read.
ReaderPtr openScan(const std::string& path);

// Why the library does not handle a scan (the rule of DynamicInstall), or an empty
// text when it does. typeCode is the full type code; key18 is header key 18 (0 when
// the header lacks it, key18Present false), null when the scan has no header.
std::string unhandledReason(std::uint32_t typeCode, const long* key18, bool key18Present = true);

// "SCAN: why" for a scan DynamicInstall refused, for the error line.
std::string installRefusal(const std::string& scan, const QKSLinebyline& reader);

}  // namespace qkcli
