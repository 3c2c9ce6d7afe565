// qkworld: the library's services at the command line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <CLI/CLI.hpp>

#include "tools/Commands.h"

int main(int argc, char** argv) {
    // Past a file size limit a write then fails with EFBIG and is reported, instead of
    // the signal killing the command without a word and leaving its temporary file.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"qkworld: scans of a moving scanner in world coordinates"};
    app.set_version_flag("--version", QKWORLD_VERSION);
    app.require_subcommand(1);
    int exitCode = 0;
    qkcli::addInfoCommand(app, exitCode);
    qkcli::addTransformCommand(app, exitCode);
    qkcli::addSensorsCommand(app, exitCode);
    qkcli::addPpsCommand(app, exitCode);
    qkcli::addLinesCommand(app, exitCode);
    qkcli::addUtmCommand(app, exitCode);
    qkcli::addEncCommand(app, exitCode);
    qkcli::addSimulateCommand(app, exitCode);
    qkcli::addDemoCommand(app, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Wrong usage exits 2 with the usage line; --help and --version exit 0.
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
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
