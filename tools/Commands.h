#pragma once
// Each group of subcommands registers itself on the app and sets exitCode when it runs.

namespace CLI {
class App;
}

namespace qkcli {

void addInfoCommand(CLI::App& app, int& exitCode);       // info
void addTransformCommands(CLI::App& app, int& exitCode);  // transform, sensors
void addServiceCommands(CLI::App& app, int& exitCode);    // pps, lines, utm, enc
void addSimulateCommands(CLI::App& app, int& exitCode);   // simulate, demo

}  // namespace qkcli
