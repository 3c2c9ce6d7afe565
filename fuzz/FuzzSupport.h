#pragma once
// Helpers shared by the fuzz targets: a private scratch directory and a small scan.

#include <cstddef>
#include <cstdint>
#include <string>

#include "standin/ScanData.h"

namespace fuzzsupport {

// A directory of this process, made once (in /dev/shm when it exists), removed at exit.
const std::string& scratchDir();

// Writes size bytes to path, replacing the file; aborts when the file cannot be written,
// since a harness that silently reads a stale file would fuzz nothing.
void writeBytes(const std::string& path, const std::uint8_t* data, std::size_t size);

std::wstring widen(const std::string& utf8);

// A scan of scanner type 16 with a header start time, ten lines of three points,
// time stamps 100 ms apart, a pulse counter that changes on line 4 and no record on line 7.
qks::ScanData smallScan();

// Reads every point of every line the way a host program does; returns the points read.
std::size_t readAllPoints(QKSLinebyline* reader);

}  // namespace fuzzsupport
