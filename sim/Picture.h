#pragma once
// A picture of clouds from above, side by side, with the path and the highlighted points.

#include <string>
#include <vector>

#include "sim/Cloud.h"

namespace qksim {

struct PicturePanel {
    std::string title;
    std::string subtitle;
    const Cloud* cloud = nullptr;
    std::vector<std::pair<double, double>> path;  // x, y of the path in this panel's frame
    std::vector<std::string> notes;               // lines under the panel
    // Given: the points coloured by their tpu (one per point of cloud), from green at
    // tpuLow and below through yellow to red at tpuFull and above; grey where unknown.
    const std::vector<float>* tpu = nullptr;
    double tpuLow = 0.0, tpuFull = 0.0;
};

struct PictureInput {
    std::vector<PicturePanel> panels;  // left to right, all at one scale
    std::vector<unsigned char> ground;       // per point: 1 when its beam hit the floor
    std::vector<unsigned char> highlighted;  // per point: 1 when the library highlighted it
    std::string legend;
};

// Writes a PNG; throws qkcli::Failure when it cannot.
void drawPicture(const PictureInput& input, const std::string& path);

}  // namespace qksim
