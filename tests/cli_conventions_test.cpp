// The command as a filter and as users expect it: standard input, JSON, usage
// errors with suggestions, help, quiet, and the encoder model of the simulator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gps/Geo2Utm.h"
#include "support/CliRun.h"
#include "support/TempDir.h"

namespace {

using testsupport::CliResult;
using testsupport::contains;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runCli;
using testsupport::runShell;
using testsupport::splitLines;
using testsupport::TempDir;
using testsupport::writeFile;

// Most expected text comes from running the command with the same numbers as arguments, so the
// test ties the two ways of input together. The --lon0 case below is the one that pins literal
// coordinates.
TEST(CliFilters, UtmReadsStandardInputLikeItsArguments) {
    const CliResult one = runCli({"utm", "50", "12", "9"});
    ASSERT_EQ(one.status, 0) << one.err;
    // The doubled backslashes leave \n for the shell's printf to expand. The input holds an empty
    // line between two points, and the command must answer it with an empty line, so that output
    // lines stay in step with input lines.
    const CliResult piped = runShell("printf '50 12 9\\n\\n48.137 11.575 9\\n' | qkworld utm");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, one.out + "\n" + runCli({"utm", "48.137", "11.575", "9"}).out);
    // This input has no line break at its end, yet its last line must still be converted. With
    // --lon0 a line carries two numbers instead of three.
    const CliResult lon0 = runShell("printf '50 12' | qkworld utm --lon0 9 --precision 1");
    EXPECT_EQ(lon0.out, "32714984.2 5542944.0\n") << lon0.err;
    // A file saved with a byte order mark: the mark is not part of the first latitude.
    const CliResult marked = runShell("printf '\\357\\273\\27750 12 9\\r\\n' | qkworld utm");
    // The marked input also ends in \r\n, so a pass shows that the carriage return does not become
    // part of the last number.
    EXPECT_EQ(marked.status, 0) << marked.err;
    EXPECT_EQ(marked.out, one.out);

    // A bad line stops with its number; the lines before it are written.
    struct Case {
        // The input is pasted between single quotes as a printf format, so a new row must not hold
        // a single quote or a bare percent sign. Bytes are written as octal escapes: in 12\0999
        // the escape ends at the first 9, which is no octal digit, giving 1, 2, NUL, 9, 9, 9.
        std::string input, flags, message;
    };
    const std::vector<Case> bad = {
        {"50 12 9\\n50 x 9\\n", "", "line 2: longitude \"x\" is not a number"},
        {"50 12\\n", "", "line 1: 2 numbers, expected 3"},
        {"50 12 9\\n", "--lon0 9", "line 1: more than 2 numbers"},
        {"91 12 9\\n", "", "line 1: latitude 91 is outside -90 to 90"},
        {"50 369 9\\n", "", "line 1: longitude 369 is outside -180 to 180"},
        {"50 1e308 9\\n", "", "line 1: longitude 1e+308 is outside -180 to 180"},
        {"50 12 -181\\n", "", "line 1: central meridian -181 is outside -180 to 180"},
        {"50 12 1e999\\n", "", "line 1: central meridian \"1e999\" overflows a double"},
        {"50 inf 9\\n", "", "line 1: longitude \"inf\" is not a finite number"},
        // strtod stops at the NUL: the field used to read as 12
        {"12\\0999 12 9\\n", "", "line 1: latitude \"12\\x00999\" holds a NUL byte"},
        {"50 12\\0\\n", "--lon0 9", "line 1: longitude \"12\\x00\" holds a NUL byte"},
        {"50 12 9\\n\\357\\273\\27750 12 9\\n", "", "line 2: latitude \"\\xef\\xbb\\xbf50\" is not a number"},
    };
    for (const Case& c : bad) {
        const CliResult r = runShell("printf '" + c.input + "' | qkworld utm " + c.flags);
        // Bad data on standard input ends with status 1. Status 2 is kept for mistakes on the
        // command line, as the last check of this test shows.
        EXPECT_EQ(r.status, 1) << c.input;
        EXPECT_TRUE(contains(r.err, "qkworld: error: standard input, " + c.message)) << r.err;
    }
    // The good first line must reach standard output even though the run fails on the second.
    EXPECT_EQ(runShell("printf '50 12 9\\n50 x 9\\n' | qkworld utm").out, one.out);
    // Given as an argument, the same longitude gets the same wording as on standard input.
    EXPECT_TRUE(contains(runCli({"utm", "50", "369", "9"}).err, "longitude 369 is outside -180 to 180"));
    // An underflow is the tiny number it stands for, not an error.
    EXPECT_EQ(runShell("printf '1e-400 6 3\\n' | qkworld utm").out, runCli({"utm", "0", "6", "3"}).out);
    // The meridian may come as the third number or through --lon0 with the same result, but giving
    // both is a usage error.
    EXPECT_EQ(runCli({"utm", "50", "12", "--lon0", "9"}).out, one.out);
    EXPECT_EQ(runCli({"utm", "50", "12", "9", "--lon0", "9"}).status, 2);
}

