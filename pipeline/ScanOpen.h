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

// "SCAN: why" for a scan DynamicInstall refused, for the error line.
std::string installRefusal(const std::string& scan, const QKSLinebyline& reader);

}  // namespace qkcli
