// qkworld info: what a scan file holds and whether the library handles it.
#include <cinttypes>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "standin/ScanData.h"
#include "tools/CliSupport.h"
#include "tools/Commands.h"

namespace qkcli {

namespace {

// Prints the scan's head, then the verdict of unhandledReason. A scan the library does not handle
// is a valid answer here, so the function returns 0 for it as well.
int runInfo(const std::string& path) {
    const ReaderPtr reader = openScan(path);
    const qks::ScanHead& scan = qks::HeadOf(*reader);
    const int lines = reader->Lines();

    // The type is the low 24 bits of the type code: 0x01000005 gives type 5. The line printed
    // below shows the full code too, so the top byte is not lost.
    const std::uint32_t type = scan.typeCode & 0xFFFFFFu;
    std::printf("scan:            %s\n", path.c_str());
    std::printf("scanner type:    %" PRIu32 " (type code %" PRIu32 " = 0x%08" PRIX32 ", scanner type word %" PRIu32
                ")\n",
                type, scan.typeCode, scan.typeCode, scan.scannerType);
    std::printf("model:           %s\n", scan.modelName.empty() ? "(no name)" : scan.modelName.c_str());
    std::printf("lines:           %d\n", lines);
    std::printf("points per line: %" PRIu32 "\n", scan.pixelsPerLine);
    std::printf("record size:     %" PRIu32 " bytes\n", scan.lineRecordSize);
    std::printf("way mode:        %s\n", scan.wayMode ? "on" : "off");

    // Stays 0 unless the header holds key 18; hasKey18 tells a stored 0 from a missing key.
    long key18 = 0;
    bool hasKey18 = false;
    if (!scan.hasHeader) {
        std::printf("header:          none\n");
    } else {
        std::printf("header:          %zu long key%s, %zu double key%s\n", scan.longKeys.size(),
                    scan.longKeys.size() == 1 ? "" : "s", scan.doubleKeys.size(),
                    scan.doubleKeys.size() == 1 ? "" : "s");
        for (const auto& [key, value] : scan.longKeys) {
            std::printf("  long %" PRId32 " = %" PRId32 "\n", key, value);
            // Set aside while the keys are listed, because the verdict at the end depends on it.
            if (key == 18) {
                key18 = value;
                hasKey18 = true;
            }
        }
        for (const auto& [key, value] : scan.doubleKeys)
            std::printf("  double %" PRId32 " = %s\n", key, realText(value).c_str());
    }

    if (scan.files.empty()) {
        std::printf("scan files:      none listed (the reader takes %s itself, all %d lines)\n", path.c_str(),
                    lines);
    } else {
        std::printf("scan files:      %zu (first file %" PRIu32 ")\n", scan.files.size(), scan.firstFile);
        // The index runs over the whole list from 0, so files before firstFile are shown as well.
        for (std::size_t i = 0; i < scan.files.size(); ++i) {
            const qks::ScanFileEntry& f = scan.files[i];
            std::printf("  %zu  %s  lines %" PRIu32 "  first line %" PRIu32 "\n", i, f.name.c_str(), f.lineCount,
                        f.firstLine);
        }
    }

    // A missing key 18 reads as 0, as the library reads it.
    const long* key18Ptr = scan.hasHeader ? &key18 : nullptr;
    // Three cases reach this call: no header gives a null pointer, a header without key 18 gives a
    // pointer to 0 with hasKey18 false, and a header with it gives its value with hasKey18 true.
    const std::string reason = unhandledReason(scan.typeCode, key18Ptr, hasKey18);
    // An empty reason means that the library handles the scan.
    if (reason.empty())
        std::printf("handled:         yes\n");
    else
        std::printf("handled:         no: %s\n", reason.c_str());
    return 0;
}

}  // namespace

void addInfoCommand(CLI::App& app, int& exitCode) {
    auto* cmd = app.add_subcommand("info", "Show what a scan file holds and whether the library handles it");
    auto path = std::make_shared<std::string>();
    // The option writes into the string that path owns, and being required it is given before the
    // callback runs.
    cmd->add_option("SCAN", *path, "Scan file")->required();
    // Holding path by value keeps that string alive until the parse; exitCode is a reference into
    // the caller, which must still exist then.
    cmd->callback([path, &exitCode] { exitCode = runGuarded([&] { return runInfo(*path); }); });
}

}  // namespace qkcli