// A line of standard input is held until its end: one longer than 1 MiB is refused when
// it passes the mark (an endless one used to be held until the memory ran out).
TEST(CliFilters, UtmRefusesALineLongerThanAMebibyte) {
    // Reference output for the one good point, used both for the longest accepted line and for the
    // line before a refused one.
    const std::string first = runCli({"utm", "50", "12", "9"}).out;
    // 1048576 bytes: spaces, then the numbers.
    const CliResult longest = runShell("(head -c 1048569 /dev/zero | tr '\\0' ' '; printf '50 12 9\\n') | qkworld utm");
    // The count leaves out the line break: 1048569 spaces and the 7 characters of "50 12 9" make
    // exactly 1048576, which is still accepted.
    EXPECT_EQ(longest.status, 0) << longest.err;
    EXPECT_EQ(longest.out, first);
    // The first tail adds 8 characters to the 1048569 spaces, so the line has 1048577 bytes and is
    // one over. The second has no line break, so the 3000000 x that follow belong to the same line
    // and the refusal has to come without seeing its end.
    for (const char* tail : {"' 50 12 9\\n'", "'x'"}) {  // one byte more; a line without end
        const CliResult r = runShell("(printf '50 12 9\\n'; head -c 1048569 /dev/zero | tr '\\0' ' '; printf " +
                                     std::string(tail) + "; head -c 3000000 /dev/zero | tr '\\0' x) | qkworld utm");
        EXPECT_EQ(r.status, 1) << tail;
        EXPECT_EQ(r.out, first) << tail;
        // The whole of standard error is compared, so the message must not repeat the long line.
        // On failure only the first 200 bytes are shown, to keep the test log readable.
        EXPECT_EQ(r.err, "qkworld: error: standard input, line 2: longer than 1048576 bytes; no LAT LON LON0 line is\n")
            << tail << r.err.substr(0, 200);
    }
}

