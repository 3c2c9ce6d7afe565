#include <cmath>
#include <cstring>

#include "host/qks.h"

QKTRMatrix::QKTRMatrix() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

QKTRMatrix::~QKTRMatrix() = default;

// The transpose of the right-handed rotation R = cI + s[u]x + (1-c)uu^T. An axis without
// a direction (zero, infinite or NaN length) gives the identity. The diagonal is written
// c(1 - u²) + u², so that an axis along x, y or z gives exactly c and 1 there: about z the
// matrix is bit for bit the one an angle sample builds from cos and sin.
void QKTRMatrix::SetRotate(double ax, double ay, double az, double angle) {
    const double length = std::sqrt(ax * ax + ay * ay + az * az);
    double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (length > 0.0 && std::isfinite(length)) {
        const double x = ax / length, y = ay / length, z = az / length;
        const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
        r[0] = c * (1.0 - x * x) + x * x;
        r[1] = t * x * y + s * z;
        r[2] = t * x * z - s * y;
        r[3] = t * x * y - s * z;
        r[4] = c * (1.0 - y * y) + y * y;
        r[5] = t * y * z + s * x;
        r[6] = t * x * z + s * y;
        r[7] = t * y * z - s * x;
        r[8] = c * (1.0 - z * z) + z * z;
    }
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) m[row * 4 + col] = r[row * 3 + col];
}

void QKTRMatrix::CalcTR() {
    m[3] = transX;
    m[7] = transY;
    m[11] = transZ;
}

void QKTRMatrix::GetTRMatrix4x4(double out[16]) const { std::memcpy(out, m, sizeof m); }

void QKTRMatrix::SetTRMatrix4x4(const double in[16]) {
    std::memcpy(m, in, sizeof m);
    transX = m[3];
    transY = m[7];
    transZ = m[11];
}
