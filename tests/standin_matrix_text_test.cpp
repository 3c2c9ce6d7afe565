// The stand-in's matrix convention, UTF-8 conversion and file names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "host/qks.h"
#include "host/qktools.h"

namespace {

// The elements of m run row by row, so element row * 4 + col is checked and the translation sits
// at 3, 7 and 11. A tolerance of 0 demands equal values, though -0 still passes as 0.
void expectMatrix(const QKTRMatrix& t, const double (&expected)[16], double tolerance = 1e-15) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(t.m[i], expected[i], tolerance) << "element " << i;
}

TEST(StandinMatrix, NewMatrixIsTheIdentity) {
    QKTRMatrix t;
    expectMatrix(t, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0);
    EXPECT_EQ(t.transX, 0.0);
    EXPECT_EQ(t.transY, 0.0);
    EXPECT_EQ(t.transZ, 0.0);
    double x = 1.5, y = -2, z = 3;
    t.World(x, y, z);
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(y, -2);
    EXPECT_EQ(z, 3);
}

// The translation and the last row are filled before SetRotate, so the expected matrix shows that
// it rewrites the 3x3 part and keeps everything else.
TEST(StandinMatrix, RotateAboutZIsTheTransposeOfTheRightHandedRotation) {
    const double r = 0.3;
    QKTRMatrix t;
    t.m[3] = 10;
    t.m[7] = 20;
    t.m[11] = 30;
    t.m[12] = 0.5;  // the last row is not part of the 3x3
    t.SetRotate(0, 0, 1, r);
    const double c = std::cos(r), s = std::sin(r);
    expectMatrix(t, {c, s, 0, 10, -s, c, 0, 20, 0, 0, 1, 30, 0.5, 0, 0, 1});

    // A longer axis is normalised first; the point turns clockwise seen from +z.
    QKTRMatrix u;
    // A quarter turn has c = 0 and s = 1, giving rows (0, 1, 0) and (-1, 0, 0), so (1, 0, 2) goes
    // to (0, -1, 2). An axis left at length 4 would spoil these numbers.
    u.SetRotate(0, 0, 4, M_PI / 2);
    double x = 1, y = 0, z = 2;
    u.World(x, y, z);
    EXPECT_NEAR(x, 0, 1e-15);
    EXPECT_NEAR(y, -1, 1e-15);
    EXPECT_NEAR(z, 2, 1e-15);
}

TEST(StandinMatrix, RotateAboutZIsExactlyTheMatrixOfCosAndSin) {
    // Angles all round the circle, where cos is negative too: the 3x3 part must be
    // (cos, sin, 0), (-sin, cos, 0), (0, 0, 1) to the last bit.
    for (int i = -40; i <= 40; ++i) {
        // The steps run from -4 to 4 radians, past pi on both sides. The comparison is exact
        // because a general axis formula such as c + (1 - c) can round to something other than c.
        const double r = i * 0.1;
        QKTRMatrix t;
        t.SetRotate(0, 0, 1, r);
        const double c = std::cos(r), s = std::sin(r);
        const double expected[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                EXPECT_EQ(t.m[row * 4 + col], expected[row * 3 + col]) << "r " << r << " element " << row * 4 + col;
    }
}

TEST(StandinMatrix, RotateAboutAnyAxisIsARotationByMinusAngle) {
    const double ax = 1, ay = -2, az = 2, angle = 1.1;  // |axis| = 3
    QKTRMatrix t;
    t.SetRotate(ax, ay, az, angle);
    // The axis stays fixed.
    double x = ax, y = ay, z = az;
    // A rotation by either sign keeps its axis, so this part says nothing about direction; the x
    // axis check at the end settles that.
    t.World(x, y, z);
    EXPECT_NEAR(x, ax, 1e-14);
    EXPECT_NEAR(y, ay, 1e-14);
    EXPECT_NEAR(z, az, 1e-14);
    // Rotating back by the opposite angle gives the identity; the rows are orthonormal.
    QKTRMatrix back;
    back.SetRotate(ax, ay, az, -angle);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // product is an element of t times back, and dot is row i of t against row j. Both
            // must give 1 on the diagonal and 0 elsewhere, and k stops at 3 to leave the
            // translation column out.
            double product = 0, dot = 0;
            for (int k = 0; k < 3; ++k) {
                product += t.m[i * 4 + k] * back.m[k * 4 + j];
                dot += t.m[i * 4 + k] * t.m[j * 4 + k];
            }
            EXPECT_NEAR(product, i == j ? 1 : 0, 1e-14) << i << "," << j;
            EXPECT_NEAR(dot, i == j ? 1 : 0, 1e-14) << i << "," << j;
        }
    // About x by -angle: y' = c y + s z.
    QKTRMatrix rx;
    rx.SetRotate(2, 0, 0, angle);
    EXPECT_NEAR(rx.m[5], std::cos(angle), 1e-15);
    EXPECT_NEAR(rx.m[6], std::sin(angle), 1e-15);
    EXPECT_NEAR(rx.m[9], -std::sin(angle), 1e-15);
}

