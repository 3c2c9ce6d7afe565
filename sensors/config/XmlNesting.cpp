#include "sensors/config/XmlNesting.h"

#include <cstring>

#include <tinyxml.h>

namespace sensors_detail {

namespace {

inline bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// TinyXML's test for the first character of an element name.
inline bool isNameStart(unsigned char c) {
    return c >= 127 || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool isNameChar(unsigned char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

inline bool startsWith(const unsigned char* p, const char* tag) {
    return std::strncmp(reinterpret_cast<const char*>(p), tag, std::strlen(tag)) == 0;
}

inline bool startsWithNoCase(const unsigned char* p, const char* tag) {
    for (; *tag; ++p, ++tag) {
        unsigned char a = *p, b = static_cast<unsigned char>(*tag);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

inline bool isBomLike(const unsigned char* p) {
    return p[0] == 0xEF && ((p[1] == 0xBB && p[2] == 0xBF) || (p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)));
}

class Scanner {
public:
    Scanner(const unsigned char* text, std::size_t size, int limit, int maxAttributes)
        : t_(text), size_(size), limit_(limit), maxAttributes_(maxAttributes) {}

    XmlShape run() {
        if (isBomLike(t_) && t_[1] == 0xBB) {
            docUtf8_ = true;
            encodingFixed_ = true;
        }
        std::size_t p = 0;
        std::size_t walk = 0;  // where TinyXML's current character walk began
        while (t_[p] && !stop_) {
            if (t_[p] != '<') {
                // Text outside the root ends TinyXML's parse.
                if (depth_ == 0 && !isSpace(t_[p])) {
                    if (!(docUtf8_ && isBomLike(t_ + p))) break;
                    p += 2;
                }
                ++p;
                continue;
            }
            if (depth_ == 0) {
                nodeUtf8_ = docUtf8_;
            } else if (nodeUtf8_ && !boundary(p, walk)) {
                countStartsOnly(p);
                break;
            }
            const unsigned char* q = t_ + p;
            // Declarations, comments and CDATA are told apart by their second character first.
            if (q[1] == '?' && startsWithNoCase(q, "<?xml")) {
                if (!declaration(p)) break;
            } else if (q[1] == '!' && startsWith(q, "<!--")) {
                p = skipPast(p + 4, "-->");
            } else if (q[1] == '!' && startsWith(q, "<![CDATA[")) {
                p = skipPast(p + 9, "]]>");
            } else if (q[1] == '/') {
                if (depth_ > 0) --depth_;
                p = skipPast(p + 2, ">");
            } else if (isNameStart(q[1])) {
                if (open()) tag(p);
            } else {
                p = skipPast(p + 1, ">");
            }
            walk = p;
        }
        // TinyXML can step over a NUL byte that ends a multi-byte character and read
        // on; from the first NUL inside the text every element start counts deeper.
        if (!stop_) {
            if (const void* nul = std::memchr(t_, 0, size_)) {
                const std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - t_);
                countStartsOnly(at);
                if (result_ != XmlShape::within) nulAt_ = at;
            }
        }
        return result_;
    }

    // Where the NUL byte that decided the verdict is; npos when none did.
    std::size_t nulAt() const { return nulAt_; }

private:
    bool open() {
        if (++depth_ <= limit_) return true;
        result_ = XmlShape::tooDeep;
        stop_ = true;
        return false;
    }

    // One more attribute of the element being counted; false once there are too many.
    bool attribute(int& count) {
        if (++count <= maxAttributes_) return true;
        result_ = XmlShape::tooManyAttributes;
        stop_ = true;
        return false;
    }

    // Whether TinyXML's UTF-8 walk, begun at walk, surely reaches a character start at p.
    bool boundary(std::size_t p, std::size_t walk) const {
        const std::size_t from = p >= walk + 3 ? p - 3 : walk;
        for (std::size_t s = from; s < p; ++s)
            if (s + static_cast<std::size_t>(TiXmlBase::utf8ByteTable[t_[s]]) > p) return false;
        return true;
    }

    std::size_t skipPast(std::size_t p, const char* end) const {
        const std::size_t n = std::strlen(end);
        while (t_[p] && !startsWith(t_ + p, end)) ++p;
        return t_[p] ? p + n : p;
    }

    // Skips a quoted value that opens at p; when its end is uncertain, counts
    // the rest of the text and stops.
    bool quoted(std::size_t& p) {
        const unsigned char quote = t_[p];
        const std::size_t walk = ++p;
        while (t_[p] && t_[p] != quote) ++p;
        if (!t_[p]) return true;
        if (nodeUtf8_ && !boundary(p, walk)) {
            countStartsOnly(p);
            return false;
        }
        ++p;
        return true;
    }

    // An element's start tag from its '<' up to past its '>'.
    void tag(std::size_t& p) {
        ++p;
        int attributes = 0;
        while (t_[p]) {
            const unsigned char c = t_[p];
            if (c == '"' || c == '\'') {
                if (!quoted(p)) return;
            } else if (c == '=') {
                if (!attribute(attributes)) return;
                ++p;
            } else if (c == '/' && t_[p + 1] == '>') {
                --depth_;
                p += 2;
                return;
            } else if (c == '>') {
                ++p;
                return;
            } else {
                ++p;
            }
        }
    }

    // An XML declaration as TinyXML reads it; false when the scan ends there
    // (TinyXML stops parsing, or the rest was counted).
    bool declaration(std::size_t& p) {
        const bool topLevel = depth_ == 0;
        bool sawEncoding = false;
        bool encodingUtf8 = false;
        p += 5;
        while (t_[p]) {
            if (t_[p] == '>') {
                ++p;
                break;
            }
            if (isSpace(t_[p])) {
                ++p;
                continue;
            }
            if (nodeUtf8_ && isBomLike(t_ + p)) {
                p += 3;
                continue;
            }
            const unsigned char* q = t_ + p;
            const bool isEncoding = startsWithNoCase(q, "encoding");
            if (!isEncoding && !startsWithNoCase(q, "version") && !startsWithNoCase(q, "standalone")) {
                while (t_[p] && t_[p] != '>' && !isSpace(t_[p])) ++p;
                continue;
            }
            while (isNameChar(t_[p])) ++p;
            while (isSpace(t_[p])) ++p;
            if (t_[p] != '=') return false;
            ++p;
            while (isSpace(t_[p])) ++p;
            if (!t_[p]) return false;
            const std::size_t valueStart = t_[p] == '"' || t_[p] == '\'' ? p + 1 : p;
            std::size_t valueEnd;
            if (t_[p] == '"' || t_[p] == '\'') {
                if (!quoted(p)) return false;
                valueEnd = t_[p] ? p - 1 : p;
            } else {
                while (t_[p] && !isSpace(t_[p]) && t_[p] != '/' && t_[p] != '>') {
                    if (t_[p] == '"' || t_[p] == '\'') return false;
                    ++p;
                }
                valueEnd = p;
            }
            if (isEncoding) {
                sawEncoding = true;
                encodingUtf8 = utf8Name(valueStart, valueEnd);
            }
        }
        if (topLevel && !encodingFixed_) {
            // TinyXML takes the encoding of the first declaration of the document.
            docUtf8_ = !sawEncoding || encodingUtf8;
            encodingFixed_ = true;
        }
        return true;
    }

    // TinyXML's reading of an encoding name as UTF-8: empty, or beginning with
    // "UTF-8" or "UTF8" in any case; a name with entities counts as UTF-8 too.
    bool utf8Name(std::size_t from, std::size_t to) const {
        if (from >= to) return true;
        for (std::size_t i = from; i < to; ++i)
            if (t_[i] == '&') return true;
        const std::size_t n = to - from;
        return (n >= 5 && startsWithNoCase(t_ + from, "utf-8")) || (n >= 4 && startsWithNoCase(t_ + from, "utf8"));
    }

    // Past a point where TinyXML's steps are unclear: every element start from
    // here on counts as one level deeper, nothing closes, and every '=' counts as
    // an attribute of one element; then the scan stops.
    void countStartsOnly(std::size_t p) {
        int attributes = 0;
        for (; p < size_ && !stop_; ++p) {
            if (t_[p] == '<' && isNameStart(t_[p + 1]))
                open();
            else if (t_[p] == '=')
                attribute(attributes);
        }
        stop_ = true;
    }

    const unsigned char* t_;
    std::size_t size_;
    int limit_;
    int maxAttributes_;
    int depth_ = 0;
    bool stop_ = false;
    XmlShape result_ = XmlShape::within;
    bool docUtf8_ = false;
    bool encodingFixed_ = false;
    bool nodeUtf8_ = false;
    std::size_t nulAt_ = static_cast<std::size_t>(-1);
};

}  // namespace

XmlShape xmlShapeWithin(const char* text, std::size_t size, int maxDepth, int maxAttributes, std::size_t* nulAt) {
    Scanner scanner(reinterpret_cast<const unsigned char*>(text), size, maxDepth, maxAttributes);
    const XmlShape shape = scanner.run();
    if (nulAt != nullptr) *nulAt = scanner.nulAt();
    return shape;
}

}  // namespace sensors_detail