// Points across the antimeridian are converted the short way round; points farther than
// 10 degrees from the central meridian, where the series drifts from the exact projection,
// are refused. Expected values come from the library at the longitude the short way gives.
TEST(CliFilters, UtmTakesTheShortWayToTheMeridianAndRefusesPointsFarFromIt) {
    struct Case {
        // Coordinates are kept as text because they are passed on as typed and the refusal message
        // must quote them the same way.
        const char *lat, *lon, *lon0;
        bool grs80;
        double seriesLon;  // the longitude the library converts; NAN: refused
    };
    // The longitude for the library differs from the typed one by 0 or 360 degrees. For -179 and
    // meridian 179 it is -179 + 360 = 181, 2 degrees away. The limit itself is accepted: 19 from 9
    // is exactly 10, while 19.000001 is refused. Across the antimeridian -174.999 becomes 185.001,
    // which is 10.001 from 175 and refused too.
    const std::vector<Case> cases = {
        {"0", "-179", "179", false, 181.0},  // used to print -2817644010.826 0.000
        {"-45", "179", "-179", true, -181.0},
        {"60", "180", "-180", false, -180.0},  // one meridian under two names
        {"0", "-175", "175", true, 185.0},     // 10 degrees across the antimeridian
        {"50", "19", "9", false, 19.0},
        {"-50", "-1", "9", true, -1.0},
        {"0", "-174.999", "175", false, NAN},
        {"50", "19.000001", "9", true, NAN},
        {"-50", "-1.000001", "9", false, NAN},
        {"0", "-171", "9", false, NAN},  // used to print -103526748.512
        {"0", "99", "9", true, NAN},     // used to print 49249277.446
    };
    for (const Case& c : cases) {
        const std::string grs = c.grs80 ? " --grs80" : "";
        // Values such as -45 and -179 begin with a dash and must still be read as coordinates, not
        // as options.
        std::vector<std::string> argv{"utm", c.lat, c.lon, c.lon0};
        if (c.grs80) argv.push_back("--grs80");
        const CliResult args = runCli(argv);
        const CliResult piped =
            runShell(std::string("printf '50 12 9\\n") + c.lat + " " + c.lon + " " + c.lon0 + "\\n' | qkworld utm" + grs);
        const std::string what = std::string(c.lat) + " " + c.lon + " " + c.lon0 + grs;
        // This reference is made without --grs80 but is also compared with piped runs that use it.
        // The two ellipsoids must therefore print the same three decimals at this point; keep that
        // in mind when choosing another one.
        const std::string first = runCli({"utm", "50", "12", "9"}).out;
        // NAN compares unequal even to itself, so the mark for a refused row has to be tested with
        // isnan.
        if (std::isnan(c.seriesLon)) {
            const std::string why = std::string("longitude ") + c.lon + " is ";
            const std::string limit = std::string(" degrees from central meridian ") + c.lon0 + ", more than 10";
            EXPECT_EQ(args.status, 2) << what;
            EXPECT_TRUE(contains(args.err, why) && contains(args.err, limit)) << what << ": " << args.err;
            // The same refusal differs by source: as arguments it is a usage error with status 2
            // and no output, on standard input it is status 1 with the earlier line already
            // written.
            EXPECT_EQ(args.out, "") << what;
            EXPECT_EQ(piped.status, 1) << what;
            EXPECT_TRUE(contains(piped.err, "standard input, line 2: " + why) && contains(piped.err, limit))
                << what << ": " << piped.err;
            EXPECT_EQ(piped.out, first) << what;
            continue;
        }
        double e = 0.0, n = 0.0;
        // The library gets the longitude already brought to the meridian's side, such as 181, so
        // the expected value does not depend on the command's own wrapping.
        ASSERT_TRUE(qkworld::gps::geo2utm(std::stod(c.lat), c.seriesLon, std::stod(c.lon0), e, n,
                                          c.grs80 ? qkworld::gps::GRS80 : qkworld::gps::WGS84));
        char expected[100];
        // Three decimals is what the command prints when --precision is not given. The text must
        // match exactly, including the line break.
        std::snprintf(expected, sizeof expected, "%.3f %.3f\n", e, n);
        EXPECT_EQ(args.status, 0) << what << ": " << args.err;
        EXPECT_EQ(args.out, expected) << what;
        EXPECT_EQ(piped.status, 0) << what << ": " << piped.err;
        EXPECT_EQ(piped.out, first + expected) << what;
    }
    // --lon0 is checked the same way.
    EXPECT_EQ(runCli({"utm", "0", "99", "--lon0", "9"}).status, 2);
    EXPECT_EQ(runShell("printf '0 99\\n' | qkworld utm --lon0 9").status, 1);
}