// A zero, NaN or infinite axis has no usable direction to normalise. The first turn by 0.7 makes
// the matrix differ from a new one, so the identity part must really be written by the second
// call.
TEST(StandinMatrix, RotateWithoutAnAxisGivesTheIdentityPart) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double axes[][3] = {{0, 0, 0}, {nan, 0, 1}, {inf, 0, 0}};
    for (const auto& a : axes) {
        QKTRMatrix t;
        t.SetRotate(0, 0, 1, 0.7);
        t.SetRotate(a[0], a[1], a[2], 0.7);
        expectMatrix(t, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0);
    }
}

// World works from m, while transX, transY and transZ are separate until CalcTR copies them into
// m. SetTRMatrix4x4 goes the other way and fills the members from the matrix.
TEST(StandinMatrix, TranslationMembersAndCopies) {
    QKTRMatrix t;
    t.SetRotate(0, 0, 1, M_PI / 2);
    t.transX = 1;
    t.transY = 2;
    t.transZ = 3;
    double x = 1, y = 0, z = 0;
    t.World(x, y, z);
    EXPECT_NEAR(x, 0, 1e-15) << "the members count only after CalcTR";
    t.CalcTR();
    EXPECT_EQ(t.m[3], 1);
    EXPECT_EQ(t.m[7], 2);
    EXPECT_EQ(t.m[11], 3);
    // The turn takes (1, 0, 0) to (0, -1, 0), and adding (1, 2, 3) afterwards gives (1, 1, 3).
    x = 1, y = 0, z = 0;
    t.World(x, y, z);
    EXPECT_NEAR(x, 1, 1e-15);
    EXPECT_NEAR(y, 1, 1e-15);
    EXPECT_NEAR(z, 3, 1e-15);

    double out[16];
    t.GetTRMatrix4x4(out);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], t.m[i]);

    // The diagonal of 2 is no rotation, so this also shows that the matrix is taken over
    // unchanged.
    const double in[16] = {2, 0, 0, -4, 0, 2, 0, 5, 0, 0, 2, 6, 0, 0, 0, 1};
    QKTRMatrix u;
    u.SetTRMatrix4x4(in);
    expectMatrix(u, in, 0);
    EXPECT_EQ(u.transX, -4);
    EXPECT_EQ(u.transY, 5);
    EXPECT_EQ(u.transZ, 6);
}

// The output starts with text in it, so a conversion that appends, or returns early on empty
// input, is noticed.
std::wstring decode(const std::string& s) {
    std::wstring out = L"stale";
    qksdll::QKConvert::UTF8_to_UTF16(s, out);
    return out;
}

