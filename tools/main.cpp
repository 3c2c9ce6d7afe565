// qkworld: the library's services at the command line.
#include <CLI/CLI.hpp>

#include "tools/Commands.h"

int main(int argc, char** argv) {
    CLI::App app{"qkworld: scans of a moving scanner in world coordinates"};
    app.set_version_flag("--version", QKWORLD_VERSION);
    app.require_subcommand(1);
    int exitCode = 0;
    qkcli::addInfoCommand(app, exitCode);
    qkcli::addTransformCommands(app, exitCode);
    qkcli::addServiceCommands(app, exitCode);
    qkcli::addSimulateCommands(app, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Wrong usage exits 2 with the usage line; --help and --version exit 0.
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return exitCode;
}
