#pragma once
// Runs the built qkworld command in a child process and collects what it printed.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace testsupport {

struct CliResult {
    int status = -1;  // exit status; -1 when the child did not exit normally
    std::string out;
    std::string err;

    // The lines of standard error, without their line ends.
    std::vector<std::string> errLines() const {
        std::vector<std::string> lines;
        std::string::size_type start = 0;
        while (start < err.size()) {
            std::string::size_type end = err.find('\n', start);
            if (end == std::string::npos) end = err.size();
            lines.push_back(err.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

struct CliRunOptions {
    long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes for the child; -1: none
    // Standard input: /dev/null, or a pipe fed with input (at most a pipe's 64 KiB) that is
    // left open until the child ends when inputStaysOpen, as a stream that goes on would be.
    bool pipeInput = false;
    std::string input;
    bool inputStaysOpen = false;
    unsigned timeoutSeconds = 0;  // the child is ended by SIGALRM after this; 0: never
    long addressSpaceLimit = -1;  // RLIMIT_AS in bytes for the child; -1: none
};

// Runs the program argv0[0] (a path) with its arguments; standard output and error go
// through files, so large outputs cannot block the child.
inline CliResult runProgram(std::vector<std::string> argv0, const CliRunOptions& options = {}) {
    TempDir capture;
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");
    std::vector<char*> argv;
    for (std::string& a : argv0) argv.push_back(a.data());
    argv.push_back(nullptr);

    CliResult result;
    int inputPipe[2] = {-1, -1};
    if (options.pipeInput && ::pipe(inputPipe) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = options.pipeInput ? inputPipe[0] : ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(127);
        dup2(in, STDIN_FILENO);
        if (options.pipeInput) ::close(inputPipe[1]);
        if (options.timeoutSeconds > 0) alarm(options.timeoutSeconds);  // kept across exec
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (options.fileSizeLimit >= 0) {
            std::signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it: the command must cope itself
            rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.addressSpaceLimit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit), static_cast<rlim_t>(options.addressSpaceLimit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (options.pipeInput) {
        ::close(inputPipe[0]);
        if (pid > 0) {
            std::signal(SIGPIPE, SIG_IGN);  // the child may stop reading early
            const ssize_t written = ::write(inputPipe[1], options.input.data(), options.input.size());
            (void)written;  // a child that stopped reading takes no more
        }
        if (!options.inputStaysOpen || pid < 0) {
            ::close(inputPipe[1]);
            inputPipe[1] = -1;
        }
    }
    struct InputCloser {  // a pipe left open is closed once the child has ended
        int fd;
        ~InputCloser() {
            if (fd >= 0) ::close(fd);
        }
    } inputCloser{inputPipe[1]};
    if (pid < 0) return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return result;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// Runs QKWORLD_CLI with args.
inline CliResult runCli(const std::vector<std::string>& args, const CliRunOptions& options = {}) {
    std::vector<std::string> argv0{QKWORLD_CLI};
    argv0.insert(argv0.end(), args.begin(), args.end());
    return runProgram(std::move(argv0), options);
}

// Runs a line of sh with the directory of the built qkworld first on PATH.
inline CliResult runShell(const std::string& script, const CliRunOptions& options = {}) {
    std::string dir = QKWORLD_CLI;
    dir = dir.substr(0, dir.rfind('/'));
    return runProgram({"/bin/sh", "-c", "PATH=\"" + dir + ":$PATH\"; " + script}, options);
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of a command's output, without their line ends.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The fields of a CSV row of numbers; a field that is not a number throws.
inline std::vector<double> csvNumbers(const std::string& row) {
    std::vector<double> values;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, ',');) values.push_back(std::stod(field));
    return values;
}

}  // namespace testsupport
