#include "tools/CoordinateSystem.h"

#include <proj.h>

#include <cctype>
#include <memory>

#include "tools/CliSupport.h"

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

}  // namespace

CoordinateSystem coordinateSystem(const std::string& definition) {
    const std::string what = "--crs " + definition + ": ";
    if (definition.empty()) throw UsageError("--crs needs a definition, such as EPSG:32632");
    std::unique_ptr<PJ_CONTEXT, ContextCloser> ctx(proj_context_create());
    if (!ctx) throw CliError(what + "PROJ cannot be started");
    proj_log_level(ctx.get(), PJ_LOG_NONE);  // its reasons go into the message instead
    std::unique_ptr<PJ, ObjectCloser> crs(proj_create(ctx.get(), definition.c_str()));
    if (!crs) {
        const char* why = proj_context_errno_string(ctx.get(), proj_context_errno(ctx.get()));
        const std::string reason = why != nullptr ? why : "";
        throw UsageError(what + "PROJ does not know it" +
                         (reason.empty() || reason.rfind("Unknown error", 0) == 0 ? "" : " (" + reason + ")"));
    }
    // A PROJ string names an operation unless it says +type=crs, as people leave out.
    if (!proj_is_crs(crs.get()) && definition[0] == '+' && definition.find("pipeline") == std::string::npos) {
        std::unique_ptr<PJ, ObjectCloser> typed(proj_create(ctx.get(), (definition + " +type=crs").c_str()));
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
    if (wkt == nullptr) throw UsageError(what + "this coordinate system has no form in WKT 1, which LAS records");
    return {definition, wkt};
}

}  // namespace qkcli
