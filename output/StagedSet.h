#pragma once
// A set of files that appears in its directory all together: built in a staging
// directory, then swapped in, as one rename where the file system allows it.

#include <sys/stat.h>

#include <string>
#include <vector>

namespace qkcli {

class StagedSet {
public:
    // dir: where the set goes (made when missing, with the directories on the way, which
    // a failed run removes again; a symbolic link to a directory is followed). names: the
    // set's file names. Refused before anything is made (Failure): dir that is not a
    // directory, or one that is read-only (no write permission for anyone, or none for
    // this user); at a set name anything but a regular file, and a regular file unless replace. Removes staging directories of earlier runs that
    // ended without clean-up, then makes the staging directory: beside dir, or inside it
    // where nothing can be made beside (its parent is not writable, it is a mount point)
    // or dir is the working directory. forceName: what the refusal of an existing file
    // tells to use.
    StagedSet(const std::string& dir, std::vector<std::string> names, bool replace,
              const char* forceName = "--force");
    StagedSet(const StagedSet&) = delete;
    StagedSet& operator=(const StagedSet&) = delete;
    // Removes the staging directory with the files in it.
    ~StagedSet();

    // Where the set is built.
    const std::string& path() const { return staging_; }

    // Puts the set in place, SIGINT, SIGTERM and SIGHUP held meanwhile and one run at a
    // time: dir missing, or holding nothing but set files, is exchanged with the staging
    // directory as a whole; otherwise each file is exchanged with the one it replaces
    // (undone on a failure), and DIR/.qkworld-incomplete says so while that lasts. Where
    // the file system refuses renameat2's flags, a missing dir is given the staging
    // directory's name once nothing is there, and each file is exchanged through a hard
    // link that keeps the old one until the new one has its name.
    // Throws Failure on failure, dir as it was.
    void commit();

private:
    void stage(bool exists, const struct stat& st);
    void removeMade();
    void refuseWhatIsThere() const;
    bool holdsOnlySetFiles() const;
    void swapWhole();
    void swapEach();
    void removeStaging();

    std::string shown_;    // dir as given
    std::string dir_;      // the directory itself, links resolved
    std::string staging_;  // empty once removed or swapped in
    std::vector<std::string> names_;
    bool replace_;
    const char* forceName_;
    bool inside_ = false;  // staging lies inside dir
    int stagingFd_ = -1;
    std::vector<std::string> made_;  // directories made on the way to dir, deepest first, until the set is in place
};

}  // namespace qkcli
