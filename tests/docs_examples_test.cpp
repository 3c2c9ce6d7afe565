// The examples of the README and docs/ as a user types them: every console block
// runs and gives the output shown, the example files read as described, and the
// batch recipes correct four scans.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/TempDir.h"

namespace {

using testsupport::CliResult;
using testsupport::contains;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::runShell;
using testsupport::TempDir;
using testsupport::writeFile;

struct Block {
    std::string language;
    std::string text;
};

std::vector<Block> blocksOf(const std::string& markdown) {
    std::vector<Block> blocks;
    std::istringstream in(markdown);
    Block* open = nullptr;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            if (open == nullptr) {
                blocks.push_back({line.substr(3), ""});
                open = &blocks.back();
            } else {
                open = nullptr;
            }
        } else if (open != nullptr) {
            open->text += line + "\n";
        }
    }
    return blocks;
}

std::string docPath(const std::string& name) { return std::string(QKWORLD_SOURCE_DIR) + "/" + name; }

std::vector<std::string> documents() {
    std::vector<std::string> names{"README.md"};
    for (const auto& e : std::filesystem::directory_iterator(docPath("docs")))
        if (e.path().extension() == ".md") names.push_back("docs/" + e.path().filename().string());
    return names;
}

// Runs of blanks count as one, so tab-separated output matches the text shown.
std::string squeezed(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty() && out.back() != '\n' && c != '\n') out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Runs the "$ " lines of a console block in dir; each must exit 0 and print the lines that follow it.
void runConsole(const std::string& where, const std::string& block, const TempDir& dir) {
    std::istringstream in(block);
    std::vector<std::pair<std::string, std::string>> steps;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("$ ", 0) == 0)
            steps.push_back({line.substr(2), ""});
        else if (!steps.empty())
            steps.back().second += line + "\n";
    }
    ASSERT_FALSE(steps.empty()) << where << ": a console block without a command";
    for (const auto& [command, expected] : steps) {
        const CliResult r = runShell("cd '" + dir.path() + "' && " + command);
        EXPECT_EQ(r.status, 0) << where << ": " << command << "\n" << r.err;
        if (!expected.empty()) {
            EXPECT_EQ(squeezed(r.out), squeezed(expected)) << where << ": " << command;
        }
    }
}

TEST(DocsExamples, EveryConsoleBlockGivesTheOutputShown) {
    int ran = 0;
    for (const std::string& name : documents()) {
        TempDir dir;  // one per document: its blocks run in order, like a reader's session
        for (const Block& b : blocksOf(readFile(docPath(name)))) {
            if (b.language != "console") continue;
            runConsole(name, b.text, dir);
            ++ran;
        }
    }
    EXPECT_GE(ran, 7);
}

TEST(DocsExamples, TheExampleFilesReadAsDescribed) {
    const std::vector<Block> blocks = blocksOf(readFile(docPath("docs/formats.md")));
    TempDir dir;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.5", "--points", "10"}).status, 0);
    std::string xml, pps;
    for (const Block& b : blocks) {
        if (b.language == "xml") xml = b.text;
        if (b.language.empty() && pps.empty() && contains(b.text, "37815000 50 9 114")) pps = b.text;
    }
    ASSERT_FALSE(xml.empty());
    ASSERT_FALSE(pps.empty());

    writeFile(dir.file("scan.user.qkpos"), xml);
    const CliResult sensors = runCli({"sensors", dir.file("scan.qks")});
    ASSERT_EQ(sensors.status, 0) << sensors.err;
    EXPECT_FALSE(contains(sensors.out, "XML error")) << sensors.out;
    EXPECT_TRUE(contains(sensors.out, "sensor 1: AngleZ\n")) << sensors.out;
    EXPECT_TRUE(contains(sensors.out, "sensor 2: PosXYZ\n")) << sensors.out;
    EXPECT_TRUE(contains(sensors.out, "sensor 3: Flag\n")) << sensors.out;
    EXPECT_TRUE(contains(sensors.out, "elements:    3 (from AngleZ")) << sensors.out;
    EXPECT_TRUE(contains(sensors.out, "pulse window: sync 16 to 16.5, show yes, use time no")) << sensors.out;
    const CliResult csv = runCli({"sensors", dir.file("scan.qks"), "--format", "csv"});
    // The millimetres of the example in metres, the angle in degrees as written.
    EXPECT_TRUE(contains(csv.out, "\n1,15.5,2.5,0.011,2,-0.5,0,0\n")) << csv.out;

    writeFile(dir.file("example.pps"), pps);
    const CliResult pulses = runCli({"pps", dir.file("example.pps")});
    ASSERT_EQ(pulses.status, 0) << pulses.err;
    EXPECT_EQ(pulses.out,
              "index,time,latitude,longitude,extra\n0,37815,50,9,114\n1,37816,50.0000045,9.0000698,114\n"
              "2,37817,50.0000179,9.0001396,114\n");
}

