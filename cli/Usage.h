#pragma once
// Usage errors as the user meets them: "qkworld: error:", the usage line, a
// "did you mean" where a name is close, and the help command.

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}

namespace qkcli {

// The candidate closest to word by edits (a swap of neighbours counts as one), when
// it is close enough to be a likely misspelling; empty otherwise.
std::string closestName(const std::string& word, const std::vector<std::string>& candidates);

// What "did you mean" names for word: the closest name, or else the names word is an
// abbreviation of ("--interp": "--interpolate"; "--s": none, it says too little), up to
// three as "A, B or C"; empty when none fits.
std::string suggestedNames(const std::string& word, const std::vector<std::string>& candidates);

// Refuses the empty text for an option that names a file or directory (an unset
// variable in a script): it names none, and would otherwise mean the default or
// the working directory. Returns option.
CLI::Option* namesAFile(CLI::Option* option);

// Ends a command's help with notes, the exit codes and one example.
void setHelpEnd(CLI::App* cmd, const std::string& notes, const std::string& example);

// Prints "qkworld: error: MESSAGE", a suggestion for a misspelled name in it, the
// usage line of the command given (the program's when none was) and where help is;
// returns 2.
int reportUsage(CLI::App& app, const std::string& message);

// A first argument that names no command is reported before parsing; returns 2
// then, else -1.
int checkCommandName(CLI::App& app, int argc, char** argv);

// qkworld help [COMMAND].
void addHelpCommand(CLI::App& app, int& exitCode);

}  // namespace qkcli