// A cut sequence whose bytes were valid so far becomes one U+FFFD, as e2 82 before z does. Where
// the second byte is not allowed after its lead, as in e0 80 or ed a0, each byte is replaced by
// itself. Code points above U+FFFF are expected in a single wchar_t, which needs a 32-bit one.
TEST(StandinText, Utf8DecodesAndReplacesEachIllFormedPart) {
    const wchar_t R = 0xFFFD;
    struct Case {
        const char* what;
        std::string in;
        std::wstring out;
    } cases[] = {
        {"empty", "", L""},
        {"ascii", "scan.qks", L"scan.qks"},
        {"two bytes", "\xc3\xa4", L"\u00e4"},
        {"three bytes", "\xe2\x82\xac", L"\u20ac"},
        {"four bytes", "\xf0\x9f\x98\x80", std::wstring(1, wchar_t(0x1F600))},
        {"largest", "\xf4\x8f\xbf\xbf", std::wstring(1, wchar_t(0x10FFFF))},
        {"embedded zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"stray continuation", "a\x80z", std::wstring{L'a', R, L'z'}},
        {"lead at the end", "bad\xc3", std::wstring{L'b', L'a', L'd', R}},
        {"cut three-byte", "\xe2\x82z", std::wstring{R, L'z'}},
        {"overlong two", "\xc0\xaf", std::wstring{R, R}},
        {"overlong three", "\xe0\x80\xaf", std::wstring{R, R, R}},
        {"surrogate", "\xed\xa0\x80", std::wstring{R, R, R}},
        {"above U+10FFFF", "\xf4\x90\x80\x80", std::wstring{R, R, R, R}},
        {"f5", "\xf5\x80", std::wstring{R, R}},
        {"ff fe", "\xff\xfe", std::wstring{R, R}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.out) << c.what;
}

TEST(StandinText, WideToUtf8RoundTripsAndReplacesNonCodePoints) {
    const std::wstring text = std::wstring(L"a\u00e4\u20ac") + wchar_t(0x1F600);
    std::string utf8;
    qksdll::QKConvert::UTF16_to_UTF8(text, utf8);
    EXPECT_EQ(utf8, "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(decode(utf8), text);

    // A surrogate, a value past U+10FFFF and -1 each become ef bf bd. The string still holds the
    // earlier result, so equality also shows that it is replaced.
    qksdll::QKConvert::UTF16_to_UTF8(std::wstring{wchar_t(0xD800), wchar_t(0x110000), wchar_t(-1)}, utf8);
    EXPECT_EQ(utf8, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

// A name can be read as wide text or as UTF-8, and every change through one form must show in the
// other.
TEST(StandinText, FileNames) {
    qksdll::FileName name(std::wstring(L"/d/sc\u00e4n.qks"));
    EXPECT_STREQ(name.c_str(), "/d/sc\xc3\xa4n.qks");

    qksdll::FileName copy(name);
    EXPECT_FALSE(copy.RemoveExt(".QKS")) << "only the exact text";
    EXPECT_FALSE(copy.RemoveExt("x.qks"));
    EXPECT_FALSE(copy.RemoveExt(""));
    // The cast picks the narrow overload, since a bare nullptr would fit the wide one too.
    EXPECT_FALSE(copy.RemoveExt(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(copy.RemoveExt(".qks"));
    EXPECT_STREQ(copy.w_str(), L"/d/sc\u00e4n");
    copy += ".user.qkpos";
    copy += std::string("\xc3\xa4");
    EXPECT_STREQ(copy.w_str(), L"/d/sc\u00e4n.user.qkpos\u00e4");
    EXPECT_STREQ(copy.c_str(), "/d/sc\xc3\xa4n.user.qkpos\xc3\xa4");
    EXPECT_STREQ(name.w_str(), L"/d/sc\u00e4n.qks") << "the copy is separate";

    EXPECT_TRUE(copy.RemoveExt(L"\u00e4"));
    // This text is one character longer than the name left by the line before, so a suffix longer
    // than the name must be refused.
    EXPECT_FALSE(copy.RemoveExt(L"/d/sc\u00e4n.user.qkpos/"));

    qksdll::FileName assigned;
    EXPECT_STREQ(assigned.c_str(), "");
    assigned = name;
    EXPECT_STREQ(assigned.w_str(), name.w_str());
    EXPECT_TRUE(assigned.RemoveExt(L"/d/sc\u00e4n.qks")) << "the whole name";
    EXPECT_STREQ(assigned.c_str(), "");
}

}  // namespace
