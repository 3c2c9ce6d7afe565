// qkworld utm: geographic coordinates to Transverse Mercator grid coordinates.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <memory>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Usage.h"
#include "gps/Geo2Utm.h"
#include "pipeline/UtmDomain.h"

namespace qkcli {

namespace {

// Converts latitude and longitude to grid coordinates, either for one point from the command line
// or for each line of standard input. The command's callback records which arguments were given,
// and runUtm chooses between the two ways by that count. Both read their numbers through
// readQuantity, pass the longitude through seriesLongitude and only then call convert, which
// prints the result. A bad line in a stream ends the run, but the results before it are committed
// first.
struct UtmOptions {
    double latitude = 0.0;
    double longitude = 0.0;
    // Filled from the positional LON0, while lon0 below comes from --lon0; runUtm uses one or the
    // other according to hasLon0.
    double centralMeridian = 0.0;
    double lon0 = 0.0;
    bool grs80 = false;
    bool quiet = false;
    int precision = 3;
    int positionals = 0;  // how many of LAT LON LON0 were given
    // A flag of its own, because 0 is a valid central meridian and lon0 alone cannot tell whether
    // the option was given.
    bool hasLon0 = false;
};

// Fixed-point text with the given decimals; a value that rounds to zero has no minus sign.
std::string fixed(double value, int decimals) {
    // Large enough for any finite double: at most 309 digits before the point, a sign, the point
    // and the 12 decimals that --precision allows.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string text = buf;
    // With 3 decimals -0.0004 prints as "-0.000" and becomes "0.000"; -0.0006 prints as "-0.001"
    // and keeps its sign.
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
    return text;
}

// Expects a longitude that seriesLongitude has already accepted for lon0. A refused conversion
// throws before anything is put into out, so no half line is left.
void convert(const UtmOptions& o, double latitude, double longitude, double lon0, OutputFile& out) {
    double easting = 0.0;
    double northing = 0.0;
    const auto system = o.grs80 ? qkworld::gps::GRS80 : qkworld::gps::WGS84;
    if (!qkworld::gps::geo2utm(latitude, longitude, lon0, easting, northing, system))
        throw Failure("the conversion refused the reference system");
    out.put(fixed(easting, o.precision));
    out.put(' ');
    out.put(fixed(northing, o.precision));
    out.put('\n');
}

// field in double quotes, bytes outside printable ASCII shown as \xHH.
std::string quoted(std::string_view field) {
    std::string out = "\"";
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            appendHexByte(out, byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The number in field, which must be the whole field (a NUL byte would end strtod's
// reading early), finite and within q's range; false with why otherwise. Underflow
// reads as the tiny value strtod gives; overflow is refused.
bool readQuantity(std::string_view field, const Quantity& q, double& value, std::string& why) {
    // strtod needs text that ends in a NUL byte, which a view into the input buffer does not have,
    // hence the copy.
    const std::string text(field);
    char* stop = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // be taken for this field's.
    errno = 0;
    const double v = std::strtod(text.c_str(), &stop);
    const std::string shown = std::string(q.name) + " " + quoted(field);
    // Tested before the whole-field check, which would also stop such a field but call it "not a
    // number".
    if (text.find('\0') != std::string::npos) {
        why = shown + " holds a NUL byte";
        return false;
    }
    // The first test catches a field where no number starts, the second one with a rest, such as
    // "12x".
    if (stop == text.c_str() || stop != text.c_str() + text.size()) {
        why = shown + " is not a number";
        return false;
    }
    // ERANGE stands for overflow and underflow alike; the size of v separates them. "1e999" gives
    // infinity and is refused, "1e-400" gives a value near zero and goes on.
    if (errno == ERANGE && std::fabs(v) > 1.0) {
        why = shown + " overflows a double";
        return false;
    }
    // strtod also accepts the words "inf" and "nan", without ERANGE.
    if (!std::isfinite(v)) {
        why = shown + " is not a finite number";
        return false;
    }
    if (!withinRange(v, q, why)) return false;
    // Written only after every test has passed, so a refused field leaves the caller's value as it
    // was.
    value = v;
    return true;
}

// The numbers of one input line; false with why when it is not wanted numbers, each
// readable and in its range.
bool numbersOf(const char* begin, const char* end, std::size_t wanted, double* values, std::string& why) {
    // Field i is checked against kOrder[i]. When two numbers are wanted the third entry is not
    // used and values[2] stays as the caller set it.
    static const Quantity* const kOrder[] = {&kLatitude, &kLongitude, &kCentralMeridian};
    std::string_view fields[3];
    std::size_t n = 0;
    const char* p = begin;
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == ',')) ++p;
        if (p == end) break;
        // Tested before the field is stored, which keeps n within fields: wanted may be 3 at most.
        if (n == wanted) {
            why = "more than " + std::to_string(wanted) + " numbers";
            return false;
        }
        const char* fieldEnd = p;
        while (fieldEnd < end && *fieldEnd != ' ' && *fieldEnd != '\t' && *fieldEnd != '\r' && *fieldEnd != ',')
            ++fieldEnd;
        fields[n++] = std::string_view(p, static_cast<std::size_t>(fieldEnd - p));
        p = fieldEnd;
    }
    if (n != wanted) {
        why = std::to_string(n) + (n == 1 ? " number" : " numbers") + ", expected " + std::to_string(wanted);
        return false;
    }
    // Parsing waits until the count is right, so a line with a wrong number of fields is reported
    // as that even if a field is also unreadable.
    for (std::size_t i = 0; i < n; ++i)
        if (!readQuantity(fields[i], *kOrder[i], values[i], why)) return false;
    return true;
}

constexpr std::size_t kMaxLineBytes = 1 << 20;

// "LAT LON LON0" (or "LAT LON" with --lon0) lines from standard input, one output line each;
// an empty input line gives an empty output line.
int streamUtm(const UtmOptions& o) {
    RunFiles files;
    files.standardError();
    files.standardOutput();
    files.input("-", "the coordinates read");
    OutputFile out("-");
    const std::size_t wanted = o.hasLon0 ? 2 : 3;
    std::vector<char> chunk(1 << 16);
    // The start of a line whose newline has not been read yet; it is carried over from one chunk
    // to the next.
    std::string pending;
    long long lineNumber = 0;
    bool first = true;
    auto handle = [&](const char* begin, const char* end) {
        ++lineNumber;
        const char* p = begin;
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
        // Blank lines still count and still give a line, so output line n belongs to input line n.
        // A line of commas alone is not blank here and fails in numbersOf with 0 numbers.
        if (p == end) {
            out.put('\n');
            return;
        }
        // The third value starts as --lon0 and is overwritten only when the line itself must carry
        // LON0.
        double v[3] = {0.0, 0.0, o.lon0};
        std::string why;
        const std::string where = "standard input, line " + std::to_string(lineNumber) + ": ";
        if (!numbersOf(begin, end, wanted, v, why)) {
            out.commit();
            throw Failure(where + why + " (expected " + (o.hasLon0 ? "LAT LON" : "LAT LON LON0") + ")");
        }
        if (!seriesLongitude(v[1], v[2], v[1], why)) {
            out.commit();
            throw Failure(where + why);
        }
        convert(o, v[0], v[1], v[2], out);
    };
    for (;;) {
        // fread waits until the chunk is full or the input ends, so lines from a slow source are
        // converted in batches, not as they arrive.
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), stdin);
        if (n == 0) break;
        const char* p = chunk.data();
        const char* end = p + n;
        // A UTF-8 byte order mark before the first line is not part of its latitude.
        if (first && n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
        first = false;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            // A line is a few numbers: an endless one (a stream of zeros) is refused
            // before it takes the memory.
            const char* lineEnd = nl == nullptr ? end : nl;
            // The limit covers the part carried over plus the new part. handle has not counted
            // this line yet, hence lineNumber + 1 in the message.
            if (pending.size() + static_cast<std::size_t>(lineEnd - p) > kMaxLineBytes) {
                out.commit();
                throw Failure("standard input, line " + std::to_string(lineNumber + 1) + ": longer than " +
                               std::to_string(kMaxLineBytes) + " bytes; no LAT LON LON0 line is");
            }
            if (nl == nullptr) {
                pending.append(p, end);
                break;
            }
            // A line that lies whole within the chunk is parsed in place; only one cut by a
            // chunk's end is joined in pending first.
            if (pending.empty()) {
                handle(p, nl);
            } else {
                pending.append(p, nl);
                handle(pending.data(), pending.data() + pending.size());
                // Cleared only after handle returns, since the fields it parses are views into
                // pending.
                pending.clear();
            }
            p = nl + 1;
        }
    }
    // Checked before the last line is handled: after a read error the unfinished line may be cut
    // short and is not converted.
    if (std::ferror(stdin)) {
        out.commit();
        throw Failure("cannot read standard input: " + errorText(errno));
    }
    // A last line without a newline. Input that ends in a newline leaves pending empty and gives
    // no extra output line.
    if (!pending.empty()) handle(pending.data(), pending.data() + pending.size());
    out.commit();
    return 0;
}

