// The nesting pre-scan of the sensor configuration loader against TinyXML itself: text
// the scan lets through must not nest deeper, nor give an element more attributes, in
// the document TinyXML builds. A small limit lets short inputs reach it; the loader's
// real limits work the same way.
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "sensors/config/XmlNesting.h"

namespace {

constexpr int kLimit = 6;

// The deepest element below root, and in most the attributes of any element.
int elementDepth(const TiXmlNode* root, int& most) {
    int deepest = 0;
    most = 0;
    std::vector<std::pair<const TiXmlNode*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        for (const TiXmlNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) {
            const int d = c->ToElement() ? depth + 1 : depth;
            if (const TiXmlElement* e = c->ToElement()) {
                int n = 0;
                for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) ++n;
                if (n > most) most = n;
            }
            if (d > deepest) deepest = d;
            stack.emplace_back(c, d);
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // As the loader gives TinyXML the text: line ends made LF, zero padding past the bytes.
    std::vector<char> text(size + 8, '\0');
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\r') {
            text[n++] = '\n';
            if (i + 1 < size && data[i + 1] == '\n') ++i;
        } else {
            text[n++] = static_cast<char>(data[i]);
        }
    }
    if (sensors_detail::xmlShapeWithin(text.data(), n, kLimit, kLimit) != sensors_detail::XmlShape::within) return 0;
    TiXmlDocument doc;
    doc.Parse(text.data(), nullptr, TIXML_DEFAULT_ENCODING);
    int attributes = 0;
    if (elementDepth(&doc, attributes) > kLimit || attributes > kLimit) std::abort();
    return 0;
}
