#pragma once
// A PPS file read as pps reads it: a file that cannot be opened is an error, one
// without a pulse is not.

#include <string>

#include "sync/SyncPPS.h"

namespace qkcli {

// Reads file ("-": standard input) into pps.pulses; shown is its name in messages. Throws
// Failure "cannot open SHOWN: reason" for a file that is missing, a directory or
// unreadable, and for a line longer than any PPS file holds.
void readPpsFile(const std::string& file, const std::string& shown, qkworld::SyncPPS& pps);

}  // namespace qkcli
