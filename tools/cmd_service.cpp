#include <CLI/CLI.hpp>

#include "tools/Commands.h"

namespace qkcli {

void addServiceCommands(CLI::App&, int&) {}

}  // namespace qkcli
