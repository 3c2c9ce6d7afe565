// qkworld: the library's services at the command line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Usage.h"

int main(int argc, char** argv) {
    // Before anything is opened: no file may take the place of a closed standard stream.
    qkcli::occupyStandardStreams();
    qkcli::installSignalCleanup();
    // Past a file size limit a write then fails with EFBIG and is reported, instead of
    // the signal killing the command without a word and leaving its temporary file.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"qkworld: scans of a moving scanner in world coordinates"};
    app.name("qkworld");
    app.set_version_flag("--version", QKWORLD_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Run 'qkworld help COMMAND' for the options of one command.\n"
        "Exit status: 0 success; 1 bad input or a failed operation; 2 wrong usage.\n"
        "Example:\n  qkworld demo /tmp/qkworld-demo\n");
    int exitCode = 0;
    qkcli::addInfoCommand(app, exitCode);
    qkcli::addTransformCommand(app, exitCode);
    qkcli::addSensorsCommand(app, exitCode);
    qkcli::addSummaryCommand(app, exitCode);
    qkcli::addPpsCommand(app, exitCode);
    qkcli::addLinesCommand(app, exitCode);
    qkcli::addUtmCommand(app, exitCode);
    qkcli::addEncCommand(app, exitCode);
    qkcli::addSimulateCommand(app, exitCode);
    qkcli::addDemoCommand(app, exitCode);
    qkcli::addHelpCommand(app, exitCode);
    const int misnamed = qkcli::checkCommandName(app, argc, argv);
    if (misnamed >= 0) return misnamed;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Wrong usage exits 2 with the usage line.
        return qkcli::reportUsage(app, e.what());
    } catch (const qkcli::UsageError& e) {
        return qkcli::reportUsage(app, e.what());
    }
    // Results printed on standard output count only if they arrived.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        int err = errno;
        std::fprintf(stderr, "qkworld: error: cannot write standard output: %s\n",
                     std::strerror(err != 0 ? err : EIO));
        return 1;
    }
    return exitCode;
}
