#pragma once
// How every qkworld command touches files: outputs opened before the work and put in
// place without replacing anything unless told to; inputs never also outputs; the
// standard streams kept where they are; what a run leaves half made removed when it
// is ended by a signal.

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/ByteSink.h"

namespace qkcli {

// "-" and "/dev/stdout" name standard output.
bool isStandardOutput(const std::string& path);

// Descriptors 0, 1 and 2 that are closed are opened onto /dev/null the other way round
// (standard output read-only), so that no file the command opens takes their place
// and writing to a stream that was closed fails. Called first thing in main.
void occupyStandardStreams();

// Throws Failure "cannot write standard output: it is closed" when the command was
// started with standard output closed; for commands that print their result there.
void requireStandardOutput();

// How an output may be put in place.
struct OutputRules {
    bool force = false;        // a regular file there is replaced (never anything else)
    bool defaultName = false;  // a name the user did not type: nothing but a regular file is written
    bool keepAppeared = false; // a regular file that appears there meanwhile is kept, this output dropped, no error
    const char* forceName = "--force";  // what the refusal of an existing file tells to use
    // Called now and then while the output waits (for a FIFO's reader, on a full pipe);
    // may throw to end the wait, which leaves nothing behind.
    std::function<void()> waiting = nullptr;
};

// Buffered output, opened at construction so that a bad output fails before any work:
// a file is written to a temporary beside it and given its name by commit() only if
// nothing is there then (with force: only replacing a regular file). "-" and
// "/dev/stdout" write to standard output; a character device or FIFO named by the user
// is written into (a FIFO without a reader is waited for, before any work). Refused:
// a symbolic link (UsageError), an existing file without force, a directory, anything
// else that is not a regular file at a default name (Failure). A failed write, close
// or placing removes the temporary and throws Failure "cannot write PATH: reason".
// Destroying an OutputFile that was not committed, or SIGINT, SIGTERM, SIGHUP or
// SIGPIPE meanwhile, removes its temporary.
class OutputFile : public ByteSink {
public:
    explicit OutputFile(const std::string& path, OutputRules rules = {});
    ~OutputFile() override;

    // Writes what is buffered and puts the file in place. Throws Failure on failure.
    void commit();

    // After commit: a file had appeared at the name and was kept (keepAppeared).
    bool kept() const { return kept_; }

    // The name used in messages: the path, or "standard output".
    const std::string& displayName() const { return display_; }

    // Standard output, a FIFO or a device: what is written reaches the reader at once,
    // so an output refused at the end has already gone out in part.
    bool isStream() const { return toStdout_ || direct_; }

    int rewritableDescriptor() override;

private:
    void makeRoom(std::size_t) override { flush(); }
    void writeSlow(const void* data, std::size_t size) override;
    void flush();
    void writeAll(const char* data, std::size_t size);
    // Takes blocks for a temporary file ahead of size bytes more.
    void reserveFor(std::size_t size);
    void unlock();
    void openStream(bool fifo);
    [[noreturn]] void fail(int err);
    void discard();

    std::string path_;
    std::string display_;
    std::string tempPath_;
    OutputRules rules_;
    int fd_ = -1;
    bool toStdout_ = false;
    bool direct_ = false;  // a device or FIFO, written without a temporary file
    bool committed_ = false;
    bool kept_ = false;
    int lockFd_ = -1;            // holds the temporary's lock until it is placed or removed
    bool lockedFromBirth_ = false;  // the temporary was locked before it had a name
    bool reserving_ = false;     // a temporary file whose blocks are taken ahead
    std::uint64_t written_ = 0;  // bytes written through writeAll
    std::uint64_t reserved_ = 0; // bytes from 0 that have blocks
};

// The files one run reads and writes, each given with what it is for messages
// ("the scan", "-o"). A file that is both an input and an output, or two outputs, is
// refused with a UsageError, compared by device and inode (and by directory and name
// where it does not exist yet); so is a second output to standard output.
class RunFiles {
public:
    // The command's standard output, where it prints whatever else it writes: no input may
    // be the file it is opened onto ("> in", ">> in", "1<> in", also when the input is named
    // through a link or /proc/self/fd). A terminal, socket or /dev/null read and written
    // loses nothing. Called by every command that reads a file and prints its result there;
    // an output named "-" or "/dev/stdout" is checked so as well.
    void standardOutput();
    // The command's standard error, where its messages go: no input but the processing log
    // (which "2>> SCAN.log" extends) may be the file it is opened onto. Where one is, standard
    // error is pointed at /dev/null, as any message would land in that input, and the run is
    // refused (exit 2 alone says so). Called first by every command that reads a file.
    void standardError();
    void input(const std::string& path, const std::string& what);
    void output(const std::string& path, const std::string& what);
    // A scan the library is installed into: the scan, its sensor configuration and, when
    // logged and the scan is no stream, its processing log.
    void inputScan(const std::string& scan, bool logged);
    // The sensor configuration and processing log the library names after the file
    // entry it installs on (the reader's current file), which need not be the file opened.
    void filesOfTheLibrary(const std::string& file, bool logged);
    // What the output listed that is the same file as path is ("an encoder file"), or
    // empty: for a command that writes the first of two outputs of one name only.
    std::string outputAt(const std::string& path) const;

private:
    struct Entry {
        std::string path, what;
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        std::string name;  // of a file that does not exist yet: its name in its directory
        bool output = false;
        bool stream = false;  // standard input or output itself
        bool device = false;  // a character device or a socket
        bool printed = false; // the command's standard output as such, compared with inputs only
        bool messages = false; // the command's standard error, compared with inputs only
        bool log = false;      // the processing log: standard error may append to it
    };
    static Entry identify(const std::string& path, const std::string& what, bool output);
    static bool same(const Entry& a, const Entry& b);
    void add(Entry e);
    std::vector<Entry> entries_;
};

// Removal of what a run leaves half made when SIGINT, SIGTERM, SIGHUP or SIGPIPE ends
// it: the handler removes the files, and empties and removes the directories, then the
// signal ends the process as before. Paths are copied into fixed slots. The handler is
// installed by the command's main (a program that embeds these parts keeps its own);
// defaultOnly takes only the signals that would end the process anyway (their action
// the default), so that a host's own handlers, Python's for SIGINT, stay as they are.
void installSignalCleanup(bool defaultOnly = false);
void removeOnSignal(const std::string& file);
// As removeOnSignal, but removed only while the name is that file (device and inode):
// a name registered before the file takes it never removes another file that has it.
// False once a signal's clean-up has begun: the file is then not to be given the name.
bool removeOnSignalIf(const std::string& file, dev_t dev, ino_t ino);
void keepOnSignal(const std::string& file);
// dirFd stays open while registered; the directory is emptied of files through it.
void removeDirectoryOnSignal(const std::string& dir, int dirFd);
void keepDirectoryOnSignal(const std::string& dir);

// Blocks those signals while it lives: what it guards runs to its end before one acts.
class SignalsHeld {
public:
    SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld();

private:
    sigset_t old_;
};

}  // namespace qkcli