// A file's content and identity, to tell a kept file from one written again.
struct Seen {
    std::string bytes;
    ino_t inode = 0;
};

// Every .las below dir, by its path relative to dir.
std::map<std::string, Seen> cloudsBelow(const TempDir& dir) {
    std::map<std::string, Seen> clouds;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (e.path().extension() != ".las") continue;
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        clouds[std::filesystem::relative(e.path(), dir.path()).string()] = {readFile(e.path().string()), st.st_ino};
    }
    return clouds;
}

// The run folder a cloud of the layout belongs to: out/run2.las and scans/run2/... give run2.
std::string runOf(const std::string& cloud) {
    const std::filesystem::path p(cloud);
    return p.parent_path().filename() == "out" ? p.stem().string() : p.parent_path().filename().string();
}

TEST(DocsBatch, EachRecipeRunsTwiceOnTheLayoutShownAndTheSecondKeepsWhatTheFirstWrote) {
    std::string layout, job;
    std::vector<std::string> recipes;
    for (const Block& b : blocksOf(readFile(docPath("docs/batch.md")))) {
        if (b.language == "console" && contains(b.text, "qkworld simulate")) layout = b.text;
        else if (b.language == "console" && contains(b.text, "qkworld transform")) recipes.push_back(b.text);
        else if (b.language == "sh") job = b.text;
    }
    ASSERT_FALSE(layout.empty());
    ASSERT_EQ(recipes.size(), 2u);
    ASSERT_FALSE(job.empty());
    // The job array as the scheduler would start its tasks, one index past the scans too.
    std::string tasks;
    for (int task = 0; task <= 4; ++task) tasks += "$ SLURM_ARRAY_TASK_ID=" + std::to_string(task) + " sh correct.sh\n";
    recipes.push_back(tasks);

    for (const std::string& recipe : recipes) {
        TempDir dir;
        runConsole("docs/batch.md layout", layout, dir);
        writeFile(dir.file("correct.sh"), job);
        runConsole("docs/batch.md", recipe, dir);
        const std::map<std::string, Seen> first = cloudsBelow(dir);
        ASSERT_EQ(first.size(), 4u) << recipe;
        runConsole("docs/batch.md, again", recipe, dir);
        const std::map<std::string, Seen> second = cloudsBelow(dir);
        ASSERT_EQ(second.size(), 4u) << recipe;
        for (const auto& [name, seen] : first) {
            EXPECT_EQ(second.at(name).inode, seen.inode) << name << " was written again";
            // The cloud a single transform writes of its scan.
            const std::string alone = dir.file("alone.las");
            ASSERT_EQ(runCli({"transform", dir.file("scans/" + runOf(name) + "/scan.qks"), "-q", "--no-log", "-o",
                              alone, "--force"})
                          .status,
                      0);
            EXPECT_TRUE(readFile(alone) == seen.bytes) << name;
            std::filesystem::remove(alone);
        }
    }
}

}  // namespace
