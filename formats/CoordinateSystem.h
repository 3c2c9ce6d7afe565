#pragma once
// The coordinate system a cloud declares (--crs): a definition PROJ understands, such
// as "EPSG:32632" or a PROJ string, and its OGC WKT.

#include <string>

namespace qkcli {

struct CoordinateSystem {
    std::string definition;  // as given
    std::string wkt;         // OGC WKT 1 on one line, the form LAS 1.4 records
};

// The coordinate system of definition (AUTHORITY:CODE, a PROJ string, WKT, PROJJSON or
// a coordinate system's exact name); throws UsageError "--crs DEF: why" when PROJ does
// not know it or it is no coordinate system (an operation, say).
CoordinateSystem coordinateSystem(const std::string& definition);

}  // namespace qkcli
