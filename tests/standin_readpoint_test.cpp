// The reader without a point callback takes the point from the model it holds: from
// the stored record for its own model, and through the model's Point otherwise.
#include <gtest/gtest.h>

#include <vector>

#include "standin/ScanData.h"
#include "support/ScanBuilder.h"

namespace {

using testsupport::makeScan;
using testsupport::openScan;
using testsupport::ReaderPtr;

// A model that moves every point of the model it wraps by (1000, 2000, 3000).
class ShiftedModel : public QKModel {
public:
    explicit ShiftedModel(const QKModel& inner) : QKModel(inner.store()), inner_(inner) {}
    void Point(const QKLineAccess* access, double& x, double& y, double& z) const override {
        inner_.Point(access, x, y, z);
        x += 1000;
        y += 2000;
        z += 3000;
    }

private:
    const QKModel& inner_;
};

struct Point3 {
    double x, y, z;
};

Point3 read(QKSLinebyline& r, int pixel) {
    Point3 p{-1, -1, -1};
    QKrgb colour;
    EXPECT_TRUE(r.ReadPoint(pixel, p.x, p.y, p.z, colour));
    return p;
}

// Point p of line i is (p, i, 0).
void expectPoint(const Point3& p, double x, double y, double z) {
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.z, z);
}

TEST(StandinReadPoint, OwnModelGivesTheStoredPointOfEveryPixel) {
    for (bool encoder : {false, true}) {
        qks::ScanData scan = makeScan(3, 4);
        if (encoder) scan.modelName = "Ostrel 4721 Profilermode enc";
        ReaderPtr r = openScan(scan);
        ASSERT_TRUE(r);
        for (int line = r->SkipTo(0, false); line != -1; line = r->Skip(1))
            for (int p = 0; p < 4; ++p) expectPoint(read(*r, p), p, line, 0);
    }
}

TEST(StandinReadPoint, ModelOfAnotherKindIsAsked) {
    ReaderPtr r = openScan(makeScan(2, 3));
    ASSERT_TRUE(r);
    QKModel* own = r->model;
    ShiftedModel shifted(*own);
    r->model = &shifted;
    r->SkipTo(1, false);
    expectPoint(read(*r, 2), 1002, 2001, 3000);
    r->model = own;
    expectPoint(read(*r, 2), 2, 1, 0);
}

TEST(StandinReadPoint, ModelOfAnotherScanIsAsked) {
    // The other scan has more lines and its points lie at z = 50; its model reads its own points.
    ReaderPtr r = openScan(makeScan(2, 3));
    qks::ScanData otherScan = makeScan(5, 3);
    for (qks::ScanPoint& p : otherScan.points) p.z = 50;
    ReaderPtr other = openScan(otherScan);
    ASSERT_TRUE(r && other);
    QKModel* own = r->model;
    other->SkipTo(4, false);
    r->SkipTo(1, false);
    r->model = other->model;
    // The access is r's, on line 1: the other model reads line 1 of its scan at r's pixel.
    expectPoint(read(*r, 1), 1, 1, 50);
    r->lineAccess.line = 4;  // a line only the other scan has
    expectPoint(read(*r, 2), 2, 4, 50);
    r->model = own;
    r->lineAccess.line = 1;
}

TEST(StandinReadPoint, AccessMovedOffTheCurrentLineIsRespected) {
    ReaderPtr r = openScan(makeScan(3, 3));
    ASSERT_TRUE(r);
    r->SkipTo(2, false);
    r->lineAccess.line = 0;
    expectPoint(read(*r, 1), 1, 0, 0);
    r->lineAccess.line = -1;  // the model leaves the point as it is
    Point3 p{7, 8, 9};
    QKrgb colour;
    ASSERT_TRUE(r->ReadPoint(1, p.x, p.y, p.z, colour));
    expectPoint(p, 7, 8, 9);
    r->lineAccess.line = 2;
    r->lineAccess.owner = nullptr;
    p = {7, 8, 9};
    ASSERT_TRUE(r->ReadPoint(1, p.x, p.y, p.z, colour));
    expectPoint(p, 7, 8, 9);
    r->lineAccess.owner = r.get();
    expectPoint(read(*r, 1), 1, 2, 0);
}

TEST(StandinReadPoint, OneVariableForAllThreeCoordinatesTakesEachStepInTurn) {
    // The copies land in the one variable, z last; the matrix reads that value three
    // times and its z row is the last one stored.
    qks::ScanData scan = makeScan(2, 3);
    scan.worldMatrix = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 1};
    for (qks::ScanPoint& p : scan.points) p.z = 0.5;
    ReaderPtr r = openScan(scan);
    ASSERT_TRUE(r);
    r->SkipTo(1, false);
    double v = -1;
    QKrgb colour;
    ASSERT_TRUE(r->ReadPoint(2, v, v, v, colour));
    EXPECT_EQ(v, (9 + 10 + 11) * 0.5 + 12);
    expectPoint(read(*r, 2), 2 + 2 + 1.5 + 4, 10 + 6 + 3.5 + 8, 18 + 10 + 5.5 + 12);
}

}  // namespace