TEST(CliFilters, PpsAndInfoReadStandardInput) {
    TempDir dir;
    writeFile(dir.file("a.pps"), "37815000 50 9 114\n37816000 50.1 9.1 114\n");
    const CliResult fromFile = runCli({"pps", dir.file("a.pps")});
    // A lone dash stands for standard input. The path is put in single quotes for the shell, so
    // the temporary directory's name must not contain one.
    const CliResult fromStdin = runShell("qkworld pps - < '" + dir.file("a.pps") + "'");
    ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, fromFile.out);
    // Two records give three lines of output.
    EXPECT_EQ(splitLines(fromStdin.out).size(), 3u);

    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.5", "--points", "10"}).status, 0);
    const CliResult info = runShell("qkworld info - --format json < '" + dir.file("scan.qks") + "'");
    ASSERT_EQ(info.status, 0) << info.err;
    // With no path to report, the JSON names the source in words, as the error message below does.
    EXPECT_EQ(nlohmann::json::parse(info.out)["scan"], "standard input");
    const CliResult notAScan = runShell("echo hello | qkworld info -");
    EXPECT_EQ(notAScan.status, 1);
    EXPECT_TRUE(contains(notAScan.err, "qkworld: error: standard input: ")) << notAScan.err;
}

TEST(CliInfoJson, HoldsTheHeadTheLineTimesAndTheBounds) {
    TempDir dir;
    // One second gives 100 lines here, and 20 points on each make the 2000 points expected below.
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "1", "--points", "20", "--model", "encoder"}).status,
              0);
    const CliResult r = runCli({"info", dir.file("scan.qks"), "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["scanner_type"], 16);
    EXPECT_EQ(j["model"], "Ostrel 4721 Profilermode enc");
    EXPECT_EQ(j["lines"], 100);
    EXPECT_EQ(j["points_per_line"], 20);
    EXPECT_EQ(j["points"], 2000);
    EXPECT_EQ(j["way_mode"], false);
    EXPECT_EQ(j["handled"], true);
    EXPECT_TRUE(j["unhandled_reason"].is_null());
    EXPECT_EQ(j["header"]["long"][0]["key"], 18);
    ASSERT_EQ(j["files"].size(), 1u);
    EXPECT_EQ(j["files"][0]["name"], "scan.qks");
    EXPECT_EQ(j["files"][0]["lines"], 100);
    EXPECT_EQ(j["line_times"]["lines_with_record"], 100);
    // The span runs from the first line to the last, so 100 lines at 0.01 s have 99 steps between
    // them: 0.99 s, not 1.
    EXPECT_DOUBLE_EQ(j["line_times"]["span_s"].get<double>(), 0.99);

    // The bounds agree with the stored points and with the library's own transform without sensors.
    const auto& scanner = j["bounds"]["scanner"];
    EXPECT_LE(scanner["min"][2].get<double>(), scanner["max"][2].get<double>());
    // Under another name the position file no longer goes with the scan, so the transform below
    // works without sensors. info has already run with the file in place, so the match also shows
    // that its world bounds leave the sensors out.
    std::rename(dir.file("scan.user.qkpos").c_str(), dir.file("hidden.qkpos").c_str());
    const CliResult csv = runCli({"transform", dir.file("scan.qks"), "-q", "--no-log", "-o", "-", "--format", "csv"});
    // The start values lie far outside the coordinates of the scan, so the first row replaces both
    // ends on each axis.
    double low[3] = {1e300, 1e300, 1e300}, high[3] = {-1e300, -1e300, -1e300};
    const std::vector<std::string> rows = splitLines(csv.out);
    // Row 0 is the column header.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        double v[3];
        // %*d reads the line and pixel columns without storing them, and sscanf does not count
        // them, hence 3 and not 5.
        ASSERT_EQ(std::sscanf(rows[i].c_str(), "%*d,%*d,%lf,%lf,%lf", &v[0], &v[1], &v[2]), 3);
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], v[a]);
            high[a] = std::max(high[a], v[a]);
        }
    }
    for (int a = 0; a < 3; ++a) {
        // Exact equality is meant: it holds only while the CSV prints enough digits for each
        // number to read back as the same double.
        EXPECT_EQ(j["bounds"]["world"]["min"][a].get<double>(), low[a]) << a;
        EXPECT_EQ(j["bounds"]["world"]["max"][a].get<double>(), high[a]) << a;
    }
}

