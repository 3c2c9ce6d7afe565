#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

}  // namespace sensors_detail
