// qkworld enc: the encoder files of a scan.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "encoder/EncFile.h"
#include "host/qks.h"
#include "tools/CliSupport.h"
#include "tools/Commands.h"
#include "tools/Usage.h"

namespace qkcli {

namespace {

// The model name must equal this text in full, including case and spaces, for encoder files to be
// written.
const char* const kEncoderModel = "Ostrel 4721 Profilermode enc";

struct EncOptions {
    std::string scan;
    std::string suffix;
    bool quiet = false;
};

// Notes which encoder files exist, lets the library write, then looks again. Model, existence
// before and existence after together give the word printed for a scan file.
int runEnc(const EncOptions& o) {
    ReaderPtr reader = openScan(o.scan);
    // A missing model and a model without a name both become an empty string, which does not
    // match, so their files are reported as skipped.
    const std::string model = reader->model != nullptr && reader->model->Name() != nullptr ? reader->model->Name() : "";
    const bool encoderModel = model == kEncoderModel;

    // The library names each encoder file and keeps one that exists; decide
    // before the call which files it will write.
    struct Target {
        std::string scanFile;
        std::string encFile;
        bool existed = false;
    };
    std::vector<Target> targets;
    // Files before firstFile are left out: with firstFile 1 and fileCount 3, files 1 and 2 are
    // listed.
    for (int i = reader->files.firstFile; i < reader->files.fileCount; ++i) {
        Target t;
        qksdll::FileName name = reader->files[i].name;
        t.scanFile = name.c_str();
        // The name is changed in place, so scanFile was taken first. With suffix "_b", scan.qks
        // gives scan_b.enc; this has to agree with the name the library forms, or a written file
        // would be reported as failed.
        name.RemoveExt(".qks");
        name += o.suffix;
        name += ".enc";
        t.encFile = name.c_str();
        struct stat st;
        t.existed = ::stat(t.encFile.c_str(), &st) == 0;
        targets.push_back(std::move(t));
    }

    if (encoderModel) {
        Progress progress("enc", static_cast<std::uint64_t>(reader->Lines()), !o.quiet);
        reader->lineCallback = progressOnLine;
        reader->lineContext = &progress;
        MakeEncFile(reader.get(), o.suffix);
        // progress ends with this block while the reader lives on, so the callback that uses it is
        // taken out first.
        reader->lineCallback = nullptr;
    }

    std::vector<std::string> failed;
    for (const Target& t : targets) {
        struct stat st;
        // The model is tested first: with another model nothing was written, and an encoder file
        // that happens to exist is still reported as skipped.
        if (!encoderModel)
            std::printf("skipped  %s (model \"%s\", not \"%s\")\n", t.scanFile.c_str(), model.c_str(), kEncoderModel);
        else if (t.existed)
            std::printf("kept     %s (it existed)\n", t.encFile.c_str());
        else if (::stat(t.encFile.c_str(), &st) == 0)
            std::printf("written  %s\n", t.encFile.c_str());
        else {
            // A failure is only noted here, so that the remaining files still get their line
            // before the error is thrown.
            std::printf("failed   %s\n", t.encFile.c_str());
            failed.push_back(t.encFile);
        }
    }
    if (targets.empty()) std::printf("no scan files listed in %s\n", o.scan.c_str());
    if (!failed.empty()) {
        // Names the first file and counts the others: three failures give the first name and "(and
        // 2 more)".
        std::string message = "cannot write " + failed.front();
        if (failed.size() > 1) message += " (and " + std::to_string(failed.size() - 1) + " more)";
        throw CliError(message);
    }
    return 0;
}

}  // namespace

void addEncCommand(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<EncOptions>();
    auto* cmd = app.add_subcommand(
        "enc", "Write the encoder files of a scan and say per scan file: written, kept or skipped");
    cmd->add_option("SCAN", o->scan, "Scan file")->required();
    // The validator returns an empty string to accept the text. A slash is refused because the
    // suffix becomes part of a path and would point into another directory.
    cmd->add_option("--suffix", o->suffix, "Text between the scan file's base name and .enc")
        ->check(CLI::Validator(
            [](std::string& s) { return s.find('/') == std::string::npos ? std::string() : "must not contain '/'"; },
            "TEXT"));
    cmd->add_flag("-q,--quiet", o->quiet, "No progress bar");
    setHelpEnd(cmd, "An encoder file that exists is kept as it is.\n", "qkworld enc scan.qks --suffix _b");
    // The callback shares ownership of the options, which are filled by parsing after this
    // function has returned.
    cmd->callback([o, &exitCode] { exitCode = runGuarded([&] { return runEnc(*o); }); });
}

}  // namespace qkcli
