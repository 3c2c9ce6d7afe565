#pragma once

namespace qkworld {

// The value of a pose member that no sample gave: the pose floats of a combined
// element and the pose copy a DynamicWorld keeps for the host.
constexpr double kPoseUnset = -1000.0;

}  // namespace qkworld
