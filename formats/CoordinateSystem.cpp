#include "formats/CoordinateSystem.h"

#include <proj.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/Errors.h"

namespace qkcli {

namespace {

struct ContextCloser {
    void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct ObjectCloser {
    void operator()(PJ* p) const { proj_destroy(p); }
};

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// PROJ's file access for one definition. PROJ reads its own files (proj.ini, proj.db) as it
// starts; once the gate is shut, the definition may make it read none but those, and write
// none: an +init= file or a grid it names is outside input's to choose.
struct FileGate {
    bool shut = false;
    std::vector<std::string> own;  // what PROJ opened before the definition
    std::string refused;           // the first file refused after
};

FileGate& gateOf(void* data) { return *static_cast<FileGate*>(data); }
std::FILE* fileOf(PROJ_FILE_HANDLE* h) { return reinterpret_cast<std::FILE*>(h); }

PROJ_FILE_HANDLE* gateOpen(PJ_CONTEXT*, const char* name, PROJ_OPEN_ACCESS access, void* data) {
    FileGate& gate = gateOf(data);
    const bool own = std::find(gate.own.begin(), gate.own.end(), name) != gate.own.end();
    if (access != PROJ_OPEN_ACCESS_READ_ONLY || (gate.shut && !own)) {
        if (gate.shut && gate.refused.empty()) gate.refused = name;
        return nullptr;
    }
    std::FILE* f = std::fopen(name, "rbe");
    if (f != nullptr && !gate.shut && !own) gate.own.emplace_back(name);
    return reinterpret_cast<PROJ_FILE_HANDLE*>(f);
}
std::size_t gateRead(PJ_CONTEXT*, PROJ_FILE_HANDLE* h, void* buffer, std::size_t size, void*) {
    return std::fread(buffer, 1, size, fileOf(h));
}
std::size_t gateWrite(PJ_CONTEXT*, PROJ_FILE_HANDLE*, const void*, std::size_t, void*) { return 0; }
int gateSeek(PJ_CONTEXT*, PROJ_FILE_HANDLE* h, long long offset, int whence, void*) {
    return ::fseeko(fileOf(h), static_cast<off_t>(offset), whence) == 0;
}
unsigned long long gateTell(PJ_CONTEXT*, PROJ_FILE_HANDLE* h, void*) {
    const off_t at = ::ftello(fileOf(h));
    return at < 0 ? 0 : static_cast<unsigned long long>(at);
}
void gateClose(PJ_CONTEXT*, PROJ_FILE_HANDLE* h, void*) { std::fclose(fileOf(h)); }
int gateExists(PJ_CONTEXT*, const char* name, void* data) {
    struct stat st {};
    return !gateOf(data).shut && ::stat(name, &st) == 0;
}
int gateRefuse(PJ_CONTEXT*, const char*, void*) { return 0; }
int gateRefuseRename(PJ_CONTEXT*, const char*, const char*, void*) { return 0; }

const PROJ_FILE_API kGatedFiles = {1,         gateOpen,    gateRead,   gateWrite,  gateSeek,        gateTell,
                                   gateClose, gateExists, gateRefuse, gateRefuse, gateRefuseRename};

using Object = std::unique_ptr<PJ, ObjectCloser>;

// The systems a point's coordinates are given in: a compound system's parts, a bound
// system's source (a PROJ string with +towgs84 makes one), else the system itself.
std::vector<Object> partsOf(PJ_CONTEXT* ctx, const PJ* crs) {
    std::vector<Object> parts;
    const PJ_TYPE type = proj_get_type(crs);
    if (type == PJ_TYPE_BOUND_CRS) {
        Object source(proj_get_source_crs(ctx, crs));
        if (source) return partsOf(ctx, source.get());
    } else if (type == PJ_TYPE_COMPOUND_CRS) {
        for (int i = 0;; ++i) {
            Object part(proj_crs_get_sub_crs(ctx, crs, i));
            if (!part) break;
            for (Object& p : partsOf(ctx, part.get())) parts.push_back(std::move(p));
        }
        if (!parts.empty()) return parts;
    }
    parts.emplace_back(proj_clone(ctx, crs));
    return parts;
}

bool geographic(const PJ* crs) {
    const PJ_TYPE type = proj_get_type(crs);
    return type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS || type == PJ_TYPE_GEOGRAPHIC_CRS;
}

// The unit of the first axis of parts that is not in metres; empty when every one is.
std::string unitNotMetres(PJ_CONTEXT* ctx, const std::vector<Object>& parts) {
    for (const Object& part : parts) {
        Object cs(proj_crs_get_coordinate_system(ctx, part.get()));
        if (!cs) continue;
        const int axes = proj_cs_get_axis_count(ctx, cs.get());
        for (int i = 0; i < axes; ++i) {
            double factor = 0.0;
            const char* unit = nullptr;
            if (!proj_cs_get_axis_info(ctx, cs.get(), i, nullptr, nullptr, nullptr, &factor, &unit, nullptr, nullptr))
                continue;
            // A geographic axis in radians has the factor of a metre too.
            if (factor != 1.0 || geographic(part.get())) return unit != nullptr ? unit : "an unknown unit";
        }
    }
    return std::string();
}

// The EPSG code of one system: its own identifier, or the one EPSG system PROJ finds
// equivalent to it (70%: the same datum and axes, another name, as a PROJ string has);
// 0 for none, or for several equally good.
int epsgOf(PJ_CONTEXT* ctx, const PJ* crs) {
    const char* auth = proj_get_id_auth_name(crs, 0);
    const char* code = proj_get_id_code(crs, 0);
    if (auth != nullptr && code != nullptr && std::string(auth) == "EPSG") return std::atoi(code);
    int* confidence = nullptr;
    PJ_OBJ_LIST* found = proj_identify(ctx, crs, "EPSG", nullptr, &confidence);
    int best = 0, bestConfidence = 0;
    bool tie = false;
    for (int i = 0; found != nullptr && i < proj_list_get_count(found); ++i) {
        if (confidence[i] < 70 || confidence[i] < bestConfidence) continue;
        Object candidate(proj_list_get(ctx, found, i));
        const char* id = candidate ? proj_get_id_code(candidate.get(), 0) : nullptr;
        if (id == nullptr) continue;
        tie = confidence[i] == bestConfidence;
        bestConfidence = confidence[i];
        best = std::atoi(id);
    }
    proj_int_list_destroy(confidence);
    proj_list_destroy(found);
    return tie ? 0 : best;
}

// The EPSG codes of parts (a horizontal system, and a vertical one after it); why there
// are none in noEpsg.
EpsgCodes epsgCodesOf(PJ_CONTEXT* ctx, const std::vector<Object>& parts, std::string& noEpsg) {
    EpsgCodes codes;
    const PJ_TYPE first = proj_get_type(parts[0].get());
    if (first != PJ_TYPE_PROJECTED_CRS && first != PJ_TYPE_GEOCENTRIC_CRS) {
        noEpsg = "it is neither projected nor geocentric";
        return codes;
    }
    if (parts.size() > 2 || (parts.size() == 2 && proj_get_type(parts[1].get()) != PJ_TYPE_VERTICAL_CRS)) {
        noEpsg = "its parts are not one horizontal and one vertical system";
        return codes;
    }
    codes.geocentric = first == PJ_TYPE_GEOCENTRIC_CRS;
    codes.horizontal = epsgOf(ctx, parts[0].get());
    if (parts.size() == 2) codes.vertical = epsgOf(ctx, parts[1].get());
    if (codes.horizontal == 0 || (parts.size() == 2 && codes.vertical == 0))
        noEpsg = std::string("PROJ identifies no EPSG code for its ") + (codes.horizontal == 0 ? "horizontal" : "vertical") +
                 " system";
    // A GeoTIFF key holds 16 bits.
    else if (codes.horizontal > 65535 || codes.vertical > 65535)
        noEpsg = "its EPSG code is beyond the 16 bits of a GeoTIFF key";
    if (!noEpsg.empty()) codes = EpsgCodes();
    return codes;
}

}  // namespace

CoordinateSystem coordinateSystem(const std::string& definition, const std::string& option) {
    const std::string what = option + " " + definition + ": ";
    if (definition.empty()) throw UsageError(option + " needs a definition, such as EPSG:32632");
    std::unique_ptr<PJ_CONTEXT, ContextCloser> ctx(proj_context_create());
    if (!ctx) throw Failure(what + "PROJ cannot be started");
    proj_log_level(ctx.get(), PJ_LOG_NONE);  // its reasons go into the message instead
    // No network whatever PROJ_NETWORK says, and PROJ's own files only, opened here first.
    FileGate gate;
    proj_context_set_enable_network(ctx.get(), 0);
    proj_context_set_fileapi(ctx.get(), &kGatedFiles, &gate);
    proj_destroy(proj_create(ctx.get(), "EPSG:4326"));
    gate.shut = true;
    const auto refuseFiles = [&] {
        if (!gate.refused.empty())
            throw UsageError(what + "PROJ would open the file " + gate.refused +
                             " for it; a definition that names files (+init=, grids) is not read: give the "
                             "coordinate system itself (EPSG:CODE, a PROJ string, WKT)");
    };
    std::unique_ptr<PJ, ObjectCloser> crs(proj_create(ctx.get(), definition.c_str()));
    refuseFiles();
    if (!crs) {
        const char* why = proj_context_errno_string(ctx.get(), proj_context_errno(ctx.get()));
        const std::string reason = why != nullptr ? why : "";
        throw UsageError(what + "PROJ does not know it" +
                         (reason.empty() || reason.rfind("Unknown error", 0) == 0 ? "" : " (" + reason + ")"));
    }
    // A PROJ string names an operation unless it says +type=crs, as people leave out.
    if (!proj_is_crs(crs.get()) && definition[0] == '+' && definition.find("pipeline") == std::string::npos) {
        std::unique_ptr<PJ, ObjectCloser> typed(proj_create(ctx.get(), (definition + " +type=crs").c_str()));
        refuseFiles();
        if (typed && proj_is_crs(typed.get())) crs = std::move(typed);
    }
    // A bare name is looked up loosely ("nope" finds "Sinope 2000"): only its own name counts.
    const bool bareName = definition.find_first_of(":+[{") == std::string::npos;
    const char* name = proj_get_name(crs.get());
    if (bareName && (name == nullptr || !sameNameIgnoringCase(name, definition)))
        throw UsageError(what + "PROJ does not know it" +
                         (name != nullptr ? std::string(" (the nearest name is \"") + name + "\")" : ""));
    if (!proj_is_crs(crs.get()))
        throw UsageError(what + "not a coordinate system (PROJ reads it as an operation or another object)");
    const std::vector<Object> parts = partsOf(ctx.get(), crs.get());
    const std::string unit = unitNotMetres(ctx.get(), parts);
    refuseFiles();
    if (!unit.empty())
        throw UsageError(what + "its axes are in " + unit +
                         ", and the points are in metres: name a system in metres (projected, such as EPSG:32632, or "
                         "geocentric, EPSG:4978)");
    CoordinateSystem result{definition, "", {}, ""};
    result.epsg = epsgCodesOf(ctx.get(), parts, result.noEpsg);
    refuseFiles();
    // One line; a height above the ellipsoid as WKT 1 expresses it (a vertical system).
    const char* const options[] = {"MULTILINE=NO", "ALLOW_ELLIPSOIDAL_HEIGHT_AS_VERTICAL_CRS=YES", nullptr};
    const char* wkt = proj_as_wkt(ctx.get(), crs.get(), PJ_WKT1_GDAL, options);
    refuseFiles();
    if (wkt == nullptr) throw UsageError(what + "this coordinate system has no form in WKT 1, which LAS records");
    result.wkt = wkt;
    return result;
}

}  // namespace qkcli
