#include "tools/PpsInput.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "sync/PpsRead.h"
#include "tools/CliSupport.h"

namespace qkcli {

void readPpsFile(const std::string& file, const std::string& shown, qkworld::SyncPPS& pps) {
    const std::wstring wide = widen(file);  // the library opens the file by this name
    // SyncPPS::Read answers false both for a file it cannot open and for one
    // without a pulse; only the first is an error, so look at the file first.
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) throw CliError("cannot open " + shown + ": " + errorText(errno));
    if (S_ISDIR(st.st_mode)) throw CliError("cannot open " + shown + ": " + errorText(EISDIR));
    // Opening a pipe to try it would take its first bytes away from the library.
    if (!S_ISFIFO(st.st_mode)) {
        if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
            std::fclose(f);
        } else {
            throw CliError("cannot open " + shown + ": " + errorText(errno));
        }
    }
    if (qkworld::pps_detail::readPulses(wide, pps.pulses) == qkworld::pps_detail::PpsRead::lineTooLong)
        throw CliError(shown + ": a line longer than " + std::to_string(qkworld::pps_detail::kMaxLineBytes) +
                       " bytes; no PPS file holds such lines");
}

}  // namespace qkcli
