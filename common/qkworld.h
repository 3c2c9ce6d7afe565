#pragma once
// Every exported name of qkworld, with the host declarations.

#include "host/qks.h"
#include "host/qktools.h"
#include "world/DynamicWorld.h"
#include "sync/SyncPPS.h"
#include "gps/Geo2Utm.h"
#include "encoder/EncFile.h"
