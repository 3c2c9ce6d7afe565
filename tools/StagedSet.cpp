/*
 * Builds a set of files in a hidden temporary directory next to the target, where both share one
 * parent and can be swapped by rename. The constructor makes that directory, the caller fills it
 * through path(), and commit puts it or its files in place. An empty staging_ tells the destructor
 * that nothing is left to remove; otherwise it deletes the directory, with any old files that
 * commit exchanged into it.
 */
#include "tools/StagedSet.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "tools/CliSupport.h"

namespace qkcli {

namespace {

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

void refuseAtSetName(const std::string& path, bool force) {
    struct stat st;
    // lstat looks at a link itself, so a symbolic link is refused below even with force.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode))
        throw CliError(path + " exists and is not a regular file: a set file's name holds only a file the "
                              "command wrote (remove or rename it)");
    if (!force) throw CliError(path + " exists (use --force to overwrite it)");
}

StagedSet::StagedSet(const std::string& dir) : dir_(dir) {
    std::filesystem::path target(dir);
    while (target.has_filename() == false && target.has_parent_path() && target != target.parent_path())
        target = target.parent_path();  // "out/" names out
    // A bare name such as "out" has no parent path, so its staging directory goes into the current
    // directory.
    const std::filesystem::path parent = target.parent_path().empty() ? "." : target.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw CliError("cannot make the directory " + parent.string() + ": " + ec.message());
    // For "data/out" the pattern is "data/.out.tmp-XXXXXX"; mkdtemp writes the real name over the
    // X's in place.
    std::string pattern = (parent / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw CliError("cannot make a directory beside " + dir + ": " + errorText(errno));
    staging_ = pattern;
    dir_ = target.string();
    // mkdtemp makes it private; it becomes dir, so it gets the mode a new directory gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(staging_.c_str(), 0777 & ~mask);
}

StagedSet::~StagedSet() {
    std::error_code ignored;
    if (!staging_.empty()) std::filesystem::remove_all(staging_, ignored);
}

void StagedSet::commit() {
    // A missing or empty directory is replaced by the staging directory at once.
    if (::rename(staging_.c_str(), dir_.c_str()) == 0) {
        staging_.clear();
        return;
    }
    // rename reports a target directory that has entries with one of these two codes; only then
    // are the files put in place one by one.
    if (errno != ENOTEMPTY && errno != EEXIST)
        throw CliError("cannot put the files in place in " + dir_ + ": " + errorText(errno));

    // The names are collected before the first rename, because the loop changes the directory they
    // come from.
    const std::vector<std::string> names = entriesOf(staging_);
    std::vector<std::pair<std::string, bool>> done;  // name, and whether it was exchanged
    for (const std::string& name : names) {
        const std::string from = staging_ + "/" + name;
        const std::string to = dir_ + "/" + name;
        // The exchange leaves the old file in the staging directory under the same name, where the
        // undo can fetch it back.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
            done.emplace_back(name, true);
            continue;
        }
        // ENOENT: there is no old file to exchange with. RENAME_NOREPLACE makes the move fail if
        // one has appeared since.
        if (errno == ENOENT && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            done.emplace_back(name, false);
            continue;
        }
        // Saved first, since the renames of the undo can change errno.
        const int err = errno;
        // Undo: the old files come back, the new ones go back to the staging directory.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const std::string back = staging_ + "/" + it->first;
            const std::string placed = dir_ + "/" + it->first;
            if (it->second)
                ::renameat2(AT_FDCWD, back.c_str(), AT_FDCWD, placed.c_str(), RENAME_EXCHANGE);
            else
                ::rename(placed.c_str(), back.c_str());
        }
        throw CliError("cannot put " + to + " in place: " + errorText(err) + " (the earlier files are kept)");
    }
}

}  // namespace qkcli
