#pragma once

#include <string>

#include "common/qkworld_api.h"

class QKSLinebyline;

// Encoder files of a profiler scan with encoder, one per scan file; true in every case.
QKWORLD_API bool MakeEncFile(QKSLinebyline* reader, const std::string& suffix);
QKWORLD_API bool WreiteEnc2File(QKSLinebyline* reader, int fileIndex, const std::string& suffix);

namespace encoder_detail {

// What writing one encoder file came to, for callers that report it.
struct EncOutcome {
    enum Kind {
        written,  // the rows were put in place under the file's name
        kept,     // a file of that name existed before: left as it was
        occupied, // something other than a regular file has the name (a FIFO, a directory,
                  // a dangling link): left as it was, nothing written
        raced,    // another process wrote a file of that name meanwhile: it was kept, ours dropped
        failed,   // nothing written; error holds the errno
        skipped,  // not a profiler scan with encoder, or no such file entry
    } kind = skipped;
    int error = 0;
    long long rows = 0;  // written: the rows of the file, fewer than the entry's lines where the scan ends first
};

// WreiteEnc2File with its outcome.
EncOutcome writeEncFile(QKSLinebyline* reader, int fileIndex, const std::string& suffix);

}  // namespace encoder_detail
