#include "sensors/ScannerTypes.h"

#include "host/qks.h"

namespace scanner_types {

namespace {

const ScannerType kScannerTypes[] = {
    {14, 14, Install::never, PulseCounter::syncCounter},
    {16, 16, Install::always, PulseCounter::syncCounter},
    {114, 116, Install::withKey18, PulseCounter::syncCounterExt},
    {214, 216, Install::withKey18, PulseCounter::syncCounterExt},
};

// The verdict on a scan: taken, refused for its type, or refused for its key 18.
enum class Verdict { taken, type, key18 };

Verdict verdictOf(std::uint32_t typeCode, const long* key18) {
    const ScannerType* entry = find(typeOfCode(typeCode));
    if (entry == nullptr || entry->install == Install::never) return Verdict::type;
    if (entry->install == Install::withKey18 && key18 != nullptr && *key18 != 2) return Verdict::key18;
    return Verdict::taken;
}

// "16, 114-116 and 214-216": the types the library installs into.
std::string installedTypes() {
    std::string text;
    int left = 0;
    for (const ScannerType& entry : kScannerTypes)
        if (entry.install != Install::never) ++left;
    for (const ScannerType& entry : kScannerTypes) {
        if (entry.install == Install::never) continue;
        --left;
        text += std::to_string(entry.first);
        if (entry.last != entry.first) text += "-" + std::to_string(entry.last);
        if (left > 1) text += ", ";
        if (left == 1) text += " and ";
    }
    return text;
}

}  // namespace

const ScannerType* find(std::uint32_t type) {
    for (const ScannerType& entry : kScannerTypes)
        if (type >= entry.first && type <= entry.last) return &entry;
    return nullptr;
}

bool installs(std::uint32_t typeCode, const long* key18) { return verdictOf(typeCode, key18) == Verdict::taken; }

std::string refusal(std::uint32_t typeCode, const long* key18, bool key18Present) {
    const std::string type = std::to_string(typeOfCode(typeCode));
    switch (verdictOf(typeCode, key18)) {
        case Verdict::taken:
            return {};
        case Verdict::type:
            return "scanner type " + type + " is not handled by the library (it handles " + installedTypes() + ")";
        case Verdict::key18:
            return "scanner type " + type + " is handled only with header key 18 = 2 (" +
                   (key18Present ? "it is " + std::to_string(*key18) : std::string("the header lacks it")) + ")";
    }
    return {};
}

bool pulseCounter(std::uint32_t type, const QKLineRecord& record, std::uint32_t& counter) {
    const ScannerType* entry = find(type);
    switch (entry != nullptr ? entry->counter : PulseCounter::none) {
        case PulseCounter::syncCounter:
            counter = record.syncCounter;
            return true;
        case PulseCounter::syncCounterExt:
            counter = record.syncCounterExt;
            return true;
        case PulseCounter::none:
            break;
    }
    return false;
}

}  // namespace scanner_types
