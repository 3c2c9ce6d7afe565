/*
 * Reduces a covariance to its trace and the trace of its square, from which radius95 fits a
 * chi-square whose 95% point chiSquare95 interpolates.
 */
#include "report/Uncertainty.h"

namespace qkworld {

namespace {

// The 95% points of the chi-square distribution at 1, 1.25, ... 3 degrees of freedom.
constexpr double kChiSquare95[] = {3.841459, 4.432244, 4.980195, 5.497446, 5.991465,
                                   6.467192, 6.928076, 7.376626, 7.814728};
constexpr int kSteps = sizeof kChiSquare95 / sizeof kChiSquare95[0] - 1;

double chiSquare95(double dof) {
    const double at = (dof - 1.0) * 4.0;
    // Negated so that NaN lands here too and never reaches the integer cast.
    if (!(at > 0.0)) return kChiSquare95[0];
    if (at >= kSteps) return kChiSquare95[kSteps];
    // For dof 2.1, at is 4.4: 0.4 of the way from 5.991465 to 6.467192, about 6.1818.
    const int i = static_cast<int>(at);
    const double f = at - i;
    return kChiSquare95[i] + f * (kChiSquare95[i + 1] - kChiSquare95[i]);
}

}  // namespace

double radius95(const Covariance& c) {
    const double trace = c.xx + c.yy + c.zz;
    const double trace2 = c.xx * c.xx + c.yy * c.yy + c.zz * c.zz + 2.0 * (c.xy * c.xy + c.xz * c.xz + c.yz * c.yz);
    // Zero covariance gives radius 0 instead of 0/0; a negative or NaN trace gives NaN.
    if (!(trace > 0.0)) return trace == 0.0 ? 0.0 : std::nan("");
    const double scale = trace2 / trace;
    return std::sqrt(scale * chiSquare95(trace * trace / trace2));
}

}  // namespace qkworld
