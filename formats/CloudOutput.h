#pragma once
// How a transform writes its points as its options ask: the format, the attributes, the
// sensors' accuracy, the limits of the estimated error and the tpu and what the cloud
// declares, settled before any file is
// touched, and the writer that does it. The command and the Python module both set up
// their writer here, so that the same options give the same bytes.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/PointAttributes.h"
#include "formats/PointWriter.h"

namespace qkcli {

class ByteSink;

// The names the options go by in messages: the command's or Python's keywords.
struct OutputOptionNames {
    std::string attributes, maxError, accuracy, maxTpu, crs, lasVersion;
    std::string giveAccuracy;  // how a refusal tells to give the accuracy
};
extern const OutputOptionNames kCommandOptionNames;  // --attributes, --max-error, ...
extern const OutputOptionNames kKeywordNames;        // attributes, max_error, ...

// What the options ask of a cloud, each absent where not given.
struct OutputOptions {
    std::optional<std::string> attributes;  // "time,error"
    std::optional<double> maxError;         // metres
    std::optional<std::string> accuracy;    // "position=H/V,heading=DEG,..."
    std::optional<double> maxTpu;           // metres
    std::optional<std::string> crs;         // a definition PROJ understands
    std::optional<std::string> lasVersion;  // "1.2" or "1.4"
};

struct CloudOutput {
    PointFormat format = PointFormat::Ply;
    std::vector<PointAttribute> attributes;
    double maxError = std::nan("");  // NaN: no limit
    std::optional<qkworld::AccuracyStatement> accuracy;
    double maxTpu = std::nan("");  // NaN: no limit
    CloudDescription description;

    bool limited() const { return !std::isnan(maxError); }
    bool tpuLimited() const { return !std::isnan(maxTpu); }
    // Each point carries its estimated error: written, or checked against the limit.
    bool errors() const;
};

// The cloud of format from scan (named in messages) the options ask for. Throws
// UsageError "OPTION: why" for attributes it does not know or gives twice, a limit that
// is no finite number of metres 0 or more, an accuracy it cannot read, uncertainties
// asked for without one, a LAS version other than 1.2 and 1.4 or one given for another
// format, and a coordinate system format cannot declare.
CloudOutput cloudOutput(PointFormat format, const std::string& scan, const OutputOptions& options,
                        const OutputOptionNames& names);

// The writer of output's format into out with its attributes; with the limits of the
// error and the tpu, limit and tpuLimit look at every line first.
std::unique_ptr<PointWriter> cloudWriter(const CloudOutput& output, ByteSink& out, ErrorLimit& limit,
                                         ErrorLimit& tpuLimit);
// writer with output's limits of the error and the tpu checked on every line first.
std::unique_ptr<PointWriter> limitedWriter(std::unique_ptr<PointWriter> writer, const CloudOutput& output,
                                           ErrorLimit& limit, ErrorLimit& tpuLimit);

}  // namespace qkcli