int runUtm(const UtmOptions& o) {
    if (o.positionals == 0) return streamUtm(o);
    // The count must fit the way LON0 is given: "50 12" needs --lon0, and "50 12 9" is refused
    // with it.
    if (o.hasLon0 ? o.positionals != 2 : o.positionals != 3)
        throw UsageError(o.hasLon0 ? "with --lon0 give LAT LON, or nothing to read standard input"
                                   : "give LAT LON LON0 (or LAT LON with --lon0), or nothing to read standard input");
    const double lon0 = o.hasLon0 ? o.lon0 : o.centralMeridian;
    double longitude = 0.0;
    std::string why;
    // The longitude is settled before the output is opened, and a refusal is wrong usage here,
    // where a stream reports a Failure.
    if (!seriesLongitude(o.longitude, lon0, longitude, why)) throw UsageError(why);
    OutputFile out("-");
    convert(o, o.latitude, longitude, lon0, out);
    out.commit();
    return 0;
}

// A number option read and checked as the input lines are.
CLI::Validator degrees(const Quantity& q) {
    // An empty string tells CLI11 that the text is accepted. The value parsed here is dropped, as
    // CLI11 converts the text into the option's field itself.
    return CLI::Validator(
        [q](std::string& text) -> std::string {
            double value = 0.0;
            std::string why;
            return readQuantity(text, q, value, why) ? std::string() : why;
        },
        "DEGREES");
}

}  // namespace

