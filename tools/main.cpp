// qkworld: the library's services at the command line.
#include <CLI/CLI.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    CLI::App app{"qkworld: scans of a moving scanner in world coordinates"};
    app.set_version_flag("--version", QKWORLD_VERSION);
    app.require_subcommand(1);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
