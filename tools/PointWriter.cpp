/*
 * Maps a format to a newly made writer that the caller owns; Ply leaves the switch by break and
 * shares the last return with any value outside the enumerators.
 */
#include "tools/PointWriter.h"

#include "tools/CsvWriter.h"
#include "tools/LasWriter.h"
#include "tools/PlyWriter.h"

namespace qkcli {

std::unique_ptr<PointWriter> makePointWriter(PointFormat format, OutputFile& out) {
    switch (format) {
        case PointFormat::Csv:
            return std::make_unique<CsvWriter>(out);
        case PointFormat::Las:
            return std::make_unique<LasWriter>(out);
        case PointFormat::Ply:
            break;
    }
    return std::make_unique<PlyWriter>(out);
}

}  // namespace qkcli
