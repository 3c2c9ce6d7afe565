#pragma once

// The library is built with hidden visibility; QKWORLD_API marks its external interface.
#if defined(QKWORLD_BUILDING_LIBRARY)
#define QKWORLD_API __attribute__((visibility("default")))
#else
#define QKWORLD_API
#endif
