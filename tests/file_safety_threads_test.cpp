// Output files written on several threads at once, as Python's threads do with the GIL
// released: each temporary has a clean-up slot of its own, so that a signal meanwhile
// removes every one of them and nothing else. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output/FileSafety.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

struct Case {
    const char* name;
    int threads;
    int filesEach;  // open at once on each thread; threads x filesEach stays within the slots
    bool commit;    // put in place, else dropped, before the next round
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OutputThreads : public ::testing::TestWithParam<Case> {};

// Every thread opens its files, writes and commits or drops them, round after round; each
// file ends up as written, and no temporary is left.
TEST_P(OutputThreads, EachFileAsWrittenAndNoTemporaryLeft) {
    const Case& c = GetParam();
    TempDir dir;
    constexpr int kRounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                std::vector<std::unique_ptr<qkcli::OutputFile>> files;
                for (int f = 0; f < c.filesEach; ++f) {
                    const std::string name = "t" + std::to_string(t) + "-r" + std::to_string(round) + "-f" + std::to_string(f);
                    files.push_back(std::make_unique<qkcli::OutputFile>(dir.file(name)));
                    files.back()->put(name);
                }
                try {
                    if (c.commit)
                        for (auto& file : files) file->commit();
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::size_t placed = 0;
    for (const std::string& name : entries(dir.path())) {
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << " is left";
        if (name.find(".tmp-") == std::string::npos) {
            EXPECT_EQ(testsupport::readFile(dir.file(name)), name);
            ++placed;
        }
    }
    EXPECT_EQ(placed, c.commit ? static_cast<std::size_t>(c.threads * c.filesEach * kRounds) : 0u);
}

// With every thread's files open at once, SIGTERM removes each temporary: none shares a
// slot with another, and the handler removes no name made of two.
TEST_P(OutputThreads, SigtermRemovesEveryOpenTemporary) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string inside = dir.file("files");
    fs::create_directory(inside);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGTERM, SIG_DFL);
        qkcli::installSignalCleanup();
        std::atomic<int> open{0};
        std::atomic<bool> hold{true};
        std::vector<std::thread> threads;
        for (int t = 0; t < c.threads; ++t)
            threads.emplace_back([&, t] {
                std::vector<std::unique_ptr<qkcli::OutputFile>> files;
                for (int f = 0; f < c.filesEach; ++f)
                    files.push_back(std::make_unique<qkcli::OutputFile>(inside + "/t" + std::to_string(t) + "-f" +
                                                                        std::to_string(f)));
                ++open;
                while (hold) std::this_thread::yield();
            });
        while (open < c.threads) std::this_thread::yield();
        std::raise(SIGTERM);
        _exit(3);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(entries(inside), std::vector<std::string>()) << "temporaries left";
}

const Case kCases[] = {
    {"EightThreadsThreeFilesCommitted", 8, 3, true},
    {"EightThreadsThreeFilesDropped", 8, 3, false},
    {"SixteenThreadsTwoFilesCommitted", 16, 2, true},
    {"ThirtyTwoThreadsOneFileDropped", 32, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Threads, OutputThreads, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
