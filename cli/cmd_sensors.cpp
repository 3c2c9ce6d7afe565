// qkworld sensors: what the library made of the sensor configuration beside a scan.
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Usage.h"
#include "pipeline/SensorsReport.h"

namespace qkcli {

void addSensorsCommand(CLI::App& app, int& exitCode) {
    // Each option value has its own shared pointer. The parser writes through references to these
    // values after this function has returned, and the callback's copies of the pointers keep them
    // alive until then.
    auto scan = std::make_shared<std::string>();
    auto format = std::make_shared<std::string>("text");
    auto* cmd = app.add_subcommand("sensors", "Show what the library makes of the sensor configuration beside a scan");
    cmd->add_option("SCAN", *scan, "Scan file")->required();
    cmd->add_option("--format", *format,
                    "text, csv (the combined elements) or json (the correction report, coverage from the lines' "
                    "times)")
        ->check(CLI::IsMember({"text", "csv", "json"}));
    auto quiet = std::make_shared<bool>(false);
    cmd->add_flag("-q,--quiet", *quiet, "No notes on standard error");
    auto strict = std::make_shared<bool>(false);
    cmd->add_flag("--strict", *strict, "Exit 1 when the report names a problem (a check before a batch)");
    setHelpEnd(cmd,
               "CSV columns: index,sync,x,y,z,angle,flag,show; sync in seconds, x, y, z in metres (converted "
               "from the file's unit), angle as the file gives it, in the AngleZ sensor's unit (degrees or "
               "radians).\n"
               "The points are not read: coverage comes from the lines' time stamps, so the report has no time "
               "distances or error from motion between samples (qkworld transform --report gives them).\n"
               "With --strict the output is written as without it, and a problem exits 1.\n",
               "qkworld sensors scan.qks --format json");
    // exitCode is the one capture by reference, so the caller's variable has to outlive the parse.
    cmd->callback([scan, format, quiet, strict, &exitCode] {
        exitCode = runGuarded([&] {
            RunFiles files;
            files.standardError();
            files.standardOutput();
            files.inputScan(*scan, false);
            // Prints the whole report first and returns the number of problems it names, so the
            // output is there even when the run fails below.
            const std::size_t problems = printSensors(*scan, *format, *quiet);
            // With 2 problems the run returns 0 without --strict and throws with it; with 0
            // problems --strict changes nothing. --quiet has no influence on this check, as it is
            // passed only to the printing.
            if (*strict && problems > 0)
                throw Failure(*scan + ": " + counted(problems, "problem") +
                               " named, with --strict");
            return 0;
        });
    });
}

}  // namespace qkcli
