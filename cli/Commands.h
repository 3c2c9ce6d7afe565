#pragma once
// Each command registers itself on the app and sets exitCode when it runs.

namespace CLI {
class App;
}

namespace qkcli {

void addInfoCommand(CLI::App& app, int& exitCode);
void addTransformCommand(CLI::App& app, int& exitCode);
void addSensorsCommand(CLI::App& app, int& exitCode);
void addSummaryCommand(CLI::App& app, int& exitCode);
void addPpsCommand(CLI::App& app, int& exitCode);
void addLinesCommand(CLI::App& app, int& exitCode);
void addUtmCommand(CLI::App& app, int& exitCode);
void addEncCommand(CLI::App& app, int& exitCode);
void addSimulateCommand(CLI::App& app, int& exitCode);
void addDemoCommand(CLI::App& app, int& exitCode);

}  // namespace qkcli
