#include <CLI/CLI.hpp>

#include "tools/Commands.h"

namespace qkcli {

void addInfoCommand(CLI::App&, int&) {}

}  // namespace qkcli
