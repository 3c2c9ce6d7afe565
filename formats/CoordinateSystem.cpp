#include "formats/CoordinateSystem.h"

#include <proj.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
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

}  // namespace

CoordinateSystem coordinateSystem(const std::string& definition) {
    const std::string what = "--crs " + definition + ": ";
    if (definition.empty()) throw UsageError("--crs needs a definition, such as EPSG:32632");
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
    // One line; a height above the ellipsoid as WKT 1 expresses it (a vertical system).
    const char* const options[] = {"MULTILINE=NO", "ALLOW_ELLIPSOIDAL_HEIGHT_AS_VERTICAL_CRS=YES", nullptr};
    const char* wkt = proj_as_wkt(ctx.get(), crs.get(), PJ_WKT1_GDAL, options);
    refuseFiles();
    if (wkt == nullptr) throw UsageError(what + "this coordinate system has no form in WKT 1, which LAS records");
    return {definition, wkt};
}

}  // namespace qkcli
