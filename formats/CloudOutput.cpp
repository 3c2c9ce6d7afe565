/*
 * Turns the options of a transform into one checked CloudOutput, then builds the writer that
 * follows it. cloudOutput parses and cross-checks the options, throwing on the first that fails;
 * cloudWriter makes the format's writer, and limitedWriter wraps it once for each limit that is
 * set.
 */
#include "formats/CloudOutput.h"

#include "common/Errors.h"
#include "common/Text.h"

namespace qkcli {

const OutputOptionNames kCommandOptionNames{"--attributes", "--max-error", "--accuracy", "--max-tpu",
                                            "--crs",        "--las-version", "--accuracy"};
// Both tables are filled by position, in the order the struct declares its members, so a swapped
// pair would compile and put the wrong name in messages.
const OutputOptionNames kKeywordNames{"attributes", "max_error", "accuracy", "max_tpu",
                                      "crs",        "las_version", "accuracy={...}"};

namespace {

// limit in metres, -0 as 0; throws UsageError naming option for one that is no limit.
double limitOf(double limit, const std::string& option) {
    if (!isErrorLimit(limit))
        throw UsageError(option + ": " + realText(limit) + " is not a finite number of metres, 0 or more");
    // Adding 0.0 turns -0.0 into 0.0 and leaves other values as they are.
    return limit + 0.0;
}

}  // namespace

// A limit on the error needs the errors even where they are not written; a tpu limit alone does
// not count.
bool CloudOutput::errors() const {
    if (limited()) return true;
    for (PointAttribute a : attributes)
        if (a == PointAttribute::Error) return true;
    return false;
}

CloudOutput cloudOutput(PointFormat format, const std::string& scan, const OutputOptions& options,
                        const OutputOptionNames& names) {
    CloudOutput output;
    output.format = format;
    if (options.attributes) output.attributes = parseAttributes(*options.attributes, names.attributes);
    // Without the option the limit stays NaN, which means none; 0 is a real limit.
    if (options.maxError) output.maxError = limitOf(*options.maxError, names.maxError);
    if (options.accuracy) output.accuracy = parseAccuracy(*options.accuracy, names.accuracy);
    if (options.maxTpu) output.maxTpu = limitOf(*options.maxTpu, names.maxTpu);
    // Comes after the accuracy, attributes and tpu limit are read, since it weighs all three.
    if (!output.accuracy && (asksUncertainty(output.attributes) || output.tpuLimited()))
        throw UsageError((output.tpuLimited() ? names.maxTpu : names.attributes + " sigma_h, sigma_v and tpu") +
                         " need the sensors' accuracy: give " + names.giveAccuracy);
    const std::string version = options.lasVersion.value_or("1.4");
    if (version != "1.2" && version != "1.4")
        throw UsageError(names.lasVersion + ": \"" + version + "\" is not one of 1.2, 1.4");
    output.description = CloudDescription{scan, "", "", {}, version == "1.2" ? 2 : 4};
    // Tests the option, not version, so the default "1.4" does not refuse a PLY output.
    if (options.lasVersion && format != PointFormat::Las)
        throw UsageError(names.lasVersion + ": the output is " + std::string(formatName(format)) + ", not LAS");
    if (options.crs) declareCoordinateSystem(output.description, format, *options.crs, names.crs);
    return output;
}

std::unique_ptr<PointWriter> cloudWriter(const CloudOutput& output, ByteSink& out, ErrorLimit& limit,
                                         ErrorLimit& tpuLimit) {
    std::unique_ptr<PointWriter> writer = makePointWriter(output.format, out, output.description);
    writer->setAttributes(output.attributes);
    return limitedWriter(std::move(writer), output, limit, tpuLimit);
}

std::unique_ptr<PointWriter> limitedWriter(std::unique_ptr<PointWriter> writer, const CloudOutput& output,
                                           ErrorLimit& limit, ErrorLimit& tpuLimit) {
    // The lambda holds limit by reference, so limit must outlive the returned writer.
    if (output.limited())
        writer = checkingWriter(std::move(writer), [&limit](int l, const ScanPoint* row, int n) { limit.check(l, row, n); });
    if (output.tpuLimited())
        writer = checkingWriter(std::move(writer),
                                [&tpuLimit](int l, const ScanPoint* row, int n) { tpuLimit.check(l, row, n); });
    return writer;
}

}  // namespace qkcli
