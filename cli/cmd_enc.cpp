// qkworld enc: the encoder files of a scan.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Usage.h"
#include "encoder/EncFile.h"
#include "host/qks.h"
#include "common/SafeFile.h"
#include "output/EntryFiles.h"

namespace qkcli {

namespace {

const char* const kEncoderModel = "Ostrel 4721 Profilermode enc";

struct EncOptions {
    std::string scan;
    std::string suffix;
    bool quiet = false;
};

// What stands at path that is no regular file, in words, for the message that it was left alone.
std::string whatIsAt(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "something that is no regular file";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISLNK(st.st_mode))
        return ::stat(path.c_str(), &st) != 0 && errno == ELOOP ? qkworld_detail::entryErrorText(ELOOP)
                                                                : "a symbolic link to no regular file";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return "something that is no regular file";
}

int runEnc(const EncOptions& o) {
    requireStandardOutput();  // where each file's outcome is said
    RunFiles files;
    files.standardError();
    files.standardOutput();
    files.input(o.scan, "the scan");
    ReaderPtr reader = openScan(o.scan);
    const std::string model = reader->model != nullptr && reader->model->Name() != nullptr ? reader->model->Name() : "";
    const bool encoderModel = model == kEncoderModel;
    const auto encName = [&](int i) {
        qksdll::FileName name = reader->files[i].name;
        name.RemoveExt(".qks");
        name += o.suffix;
        name += ".enc";
        return std::string(name.c_str());
    };
    // Encoder files lie beside the scan: a stream has no folder to hold them.
    if (encoderModel && qkworld_detail::isStream(o.scan))
        throw UsageError(o.scan + " is a stream, with no folder for its encoder files: save the scan to a file and "
                                  "name that file");
    // An encoder file is never the scan itself. Two entries of one stem (x.qks and x) have
    // one encoder file: it is written for the first, and the second is named as not written.
    std::vector<std::string> writtenFor(reader->files.entries.size());  // the entry that had the file first
    if (encoderModel)
        for (int i = reader->files.firstFile; i < reader->files.fileCount; ++i) {
            const std::string scanFile = reader->files[i].name.c_str();
            const std::string earlier = files.outputAt(encName(i));
            if (earlier.empty())
                files.output(encName(i), "the encoder file of " + scanFile);
            else
                writtenFor[static_cast<std::size_t>(i)] = earlier.substr(earlier.rfind(" of ") + 4);
        }

    // The library's writer of one file, with what became of the file: why it failed,
    // and whether another process wrote it first.
    std::vector<std::string> failed;
    std::vector<std::string> said;  // one line per scan file, printed once the progress bar is gone
    Progress progress("enc", static_cast<std::uint64_t>(reader->Lines()), !o.quiet && encoderModel);
    reader->lineCallback = progressOnLine;
    reader->lineContext = &progress;
    int listed = 0;
    for (int i = reader->files.firstFile; i < reader->files.fileCount; ++i, ++listed) {
        const std::string scanFile = reader->files[i].name.c_str();
        const std::string encFile = encName(i);
        if (!encoderModel) {
            said.push_back("skipped  " + scanFile + " (model \"" + model + "\", not \"" + kEncoderModel + "\")");
            continue;
        }
        const std::string& first = writtenFor[static_cast<std::size_t>(i)];
        if (!first.empty()) {
            const std::string why = scanFile + ": it is the encoder file of the entry " + first + " before it";
            said.push_back("failed   " + encFile + " (not written for " + why + ")");
            failed.push_back(encFile + " for " + why);
            continue;
        }
        const encoder_detail::EncOutcome done = encoder_detail::writeEncFile(reader.get(), i, o.suffix);
        switch (done.kind) {
            case encoder_detail::EncOutcome::written: {
                // An entry that lists lines past the scan's end gets the rows the scan has.
                const QKFileEntry& entry = reader->files[i];
                std::string line = "written  " + encFile;
                if (done.rows < entry.lineCount)
                    line += " (" + counted(done.rows, "row") + ": the entry lists " + counted(entry.lineCount, "line") +
                            " from line " + std::to_string(entry.firstLine) + ", the scan has " +
                            std::to_string(reader->Lines()) + ")";
                said.push_back(line);
                break;
            }
            case encoder_detail::EncOutcome::kept: said.push_back("kept     " + encFile + " (it existed)"); break;
            case encoder_detail::EncOutcome::raced:
                said.push_back("kept     " + encFile + " (another process wrote it first; ours was dropped)");
                break;
            case encoder_detail::EncOutcome::occupied:
                said.push_back("failed   " + encFile);
                failed.push_back(encFile + ": " + whatIsAt(encFile) + " has that name; it was left as it is");
                break;
            case encoder_detail::EncOutcome::failed:
            case encoder_detail::EncOutcome::skipped:
                said.push_back("failed   " + encFile);
                failed.push_back(encFile + ": " + qkworld_detail::entryErrorText(done.error != 0 ? done.error : EIO));
                break;
        }
    }
    reader->lineCallback = nullptr;
    progress.finish();
    // The names come from the scan: shown printable, one line each.
    for (const std::string& line : said) std::printf("%s\n", printable(line).c_str());
    if (listed == 0) std::printf("no scan files listed in %s\n", printable(o.scan).c_str());
    if (!failed.empty()) {
        std::string message = "cannot write " + failed.front();
        if (failed.size() > 1) message += " (and " + std::to_string(failed.size() - 1) + " more)";
        throw Failure(message);
    }
    return 0;
}

}  // namespace

void addEncCommand(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<EncOptions>();
    auto* cmd = app.add_subcommand(
        "enc", "Write the encoder files of a scan and say per scan file: written, kept or skipped");
    cmd->add_option("SCAN", o->scan, "Scan file")->required();
    cmd->add_option("--suffix", o->suffix, "Text between the scan file's base name and .enc")
        ->check(CLI::Validator(
            [](std::string& s) { return s.find('/') == std::string::npos ? std::string() : "must not contain '/'"; },
            "TEXT"));
    cmd->add_flag("-q,--quiet", o->quiet, "No progress bar");
    setHelpEnd(cmd,
               "An encoder file that exists is kept as it is. Anything else at its name (a FIFO, a directory, a "
               "dangling link) is left alone too; the command then says failed and exits 1.\n",
               "qkworld enc scan.qks --suffix _b");
    cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runEnc(*o); }); });
}

}  // namespace qkcli
