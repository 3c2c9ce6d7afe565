#pragma once

#include <string>

#include "common/qkworld_api.h"

class QKSLinebyline;

// Encoder files of a profiler scan with encoder, one per scan file; true in every case.
QKWORLD_API bool MakeEncFile(QKSLinebyline* reader, const std::string& suffix);
QKWORLD_API bool WreiteEnc2File(QKSLinebyline* reader, int fileIndex, const std::string& suffix);
