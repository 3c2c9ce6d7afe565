#pragma once
// Reading and validating the fields of a scan file before its lines.

#include <string>

#include "host/qks.h"
#include "standin/ScanCursor.h"
#include "standin/ScanData.h"

namespace qks {

// Reads magic to the file entries into s, validating each field as it arrives, so that a
// stream that is no scan is refused on the bytes that show it. On failure returns the error
// and a message naming the field and its offset; QKS_ERR_OPEN when the file cannot be read.
qkserr_t ReadScanHeader(Cursor& c, ScanHead& s, std::string& message);

}  // namespace qks
