#pragma once
// The coordinate system a cloud declares (--crs): a definition PROJ understands, such
// as "EPSG:32632" or a PROJ string, and its OGC WKT.

#include <string>

namespace qkcli {

// The EPSG codes PROJ identifies a coordinate system by, as GeoTIFF keys name it.
struct EpsgCodes {
    int horizontal = 0;       // a projected or geocentric system's; 0: none
    bool geocentric = false;  // horizontal names a geocentric system
    int vertical = 0;         // a compound system's vertical part; 0: none
};

struct CoordinateSystem {
    std::string definition;  // as given
    std::string wkt;         // OGC WKT 1 on one line, the form LAS 1.4 records
    EpsgCodes epsg;
    std::string noEpsg;      // why the system has no EPSG codes; empty when it has them
};

// The coordinate system of definition (AUTHORITY:CODE, a PROJ string, WKT, PROJJSON or
// a coordinate system's exact name); throws UsageError "--crs DEF: why" (option names
// what set it) when PROJ does not know it, it is no coordinate system (an operation, say)
// or its axes are not in metres, as the points are (geographic degrees, feet).
CoordinateSystem coordinateSystem(const std::string& definition, const std::string& option = "--crs");

}  // namespace qkcli
