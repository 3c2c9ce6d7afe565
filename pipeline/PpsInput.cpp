#include "pipeline/PpsInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/Errors.h"
#include "common/Text.h"
#include "sync/PpsRead.h"

namespace qkcli {

namespace {

using qkworld::pps_detail::PpsRead;

// Descriptor 0 itself: reopening /dev/stdin fails on a socket and waits on a FIFO whose
// writer has gone.
PpsRead readStandardInput(qkworld::SyncPPS& pps) {
    const int fd = ::dup(STDIN_FILENO);
    std::FILE* in = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (in == nullptr) {
        if (fd >= 0) ::close(fd);
        throw Failure("cannot read standard input: " + errorText(errno));
    }
    const PpsRead read = qkworld::pps_detail::readPulses(in, pps.pulses);
    const bool failed = std::ferror(in) != 0;
    const int err = errno;
    std::fclose(in);
    if (failed) throw Failure("cannot read standard input: " + errorText(err));
    return read;
}

}  // namespace

void readPpsFile(const std::string& file, const std::string& shown, qkworld::SyncPPS& pps) {
    PpsRead read = PpsRead::read;
    if (file == "-") {
        read = readStandardInput(pps);
    } else {
        const std::wstring wide = widen(file);  // the library opens the file by this name
        // The reader answers "cannot open" for a file it cannot open, but not why: look first.
        struct stat st;
        if (::stat(file.c_str(), &st) != 0) throw Failure("cannot open " + shown + ": " + errorText(errno));
        if (S_ISDIR(st.st_mode)) throw Failure("cannot open " + shown + ": " + errorText(EISDIR));
        // A FIFO is not opened to try it: that would take its first bytes away from the reader.
        if (!S_ISFIFO(st.st_mode)) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) throw Failure("cannot open " + shown + ": " + errorText(errno));
            ::close(fd);
        }
        read = qkworld::pps_detail::readPulses(wide, pps.pulses);
        if (read == PpsRead::cannotOpen) throw Failure("cannot open " + shown);
    }
    if (read == PpsRead::lineTooLong)
        throw Failure(shown + ": a line longer than " + std::to_string(qkworld::pps_detail::kMaxLineBytes) +
                       " bytes; no PPS file holds such lines");
}

}  // namespace qkcli
