#include "cli/Usage.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"

namespace qkcli {

namespace {

// Edits between a and b: insertions, deletions, substitutions, swaps of neighbours.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

std::vector<std::string> optionNames(const CLI::App& cmd) {
    std::vector<std::string> names;
    for (const CLI::Option* o : cmd.get_options()) {
        for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
        for (const std::string& s : o->get_snames()) names.push_back("-" + s);
    }
    return names;
}

// The line of help that begins with "Usage:".
std::string usageLine(CLI::App& cmd) {
    std::istringstream help(cmd.get_parent() != nullptr ? cmd.help("qkworld") : cmd.help());
    for (std::string line; std::getline(help, line);)
        if (line.rfind("Usage:", 0) == 0) return line;
    return "Usage: qkworld COMMAND [OPTIONS] ARGS";
}

// The words CLI11 did not expect, from "The following argument(s) was/were not expected: A B".
std::vector<std::string> unexpectedWords(const std::string& message) {
    std::vector<std::string> words;
    const std::string marker = "not expected: ";
    const std::string::size_type at = message.find(marker);
    if (at == std::string::npos) return words;
    std::istringstream in(message.substr(at + marker.size()));
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

std::string closestName(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string& c : candidates) {
        const std::size_t d = editDistance(word, c);
        if (best.empty() || d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    const std::size_t allowed = std::max<std::size_t>(1, std::min<std::size_t>(2, word.size() / 3));
    return !best.empty() && bestDistance <= allowed ? best : std::string();
}

std::string suggestedNames(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string close = closestName(word, candidates);
    if (!close.empty()) return close;
    // An abbreviation: the names word begins, when it says more than its dashes and a letter.
    const std::size_t dashes = word.find_first_not_of('-');
    if (dashes == std::string::npos || word.size() < dashes + 2) return std::string();
    std::vector<std::string> begun;
    for (const std::string& c : candidates)
        if (c.size() > word.size() && c.compare(0, word.size(), word) == 0 &&
            std::find(begun.begin(), begun.end(), c) == begun.end())
            begun.push_back(c);
    constexpr std::size_t kMost = 3;  // more than that is no suggestion
    if (begun.empty() || begun.size() > kMost) return std::string();
    std::sort(begun.begin(), begun.end());
    std::string words = begun.front();
    for (std::size_t i = 1; i < begun.size(); ++i) words += (i + 1 == begun.size() ? " or " : ", ") + begun[i];
    return words;
}

CLI::Option* namesAFile(CLI::Option* option) {
    return option->check(CLI::Validator(
        [](std::string& text) { return text.empty() ? std::string("an empty name names no file") : std::string(); },
        ""));
}

void setHelpEnd(CLI::App* cmd, const std::string& notes, const std::string& example) {
    cmd->footer(notes + "Exit status: 0 success; 1 bad input or a failed operation; 2 wrong usage.\nExample:\n  " +
                example + "\n");
}

int reportUsage(CLI::App& app, const std::string& message) {
    std::vector<CLI::App*> chosen = app.get_subcommands();
    CLI::App& cmd = chosen.empty() ? app : *chosen.front();
    std::fflush(stdout);
    std::fprintf(stderr, "qkworld: error: %s\n", printable(message).c_str());
    for (const std::string& word : unexpectedWords(message)) {
        if (word.empty() || word[0] != '-') continue;
        const std::string name = word.substr(0, word.find('='));
        const std::string close = suggestedNames(name, optionNames(cmd));
        if (!close.empty()) std::fprintf(stderr, "did you mean %s?\n", close.c_str());
        break;
    }
    std::fprintf(stderr, "%s\n", usageLine(cmd).c_str());
    const std::string helpFor = chosen.empty() ? std::string("qkworld help") : "qkworld help " + cmd.get_name();
    std::fprintf(stderr, "Run '%s' for more.\n", helpFor.c_str());
    return 2;
}

int checkCommandName(CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (!word.empty() && word[0] == '-') continue;
        const std::vector<std::string> names = commandNames(app);
        if (std::find(names.begin(), names.end(), word) != names.end()) return -1;
        std::fflush(stdout);
        std::fprintf(stderr, "qkworld: error: unknown command \"%s\"\n", printable(word).c_str());
        const std::string close = suggestedNames(word, names);
        if (!close.empty()) std::fprintf(stderr, "did you mean %s?\n", close.c_str());
        std::fprintf(stderr, "%s\nRun 'qkworld help' for the commands.\n", usageLine(app).c_str());
        return 2;
    }
    return -1;
}

void addHelpCommand(CLI::App& app, int& exitCode) {
    auto name = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand("help", "Show the help of qkworld or of one command");
    cmd->add_option("COMMAND", *name, "The command to explain");
    setHelpEnd(cmd, "", "qkworld help transform");
    cmd->callback([&app, name, &exitCode] {
        if (name->empty()) {
            // app.help() would give the help of the selected command, this one.
            std::fputs(app.get_formatter()->make_help(&app, "qkworld", CLI::AppFormatMode::Normal).c_str(), stdout);
            exitCode = 0;
            return;
        }
        for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            if (sub->get_name() != *name) continue;
            std::fputs(sub->help("qkworld").c_str(), stdout);
            exitCode = 0;
            return;
        }
        const std::string close = suggestedNames(*name, commandNames(app));
        throw UsageError("unknown command \"" + *name + "\"" + (close.empty() ? "" : "; did you mean " + close + "?"));
    });
}

}  // namespace qkcli
