#pragma once

#include <cstddef>

namespace sensors_detail {

// Whether TinyXML, parsing text (zero-terminated after size bytes), nests
// elements at most limit deep. The scan follows TinyXML's own reading (tags,
// quoted values, comments, CDATA, declarations, the UTF-8 steps of its text
// reading) and never counts less than TinyXML reaches; where it cannot tell how
// TinyXML steps through malformed UTF-8 it counts every further element start
// as one level deeper.
bool xmlNestingWithin(const char* text, std::size_t size, int limit);

}  // namespace sensors_detail
