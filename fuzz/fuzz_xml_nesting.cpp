// The nesting pre-scan of the sensor configuration loader against TinyXML itself: text
// the scan lets through must not nest deeper in the document TinyXML builds. A small
// limit lets short inputs reach it; the loader's real limit works the same way.
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "sensors/XmlNesting.h"

namespace {

constexpr int kLimit = 6;

int elementDepth(const TiXmlNode* root) {
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        for (const TiXmlNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) {
            const int d = c->ToElement() ? depth + 1 : depth;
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
    if (!sensors_detail::xmlNestingWithin(text.data(), n, kLimit)) return 0;
    TiXmlDocument doc;
    doc.Parse(text.data(), nullptr, TIXML_DEFAULT_ENCODING);
    if (elementDepth(&doc) > kLimit) std::abort();
    return 0;
}
