// The options simulate and demo share, and their progress bar.
#include "cli/SimulateCommand.h"

#include <charconv>
#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/CliSupport.h"

namespace qkcli {

namespace {

CLI::Range range(const char* key) {
    const qksim::RealSetting& s = qksim::realSetting(key);
    return CLI::Range(s.low, s.high);
}

CLI::IsMember words(const char* key) { return CLI::IsMember(qksim::wordSetting(key).words); }

}  // namespace

void addSimulationOptions(CLI::App* cmd, SimulateOptions& o, bool demo) {
    qksim::SimOptions& s = o.sim;
    cmd->add_option("--speed", s.speed, "Vehicle speed, m/s")->capture_default_str()->check(range("speed"));
    cmd->add_option("--curvature", s.curvature, "Curvature of the arc, or of each half of the S, 1/m")
        ->capture_default_str()
        ->check(range("curvature"));
    cmd->add_option("--path", o.path, "Path shape: s (left, then right) or arc")
        ->capture_default_str()
        ->check(words("path"));
    cmd->add_option("--line-rate", s.lineRate, "Scan lines per second")
        ->capture_default_str()
        ->check(range("line-rate"));
    cmd->add_option("--points", s.points, "Points per line")->capture_default_str()->check(CLI::Range(qksim::kMinLinePoints, qksim::kMaxLinePoints));
    cmd->add_option("--sensor-rate", s.sensorRate, "Position and angle samples per second")
        ->capture_default_str()
        ->check(range("sensor-rate"));
    cmd->add_option("--units", o.units, "Length unit of the position samples: m, mm or cm")
        ->capture_default_str()
        ->check(words("units"));
    cmd->add_option("--angle-units", o.angleUnits, "Unit of the angle samples: deg or rad")
        ->capture_default_str()
        ->check(words("angle-units"));
    cmd->add_option("--noise", s.noise, "Standard deviation of the measured range, m (limited to 3 sigma)")
        ->capture_default_str()
        ->check(range("noise"));
    cmd->add_option("--duration", s.duration, "Length of the drive, s")
        ->capture_default_str()
        ->check(range("duration"));
    cmd->add_option("--position-sigma", o.positionSigma,
                    "Sigma of the position samples' errors, m: H, or H/V horizontal (each axis) and vertical; "
                    "seeded, drifting over seconds, written beside the truth in truth_samples.csv")
        ->type_name("H[/V]")
        ->check(CLI::Validator([](std::string& text) {
            qksim::SimOptions unused;
            return qksim::readPositionSigma(text, unused);
        }, ""))
        ->each([&o](const std::string& text) { qksim::readPositionSigma(text, o.sim); });
    cmd->add_option("--heading-sigma", s.headingSigma, "Sigma of the angle samples' heading errors, degrees (as the position's)")
        ->capture_default_str()
        ->check(range("heading-sigma"));
    cmd->add_option("--latency", s.latency,
                    "Sigma of the offset between the sensors' clock and the scan's, s: one seeded offset for the "
                    "drive, in truth_samples.csv")
        ->capture_default_str()
        ->check(range("latency"));
    // CLI11 would take -1 as 2^64 - 1 and a seed too large for 64 bits as that value too.
    cmd->add_option("--seed", s.seed, "Seed of the range noise and the sensors' errors, 0 to 18446744073709551615")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                std::uint64_t value = 0;
                const char* end = text.data() + text.size();
                const auto read = std::from_chars(text.data(), end, value);
                if (read.ec == std::errc::result_out_of_range) return text + " does not fit 64 bits";
                if (read.ec != std::errc() || read.ptr != end) return "not a decimal whole number of 0 or more: " + text;
                return {};
            },
            "UINT64"));
    if (demo) {
        cmd->add_flag("--force", o.force, "Write into DIR even when it holds files of the demo's names that no demo wrote");
        cmd->add_flag("-q,--quiet", o.quiet, "No progress bar (the report is the demo's result and is always printed)");
    } else {
        cmd->add_flag("--force", o.force, kForceHelp);
        cmd->add_flag("-q,--quiet", o.quiet, "No progress bar and no summary");
        cmd->add_option("--model", o.model,
                        "profiler, or encoder: the model \"Ostrel 4721 Profilermode enc\" with encoder values and a "
                        "file entry, for qkworld enc")
            ->capture_default_str()
            ->check(words("model"));
        cmd->add_option("--fault", o.fault,
                        "Spoil the sensor configuration on purpose: cut (it breaks off a quarter into the samples), "
                        "clock (the sensor clock an hour ahead) or gap (no samples from 40% to 55% of the drive)")
            ->check(words("fault"));
    }
}

std::function<void(double)> simulationProgress(Progress& bar) {
    return [&bar](double f) {
        bar.update(static_cast<std::uint64_t>(f * 1000.0));
        if (f >= 1.0) bar.finish();
    };
}

}  // namespace qkcli
