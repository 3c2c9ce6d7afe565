#include <CLI/CLI.hpp>

#include "tools/Commands.h"

namespace qkcli {

void addTransformCommands(CLI::App&, int&) {}

}  // namespace qkcli
