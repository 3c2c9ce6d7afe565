#pragma once

#include "common/qkworld_api.h"

namespace qkworld {
namespace gps {

enum bezugssystem_t : int { WGS84 = 0, GRS80 = 1 };

// Latitude, longitude and central meridian in degrees to easting (with the false
// easting that carries the zone) and northing in metres. False for an unknown system.
QKWORLD_API bool geo2utm(double latitude, double longitude, double centralMeridian, double& easting,
                         double& northing, bezugssystem_t system);
// Ellipsoidal height minus height anomaly: the normal height.
QKWORLD_API double high2HighNormal(double height, double anomaly);

}  // namespace gps
}  // namespace qkworld
