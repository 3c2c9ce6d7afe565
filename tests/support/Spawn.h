#pragma once
// The built qkworld command started in a child process that the test steers while it
// runs: standard input a pipe the test feeds (or closed), output and error collected
// through pipes (a file size limit on the child does not touch them), a signal sent
// at a chosen moment, and a deadline after which the child is ended.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct SpawnOptions {
    enum class Input { null, pipe, closed, file } input = Input::null;
    std::string inputFile;  // standard input with Input::file
    bool closeStdout = false;
    // Standard output opened onto this file instead of the pipe the test reads: for
    // appending (">>"), or for reading and writing ("1<>").
    std::string outputFile;
    bool outputAppends = false;
    // Standard error opened onto this file instead of the pipe the test reads, likewise.
    std::string errorFile;
    bool errorAppends = false;
    long fileSizeLimit = -1;  // RLIMIT_FSIZE of the child in bytes, SIGXFSZ at its default; -1: none
};

// Holds the lock a qkworld run takes on a directory before it puts a set of files in
// place there: while it lives, simulate and demo into a directory under dir wait with
// their staging directory complete.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock() { release(); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class Spawned {
public:
    Spawned(const std::vector<std::string>& args, const SpawnOptions& options = {}) {
        std::signal(SIGPIPE, SIG_IGN);
        int in[2] = {-1, -1}, out[2], err[2];
        if (options.input == SpawnOptions::Input::pipe && ::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv0{QKWORLD_CLI};
        argv0.insert(argv0.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv0) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (options.input == SpawnOptions::Input::pipe) ::dup2(in[0], 0);
            if (options.input == SpawnOptions::Input::null) {
                const int null = ::open("/dev/null", O_RDONLY);
                ::dup2(null, 0);
            }
            if (options.input == SpawnOptions::Input::closed) ::close(0);
            if (options.input == SpawnOptions::Input::file) {
                const int file = ::open(options.inputFile.c_str(), O_RDONLY);
                if (file < 0) _exit(127);
                ::dup2(file, 0);
            }
            ::dup2(out[1], 1);
            if (!options.outputFile.empty()) {
                const int file =
                    ::open(options.outputFile.c_str(), options.outputAppends ? O_WRONLY | O_APPEND : O_RDWR);
                if (file < 0) _exit(127);
                ::dup2(file, 1);
            }
            if (options.closeStdout) ::close(1);
            ::dup2(err[1], 2);
            if (!options.errorFile.empty()) {
                const int file = ::open(options.errorFile.c_str(), options.errorAppends ? O_WRONLY | O_APPEND : O_RDWR);
                if (file < 0) _exit(127);
                ::dup2(file, 2);
            }
            // As a terminal leaves them, also when the test itself runs in the background.
            for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
            if (options.fileSizeLimit >= 0) {
                std::signal(SIGXFSZ, SIG_DFL);
                rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        if (in[0] >= 0) ::close(in[0]);
        input_ = in[1];
        ::close(out[1]);
        ::close(err[1]);
        outReader_ = std::thread([this, fd = out[0]] { drain(fd, out_); });
        errReader_ = std::thread([this, fd = err[0]] { drain(fd, err_); });
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    ~Spawned() {
        if (!ended_ && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitFor(10000);
        }
        closeInput();
        if (outReader_.joinable()) outReader_.join();
        if (errReader_.joinable()) errReader_.join();
    }

    // Feeds standard input (a pipe); false when the child stopped reading.
    bool feed(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    void signal(int sig) {
        if (!ended_ && pid_ > 0) ::kill(pid_, sig);
    }

    // Waits up to ms milliseconds for the child to end; false when it still runs.
    bool waitFor(int ms) {
        if (ended_) return true;
        if (pid_ <= 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                ended_ = true;
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                signalled_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                closeInput();
                if (outReader_.joinable()) outReader_.join();
                if (errReader_.joinable()) errReader_.join();
                return true;
            }
            if (r < 0 || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Waits for the end; a child still running after ms is ended with SIGKILL (status -1).
    void finish(int ms = 20000) {
        if (!waitFor(ms)) {
            ::kill(pid_, SIGKILL);
            waitFor(10000);
        }
    }

    int status() const { return exitStatus_; }  // -1 unless it exited
    int signalled() const { return signalled_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    static void drain(int fd, std::string& into) {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            into.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }

    pid_t pid_ = -1;
    int input_ = -1;
    bool ended_ = false;
    int exitStatus_ = -1;
    int signalled_ = 0;
    std::string out_, err_;
    std::thread outReader_, errReader_;
};

}  // namespace testsupport
