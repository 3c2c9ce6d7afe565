#pragma once

#include <cstddef>

namespace sensors_detail {

enum class XmlShape { within, tooDeep, tooManyAttributes };

// Whether TinyXML, parsing text (zero-terminated after size bytes), nests elements
// at most maxDepth deep and gives no element more than maxAttributes attributes
// (TinyXML's search for a duplicate attribute takes time quadratic in their number).
// The scan follows TinyXML's own reading (tags, quoted values, comments, CDATA,
// declarations, the UTF-8 steps of its text reading) and never counts less than
// TinyXML reaches; an attribute is counted by its '='. Where it cannot tell how
// TinyXML steps through malformed UTF-8, it counts every further element start as
// one level deeper and every further '=' as an attribute of one element. So it does
// from the first NUL byte inside the text; when that counting gives the verdict,
// nulAt (if given) gets the NUL's offset, else it gets npos.
XmlShape xmlShapeWithin(const char* text, std::size_t size, int maxDepth, int maxAttributes,
                        std::size_t* nulAt = nullptr);

}  // namespace sensors_detail