TEST(CliUsage, MisspellingsGetTheUsageLineAndASuggestion) {
    struct Case {
        std::vector<std::string> args;
        // An empty suggestion means that none may be offered, which is checked as strictly as a
        // wanted one.
        std::string suggestion, usage;
    };
    // The usage line follows the place of the mistake: a wrong command name gets the general one,
    // a wrong option that of its command, a wrong help topic that of help. --max begins two
    // options and both are named; --s has a single letter and gets no suggestion.
    const std::vector<Case> cases = {
        {{"transfrom", "a.qks"}, "did you mean transform?", "Usage: qkworld"},
        {{"sensor", "a.qks"}, "did you mean sensors?", "Usage: qkworld"},
        {{"transform", "a.qks", "--fromat", "csv"}, "did you mean --format?", "Usage: qkworld transform"},
        {{"lines", "a.qks", "--quite"}, "did you mean --quiet?", "Usage: qkworld lines"},
        {{"help", "utn"}, "did you mean utm?", "Usage: qkworld help"},
        // Abbreviations: the names they begin, when they begin few and say more than a letter.
        {{"transform", "--interp", "x.qks"}, "did you mean --interpolate?", "Usage: qkworld transform"},
        {{"transform", "a.qks", "--las", "1.2"}, "did you mean --las-version?", "Usage: qkworld transform"},
        {{"transform", "a.qks", "--max"}, "did you mean --max-error or --max-tpu?", "Usage: qkworld transform"},
        {{"transform", "a.qks", "--sk"}, "did you mean --skip-existing?", "Usage: qkworld transform"},
        {{"transform", "a.qks", "--st"}, "did you mean --strict?", "Usage: qkworld transform"},
        {{"transform", "a.qks", "--no"}, "did you mean --no-log?", "Usage: qkworld transform"},
        {{"transform", "a.qks", "--s"}, "", "Usage: qkworld transform"},
        {{"transf", "a.qks"}, "did you mean transform?", "Usage: qkworld"},
        {{"help", "si"}, "did you mean simulate?", "Usage: qkworld help"},
        {{"frobnicate"}, "", "Usage: qkworld"},
    };
    for (const Case& c : cases) {
        const CliResult r = runCli(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        // rfind with position 0 can only match at the start, so this checks that the message
        // begins with the prefix.
        EXPECT_EQ(r.err.rfind("qkworld: error: ", 0), 0u) << r.err;
        EXPECT_TRUE(contains(r.err, c.usage)) << r.err;
        if (c.suggestion.empty()) {
            EXPECT_FALSE(contains(r.err, "did you mean")) << r.err;
        } else {
            EXPECT_TRUE(contains(r.err, c.suggestion)) << r.err;
        }
    }
}

// A usage error repeats what was typed with its control bytes as \xHH: a value with a
// line break and "qkworld: error:" printed a second error line, and escapes reached the
// terminal.
TEST(CliUsage, ControlBytesOfWhatWasTypedAreShownAsHex) {
    TempDir dir;
    // The scan is a real one, so a refusal is due to the typed text and not to a missing input.
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.2", "--points", "2"}).status, 0);
    const std::string scan = dir.file("scan.qks");
    const std::string out = dir.file("x.csv");
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    // The expected texts are raw strings: \x0a in them is four visible characters, while \n and
    // \x1b in the arguments are single control bytes.
    const std::vector<Case> cases = {
        {{"transform", scan, "-o", out, "--attributes", "time\nqkworld: error: x"}, R"("time\x0aqkworld: error: x")"},
        {{"transform", scan, "-o", out, "--max-error", "1\x1b[31m"}, R"("1\x1b[31m")"},
        {{"transform", scan, "-o", dir.file("x.ply"), "--crs", "EPSG:4326\rqkworld: error: x"}, R"(EPSG:4326\x0dqkworld: error: x)"},
        {{"transform", scan, "-o", out, "--fo\nrmat", "csv"}, R"(--fo\x0armat)"},
        {{"trans\x1b[2Jform", scan}, R"("trans\x1b[2Jform")"},
    };
    for (const Case& c : cases) {
        const CliResult r = runCli(c.args);
        EXPECT_EQ(r.status, 2) << c.shown;
        EXPECT_TRUE(contains(r.err, c.shown)) << r.err;
        const std::vector<std::string> lines = splitLines(r.err);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Exactly the first line may start with the error prefix. A line break let through
            // from an argument would put a second such line into the output.
            EXPECT_EQ(lines[i].rfind("qkworld: error: ", 0) == 0, i == 0) << r.err;
            // The cast matters where char is signed: bytes from 0x80 up would be negative and
            // count as below 0x20. The breaks between lines are already gone after splitLines.
            for (char b : lines[i]) EXPECT_FALSE(static_cast<unsigned char>(b) < 0x20 || b == 0x7F) << r.err;
        }
        EXPECT_FALSE(fileExists(out));
        EXPECT_FALSE(fileExists(dir.file("x.ply")));
    }
}

TEST(CliUsage, EveryHelpEndsWithExitCodesAndAnExample) {
    // The list is kept by hand, so a new command is covered only once its name is added here.
    const std::vector<std::string> commands = {"info", "transform", "sensors", "pps",  "lines",
                                               "utm",  "enc",       "simulate", "demo", "help"};
    for (const std::string& c : commands) {
        const CliResult viaHelp = runCli({"help", c});
        ASSERT_EQ(viaHelp.status, 0) << c;
        // Both ways of asking for help must print the same text, so the checks that follow hold
        // for either.
        EXPECT_EQ(viaHelp.out, runCli({c, "--help"}).out) << c;
        EXPECT_TRUE(contains(viaHelp.out, "Usage: qkworld " + c)) << viaHelp.out;
        EXPECT_TRUE(contains(viaHelp.out, "Exit status: 0 success; 1 bad input")) << c;
        EXPECT_TRUE(contains(viaHelp.out, "Example:\n  qkworld " + c)) << viaHelp.out;
        // help itself is the one command excused from listing --quiet.
        EXPECT_TRUE(contains(viaHelp.out, "-q,--quiet") || c == "help") << c;
    }
    EXPECT_EQ(runCli({"help"}).out, runCli({"--help"}).out);
}

TEST(CliSimulate, EncoderModelGivesEncoderFiles) {
    TempDir dir;
    ASSERT_EQ(runCli({"simulate", dir.path(), "-q", "--duration", "0.05", "--points", "4", "--model", "encoder"}).status,
              0);
    // The scan has to come from the encoder model.
    const CliResult enc = runCli({"enc", dir.file("scan.qks"), "-q"});
    ASSERT_EQ(enc.status, 0) << enc.err;
    // -q silences standard error only; the name of the written file still goes to standard output.
    EXPECT_TRUE(contains(enc.out, "written  " + dir.file("scan.enc"))) << enc.out;
    // Five lines at 100 lines/s and 5 m/s: enc3 the way, enc2 the time, the line value.
    EXPECT_EQ(readFile(dir.file("scan.enc")), "1 0 0 0\r\n2 0.05 0.01 1\r\n3 0.1 0.02 2\r\n4 0.15 0.03 3\r\n5 0.2 0.04 4\r\n");
}

TEST(CliQuiet, QuietCommandsPrintNothingOnStandardError) {
    TempDir dir;
    const CliResult sim = runCli({"simulate", dir.path(), "-q", "--duration", "0.1", "--points", "4"});
    ASSERT_EQ(sim.status, 0);
    EXPECT_EQ(sim.err, "");
    // A file without records must pass with status 0 and, under -q, without a word.
    writeFile(dir.file("empty.pps"), "");
    // The type is spelled out because a range-for cannot deduce one from nested braces.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"transform", dir.file("scan.qks"), "-q", "--no-log", "-o", dir.file("a.csv")},
             {"lines", dir.file("scan.qks"), "-q"},
             {"pps", dir.file("empty.pps"), "-q"},
             {"info", dir.file("scan.qks"), "-q"},
             {"utm", "50", "12", "9", "-q"}}) {
        const CliResult r = runCli(args);
        EXPECT_EQ(r.status, 0) << args[0] << r.err;
        EXPECT_EQ(r.err, "") << args[0];
    }
    // The counterpart without -q shows that the silence above comes from the flag: 0.1 s at 100
    // lines/s is 10 lines, times 4 points is 40.
    const CliResult loud = runCli({"transform", dir.file("scan.qks"), "--no-log", "-o", dir.file("b.csv")});
    EXPECT_TRUE(contains(loud.err, "transform: 10 lines, 40 points, 1 sensor container with ")) << loud.err;
}

