/*
 * Looks up the values of one scan line or one point in a ScanStore, on behalf of a QKLineAccess
 * that names the line. The pixel is not part of the access: Point asks the access's owner for it.
 * Models hold a plain pointer to the store and do not own it, so the store has to outlive them. A
 * line that is not in the scan yields a default rather than an error. Header values are found
 * separately, by binary search in sorted key lists.
 */
#include <algorithm>
#include <cstring>

#include "standin/ScanStore.h"

const char* const QKBase::cname = "QKBase";

QKBase::QKBase() = default;
QKBase::~QKBase() = default;
const char* QKBase::className() const { return cname; }
bool QKBase::isKindOf(const char* name) const { return name != nullptr && std::strcmp(name, cname) == 0; }

namespace {

// The index of the access's line, or -1 when it stands on no line of this scan.
int lineOf(const qks::ScanStore* store, const QKLineAccess* access) {
    // Checked on each call because an access keeps line -1 while its reader stands off the scan.
    if (store == nullptr || access == nullptr || !store->hasLine(access->line)) return -1;
    return access->line;
}

}  // namespace

QKLineAccess::QKLineAccess() = default;
QKLineAccess::~QKLineAccess() = default;

int QKLineAccess::LineValue() const {
    const qks::ScanStore* store = owner != nullptr ? owner->scanStore() : nullptr;
    const int l = lineOf(store, this);
    return l != -1 ? store->lineValue[static_cast<std::size_t>(l)] : 0;
}

QKModel::QKModel(const qks::ScanStore* store) : store_(store) {}
QKModel::~QKModel() = default;

const char* QKModel::Name() const { return store_ != nullptr ? store_->head.modelName.c_str() : ""; }

// Leaves x, y, z as they are when the access stands on no line.
void QKModel::Point(const QKLineAccess* access, double& x, double& y, double& z) const {
    const qks::ScanStore* store = store_;
    if (store == nullptr || access == nullptr || access->owner == nullptr) return;
    // A negative line or pixel compares as a large unsigned one.
    const auto line = static_cast<std::size_t>(static_cast<std::int64_t>(access->line));
    const auto pixel = static_cast<unsigned>(access->owner->CurrentPixel());
    if (line >= store->lineCount || pixel >= store->head.pixelsPerLine) return;
    const std::uint8_t* p = store->points.get() + (line * store->head.pixelsPerLine + pixel) * qks::kPointBytes;
    // Copied bytewise, since a record in the byte array need not be aligned for a double.
    std::memcpy(&x, p, 8);
    std::memcpy(&y, p + 8, 8);
    std::memcpy(&z, p + 16, 8);
}

double QKModel::Way(const QKLineAccess* access) const {
    const int l = lineOf(store_, access);
    return l != -1 ? store_->way[static_cast<std::size_t>(l)] : 0.0;
}

QKModel4721ProfilerEnc::QKModel4721ProfilerEnc(const qks::ScanStore* store) : QKModel(store) {}
QKModel4721ProfilerEnc::~QKModel4721ProfilerEnc() = default;

double QKModel4721ProfilerEnc::GetEnc2(const QKLineAccess* access) const {
    const int l = lineOf(store_, access);
    return l != -1 ? store_->enc2[static_cast<std::size_t>(l)] : 0.0;
}

double QKModel4721ProfilerEnc::GetEnc3(const QKLineAccess* access) const {
    const int l = lineOf(store_, access);
    return l != -1 ? store_->enc3[static_cast<std::size_t>(l)] : 0.0;
}

QKSHeader::QKSHeader() = default;
QKSHeader::~QKSHeader() = default;

namespace {

template <class Value>
const std::pair<std::int32_t, Value>* findKey(const std::vector<std::pair<std::int32_t, Value>>& keys, int key) {
    // The search needs keys in ascending order, which the QKSLinebyline constructor sees to by
    // sorting both lists.
    auto it = std::lower_bound(keys.begin(), keys.end(), key,
                               [](const std::pair<std::int32_t, Value>& e, int k) { return e.first < k; });
    // lower_bound stops at the first key not below the wanted one: among 3 and 7, a search for 5
    // stops at 7, so equality must still be tested.
    return it != keys.end() && it->first == key ? &*it : nullptr;
}

}  // namespace

long QKSHeader::GetLong(int key, long def) const {
    const auto* e = findKey(longKeys, key);
    return e != nullptr ? e->second : def;
}

double QKSHeader::GetDouble(int key, double def) const {
    const auto* e = findKey(doubleKeys, key);
    return e != nullptr ? e->second : def;
}
