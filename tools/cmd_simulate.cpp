/*
 * Defines addSimulateCommands with an empty body, so calling it registers nothing.
 */
#include <CLI/CLI.hpp>

#include "tools/Commands.h"

namespace qkcli {

void addSimulateCommands(CLI::App&, int&) {}

}  // namespace qkcli
