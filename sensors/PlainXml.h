#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sensors/ValueText.h"

namespace sensors_detail {

// Where the samples of a plain sensor configuration lie: the text without the
// content of the data blocks, and that content, block by block.
struct PlainLayout {
    struct Block {
        std::size_t begin = 0;  // the block's content: [begin, end) of the text
        std::size_t end = 0;
        std::string name;
    };
    std::string root;           // the name of the one top-level element
    bool hasDatas = false;      // the root has a child "datas"
    std::vector<Block> blocks;  // the child elements of the first "datas", in order
    std::string rest;           // the text with the blocks' content left out
};

// Whether text (size bytes, zero after them) is XML of a plain form that TinyXML reads
// the same in pieces as whole: ASCII (tab, line feed and printable characters) after an
// optional UTF-8 byte-order mark, at most one XML declaration and only before the root, one
// root element, elements with quoted attribute values, text without '&', comments and
// processing instructions anywhere between tags, and nothing but those, white space and
// elements directly inside "datas" and its blocks. No CDATA, entities or document
// types. Fills layout when it is.
bool plainLayout(const char* text, std::size_t size, PlainLayout& layout);

// The most children a sample read straight from the text has; one with more is read by TinyXML.
constexpr int kMaxPlainChildren = 8;

// One sample element read straight from the text: each child's name and "value" text.
struct PlainSample {
    struct Child {
        const char* name;
        std::size_t nameLength;
        ValueText value;
    };
    int count = 0;
    Child children[kMaxPlainChildren];
    const char* end = nullptr;  // just past the sample's end tag
};

// Whether the text from p (up to end) begins with a sample element of the one shape
// that is read without TinyXML: "<name>", then up to kMaxPlainChildren children
// "<name value="..."/>" (that one attribute, its value quoted, of plain characters
// without '&' or '<'), white space between them, and "</name>". TinyXML reads such an
// element the same, up to the same place. Fills sample when it does.
bool plainSample(const char* p, const char* end, PlainSample& sample);

// Whether name (zero-terminated) is the length bytes at text, which hold no zero.
inline bool sameName(const char* name, const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (name[i] != text[i]) return false;
    return name[length] == '\0';
}

// The value text of the first child of each of the n names, in one pass.
template <int N>
inline void firstValues(const PlainSample& sample, const char* const (&names)[N], ValueText (&out)[N]) {
    for (int k = 0; k < N; ++k) out[k] = ValueText();
    for (int c = 0; c < sample.count; ++c) {
        const PlainSample::Child& child = sample.children[c];
        for (int k = 0; k < N; ++k) {
            if (!out[k].found && sameName(names[k], child.name, child.nameLength)) {
                out[k] = child.value;
                break;
            }
        }
    }
}

}  // namespace sensors_detail