// A name that is not valid UTF-8 has no wide form: converted, its bytes would become U+FFFD
// and name another file. Commands that hand the name to the libraries refuse it (exit 2);
// info reads by the bytes as given; nothing of the mangled name is opened or made.
TEST(CliNames, ArgumentsThatAreNotUtf8NeverOpenAnotherFile) {
    TempDir dir;
    ASSERT_EQ(runCli({"simulate", dir.file("set"), "-q", "--duration", "0.05", "--points", "4"}).status, 0);
    // The byte 0xFF occurs nowhere in valid UTF-8. The test needs a file system that accepts such
    // a name, as copy_file throws if it cannot make the file.
    const std::string bad = dir.file("a\xff");
    const std::string mangled = dir.file("a\xef\xbf\xbd");  // a + U+FFFD
    for (const char* ext : {".qks", ".user.qkpos", ".pps"})
        std::filesystem::copy_file(dir.file(std::string("set/scan") + ext), mangled + ext);
    // The two scans differ in length so that the line count tells which was opened: 0.05 s gives
    // the mangled name 5 lines, 0.03 s gives the name as typed 3.
    ASSERT_EQ(runCli({"simulate", dir.file("other"), "-q", "--duration", "0.03", "--points", "4"}).status, 0);
    std::filesystem::copy_file(dir.file("other/scan.qks"), bad + ".qks");

    // Only the .qks exists under the name as typed. The .pps does not, so its row also shows that
    // the name is refused before a missing file is reported.
    const std::vector<std::vector<std::string>> refused = {
        {"lines", bad + ".qks"},
        {"transform", bad + ".qks", "-o", dir.file("out.csv")},
        {"enc", bad + ".qks"},
        {"sensors", bad + ".qks"},
        {"pps", bad + ".pps"},
        {"demo", dir.file("demo\xff")},
    };
    for (const auto& args : refused) {
        const CliResult r = runCli(args);
        EXPECT_EQ(r.status, 2) << args[0] << r.err;
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_TRUE(contains(r.err, "qkworld: error: " + dir.path())) << r.err;
        // The message shows the bad byte as the four characters \xff instead of sending it to the
        // terminal.
        EXPECT_TRUE(contains(r.err, "\\xff") && contains(r.err, " is not valid UTF-8")) << r.err;
    }
    // A log beside the mangled scan, or a demo directory under either name, would show that a
    // refused command had gone on working.
    EXPECT_FALSE(fileExists(mangled + ".log"));
    EXPECT_FALSE(fileExists(dir.file("out.csv")));
    EXPECT_FALSE(fileExists(dir.file("demo\xff")));
    EXPECT_FALSE(fileExists(dir.file("demo\xef\xbf\xbd")));

    const CliResult info = runCli({"info", bad + ".qks", "--format", "json"});
    ASSERT_EQ(info.status, 0) << info.err;
    // 5 here would mean that info had read the file with the mangled name.
    EXPECT_EQ(nlohmann::json::parse(info.out)["lines"], 3) << "the file of the name as given";
}

}  // namespace
