#pragma once
// The reader callbacks that DynamicInstall registers; each gets its DynamicWorld as context.

#include <cstdint>

#include "host/qks.h"

class DynamicWorld;

// On entering a line: copies the line record's values into the world.
void dynamicLineCallback(QKSLinebyline* reader, void* context, std::int32_t line);

// For each point: scanner model, counter x, reader matrix, way mode, sensor correction.
// True when the world holds a line record; the point is transformed either way.
bool dynamicPointCallback(QKSLinebyline* reader, const QKLineAccess* access, void* context, void* unused1,
                          int unused2, double* x, double* y, double* z);

// For each point's colour: lets the current sensor sample highlight it. Always true.
bool dynamicRgbCallback(QKSLinebyline* reader, void* context, QKrgb* colour);

// Registers the three callbacks in reader's slots, each with world as its context.
void registerCallbacks(QKSLinebyline* reader, DynamicWorld* world);
