#pragma once
// The files the library itself writes and reads beside a scan: its processing log, its
// encoder files and the sensor configuration. Each is named after a file entry of the
// scan, a name the scan file chose, not the user: it is resolved beneath the scan's
// folder without following a link out of it, and the log is never a file the run reads.

#include <string>
#include <utility>
#include <vector>

namespace qkworld_detail {

// The folder of a file named after a scan file entry, opened beneath the scan's folder,
// and the file's name in it. path is the scan's folder followed by a name in it (the
// entry's name with another ending); scanFile is the file the scan was opened by, whose
// folder that is. Where scanFile is empty or path does not lie in its folder, path's own
// folder is the scan's. Links on the way inside the scan's folder are followed where the
// kernel resolves beneath a folder (openat2), else none is.
class EntryPlace {
public:
    EntryPlace(const std::string& scanFile, const std::string& path);
    EntryPlace(const EntryPlace&) = delete;
    EntryPlace& operator=(const EntryPlace&) = delete;
    ~EntryPlace();

    bool ok() const { return dirFd_ >= 0; }
    // Open folder (valid while ok) and the file's name in it.
    int dir() const { return dirFd_; }
    const std::string& name() const { return name_; }
    // Why the folder could not be opened: an errno, EXDEV for a link out of the scan's folder.
    int error() const { return error_; }

private:
    int dirFd_ = -1;
    std::string name_;
    int error_ = 0;
};

// Words for an errno met on the way to or at a file named after an entry: a link out
// of the scan's folder and a loop of links are named as such.
std::string entryErrorText(int err);

// A file the run reads, and what it is in words ("the scan", "the sensor configuration").
using RunInput = std::pair<std::string, std::string>;

// Opens the processing log at path (see EntryPlace) for writing, emptied, created when
// missing; its descriptor, or -1 with why set to the warning's words. Refused: a file of
// inputs (the same device and inode, whatever the spelling), a link, anything but a
// regular file with no other name. A refused file is left as it was.
int openProcessingLog(const std::string& scanFile, const std::string& path, const std::vector<RunInput>& inputs,
                      std::string& why);

// Opens path (see EntryPlace) for reading, without waiting on a FIFO; -1 with errno set.
int openBesideEntry(const std::string& scanFile, const std::string& path);

}  // namespace qkworld_detail
