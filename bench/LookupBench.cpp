// The sample lookup (findSample, and updateIndex with its ordered fast path) on query streams that advance as the points of a scan do and on
// random ones, against std::lower_bound with a neighbour check on a plain array.

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "BenchSupport.h"
#include "sensors/SensorDataBase.h"
#include "sensors/SensorExternBase.h"

namespace bench {
namespace {

// A sample that only holds its sync value: the lookup reads nothing else.
class SyncOnlySample : public SensorDataBase {
public:
    explicit SyncOnlySample(double v) { syncValue = v; }
    int type() override { return 0; }
    bool apply(double&, double&, double&) override { return true; }
    bool applyRGB(QKrgb&) override { return true; }
    bool reserved() override { return true; }
    bool read(const TiXmlElement*, int, int, int) override { return false; }
};

// Queries per sample interval in the advancing stream: a 100 000-element container
// under a 10-million-point scan sees about 100 points per element.
constexpr double kQueriesPerSample = 100.0;
constexpr std::size_t kQueries = 1 << 20;

struct LookupCase {
    SensorExternBase container;
    std::vector<double> sync;  // the same values in a plain array
    std::vector<double> advancing;
    std::vector<double> random;

    explicit LookupCase(int n) {
        container.allocate(n);
        sync.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            sync[static_cast<std::size_t>(i)] = i * kSamplePeriod;
            container.samples[container.count++] = new SyncOnlySample(i * kSamplePeriod);
        }
        const double range = (n - 1) * kSamplePeriod;
        const double step = kSamplePeriod / kQueriesPerSample;
        std::mt19937_64 rng(42);
        std::uniform_real_distribution<double> any(0.0, range);
        advancing.resize(kQueries);
        random.resize(kQueries);
        for (std::size_t k = 0; k < kQueries; ++k) {
            advancing[k] = range > 0 ? std::fmod(static_cast<double>(k) * step, range) : 0.0;
            random[k] = any(rng);
        }
    }
    const std::vector<double>& stream(bool isRandom) const { return isRandom ? random : advancing; }
};

LookupCase& lookupCase(int n) {
    static std::map<int, std::unique_ptr<LookupCase>> cases;
    auto& c = cases[n];
    if (!c) c = std::make_unique<LookupCase>(n);
    return *c;
}

// Nearest sample by binary search; of two equally near samples the later one.
inline int nearestByLowerBound(const std::vector<double>& sync, double v) {
    const auto it = std::lower_bound(sync.begin(), sync.end(), v);
    if (it == sync.begin()) return 0;
    if (it == sync.end()) return static_cast<int>(sync.size()) - 1;
    const int i = static_cast<int>(it - sync.begin());
    return v - sync[static_cast<std::size_t>(i - 1)] < sync[static_cast<std::size_t>(i)] - v ? i - 1 : i;
}

enum class Method { FindSample, UpdateIndex, LowerBound };

int lookUp(LookupCase& c, Method m, double v) {
    switch (m) {
        case Method::FindSample:
            return c.container.findSample(v, c.container.count - 1, 0);
        case Method::UpdateIndex:
            c.container.updateIndex(v);
            return c.container.index;
        case Method::LowerBound:
            return nearestByLowerBound(c.sync, v);
    }
    return -1;
}

void lookupBench(benchmark::State& state, Method method, bool isRandom, int n) {
    LookupCase& c = lookupCase(n);
    const std::vector<double>& queries = c.stream(isRandom);

    // Every answer is checked against the binary search once, outside the timing.
    c.container.lastSyncValue = -1.0;
    c.container.index = -1;
    std::int64_t mismatches = 0;
    for (double v : queries) mismatches += lookUp(c, method, v) != nearestByLowerBound(c.sync, v);

    for (auto _ : state) {
        for (double v : queries) {
            int i = lookUp(c, method, v);
            benchmark::DoNotOptimize(i);
        }
    }
    setItems(state, static_cast<double>(queries.size()));
    state.counters["mismatch"] = static_cast<double>(mismatches);
    if (mismatches != 0) state.SetLabel("answers differ from the nearest sample");
}

const char* methodName(Method m) {
    switch (m) {
        case Method::FindSample: return "findSample";
        case Method::UpdateIndex: return "updateIndex";
        case Method::LowerBound: return "lower_bound";
    }
    return "";
}

}  // namespace

void registerLookupBenchmarks() {
    for (int n : options().lookupSizes) {
        for (bool isRandom : {false, true}) {
            const std::string stream = isRandom ? "random" : "advancing";
            auto name = [&](Method m) { return std::string("lookup/") + methodName(m) + "/" + stream + "/" + std::to_string(n); };
            for (Method m : {Method::LowerBound, Method::FindSample, Method::UpdateIndex})
                benchmark::RegisterBenchmark(name(m).c_str(), [=](benchmark::State& st) { lookupBench(st, m, isRandom, n); });
            const std::string label = "lookup " + stream + ", " + std::to_string(n) + " samples: ";
            addComparison({label + "findSample vs lower_bound", name(Method::FindSample), name(Method::LowerBound),
                           "ns/query", true, 0.0, ""});
            addComparison({label + "updateIndex (fast path) vs lower_bound", name(Method::UpdateIndex), name(Method::LowerBound),
                           "ns/query", true, 0.0, ""});
        }
    }
}

}  // namespace bench
