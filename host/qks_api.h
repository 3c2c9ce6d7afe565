#pragma once

// Symbol visibility of the host libraries (the stand-in libqks).
#if defined(QKS_BUILDING_LIBRARY)
#define QKS_API __attribute__((visibility("default")))
#else
#define QKS_API
#endif
