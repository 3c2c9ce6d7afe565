// Opens an in-memory scan with the stand-in, installs qkworld and reads every point.
#include <qkworld/qkworld.h>
#include <standin/ScanData.h>

#include <cstdio>

int main() {
    qks::ScanData scan;
    scan.pixelsPerLine = 2;
    for (int i = 0; i < 3; ++i) {
        qks::ScanLine line;
        QKLineRecord fields{};
        fields.timeStamp = 100u * static_cast<unsigned>(i);
        line.setRecord(fields, scan.lineRecordSize);
        scan.lines.push_back(line);
        // Two points per pass match pixelsPerLine, so three lines give the 3 * 2 = 6 points that
        // the exit status asks for.
        scan.points.push_back({1.0, 2.0, 3.0, 10});
        scan.points.push_back({4.0, 5.0, 6.0, 20});
    }
    QKSLinebyline* reader = qks::OpenScan(scan);
    if (!reader) return 1;
    DynamicWorld* world = DynamicInstall(reader, false);
    if (!world || !world->isKindOf(DynamicWorld::cname)) return 1;
    int points = 0;
    double x, y, z;
    QKrgb colour;
    for (int line = reader->SkipTo(0, false); line != -1; line = reader->Skip(1))
        for (int p = 0; p < reader->Pixel(); ++p)
            if (reader->ReadPoint(p, x, y, z, colour)) ++points;
    double easting = 0, northing = 0;
    bool utm = qkworld::gps::geo2utm(50.0, 9.0, 9.0, easting, northing, qkworld::gps::WGS84);
    CloseLineByLine(reader);
    std::printf("consumer: %d points, utm %s\n", points, utm ? "ok" : "failed");
    return points == 6 && utm ? 0 : 1;
}