void addUtmCommand(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<UtmOptions>();
    auto* cmd = app.add_subcommand(
        "utm", "Convert latitude and longitude to Transverse Mercator grid coordinates: prints EASTING NORTHING");
    CLI::Option* lat = cmd->add_option("LAT", o->latitude, "Latitude in degrees, north positive")->check(degrees(kLatitude));
    CLI::Option* lon = cmd->add_option("LON", o->longitude, "Longitude in degrees, east positive")->check(degrees(kLongitude));
    CLI::Option* lon0 = cmd->add_option("LON0", o->centralMeridian, "Central meridian in degrees")->check(degrees(kCentralMeridian));
    CLI::Option* lon0Option =
        cmd->add_option("--lon0", o->lon0, "Central meridian of every point; the points are then LAT LON")
            ->check(degrees(kCentralMeridian));
    cmd->add_flag("--grs80", o->grs80, "GRS 80 ellipsoid instead of WGS 84");
    cmd->add_option("--precision", o->precision, "Decimals of the metres (default 3)")->check(CLI::Range(0, 12));
    cmd->add_flag("-q,--quiet", o->quiet, "Accepted for symmetry; utm prints only its results");
    setHelpEnd(cmd,
               "Without a point, reads LAT LON LON0 lines (LAT LON with --lon0) from standard input and writes "
               "one EASTING NORTHING line each; a bad line stops with its line number.\n"
               "LAT must lie within -90 to 90, LON and LON0 within -180 to 180: other values, numbers that "
               "overflow and fields holding a NUL byte are refused, not wrapped or cut. LON is taken the short "
               "way round to LON0 (179 is 2 degrees from -179) and must lie within 10 degrees of it: farther out "
               "the series drifts from an exact Transverse Mercator, by 1 m near 11.4 degrees and 53 m at 20.\n"
               "Grid coordinates of this library's Transverse Mercator (scale 0.9996): the easting carries the "
               "zone number in its millions, (LON0 + 3) / 6 + 30.5 million metres, and the northing has no false "
               "northing (negative in the south). With LON0 = 6 x zone - 183 the easting less zone x 1 000 000 "
               "is the standard UTM easting, to millimetres; see docs/formats.md.\n",
               "qkworld utm 50 12 9     (prints 32714984.237 5542944.012)");
    // The counts exist only once the arguments are parsed, so they are taken in the callback.
    // CLI11 owns the captured option pointers, which stay valid as long as the app does.
    cmd->callback([o, lat, lon, lon0, lon0Option, &exitCode] {
        o->positionals = static_cast<int>(lat->count() + lon->count() + lon0->count());
        o->hasLon0 = lon0Option->count() > 0;
        exitCode = runGuarded([&] { return runUtm(*o); });
    });
}

}  // namespace qkcli
