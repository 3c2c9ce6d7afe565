#pragma once
// A set of files that appears in its directory all together or not at all: built in a
// staging directory beside it, then swapped in.

#include <string>
#include <vector>

namespace qkcli {

// Refuses what is at a set file's name before anything is made: anything but a regular
// file, and a regular file unless force. Throws CliError.
void refuseAtSetName(const std::string& path, bool force);

class StagedSet {
public:
    // Makes the staging directory beside dir (dir's parent is made when missing).
    // Throws CliError when it cannot be made.
    explicit StagedSet(const std::string& dir);
    StagedSet(const StagedSet&) = delete;
    StagedSet& operator=(const StagedSet&) = delete;
    // Removes the staging directory with what it holds.
    ~StagedSet();

    // Where the set is built.
    const std::string& path() const { return staging_; }

    // Puts the files of the staging directory in place: the whole directory when dir
    // does not exist (or is empty), else each file exchanged with the one it replaces,
    // the exchanges done undone on a failure, so that dir holds the whole new set or
    // the old one. Throws CliError on failure.
    void commit();

private:
    std::string dir_;
    std::string staging_;
};

}  // namespace qkcli
