#include "sensors/PlainXml.h"

#include <cstring>

namespace sensors_detail {

namespace {

// Tab, line feed and the printable ASCII characters.
inline bool plainChar(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n'; }
inline bool space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }
inline bool nameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool nameChar(unsigned char c) {
    return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

class Lexer {
public:
    Lexer(const unsigned char* t, std::size_t n, PlainLayout& out) : t_(t), n_(n), out_(out) {}

    bool run() {
        // A UTF-8 byte-order mark, which TinyXML skips (and reads the text as UTF-8).
        if (n_ >= 3 && t_[0] == 0xEF && t_[1] == 0xBB && t_[2] == 0xBF) p_ = 3;
        // Before the root: at most one XML declaration among comments and instructions.
        bool declared = false;
        for (;;) {
            if (!skipMisc()) return false;
            if (declared || std::strncmp(reinterpret_cast<const char*>(t_ + p_), "<?xml", 5) != 0) break;
            if (!declaration()) return false;
            declared = true;
        }
        if (p_ >= n_ || t_[p_] != '<' || !nameStart(t_[p_ + 1])) return false;
        if (!elements()) return false;
        if (!skipMisc()) return false;
        if (p_ != n_) return false;
        // The rest of the text after the last block.
        out_.rest.append(reinterpret_cast<const char*>(t_) + copied_, n_ - copied_);
        return true;
    }

private:
    // Where an element's content lies.
    enum class Place { other, datas, block, sample };

    void skipSpace() {
        while (p_ < n_ && space(t_[p_])) ++p_;
    }

    // At a '<': a comment ("<!--" to the first "-->") or a processing instruction
    // ("<?" to the first '>', as TinyXML reads one; not one named like a declaration),
    // of plain characters, skipped. False when there is none, or one that is not plain.
    bool skipCommentOrInstruction() {
        const char* at = reinterpret_cast<const char*>(t_ + p_);
        const char* end;
        std::size_t endLength;
        if (std::strncmp(at, "<!--", 4) == 0) {
            end = "-->";
            endLength = 3;
            p_ += 4;
        } else if (at[1] == '?') {
            if ((at[2] | 0x20) == 'x' && (at[3] | 0x20) == 'm' && (at[4] | 0x20) == 'l') return false;
            end = ">";
            endLength = 1;
            p_ += 2;
        } else {
            return false;
        }
        for (; p_ < n_; ++p_) {
            if (!plainChar(t_[p_])) return false;
            if (std::strncmp(reinterpret_cast<const char*>(t_ + p_), end, endLength) == 0) {
                p_ += endLength;
                return true;
            }
        }
        return false;
    }

    // White space, comments and processing instructions; false at one that is not plain.
    bool skipMisc() {
        for (;;) {
            skipSpace();
            if (p_ + 1 >= n_ || t_[p_] != '<' || (t_[p_ + 1] != '!' && t_[p_ + 1] != '?')) return true;
            if (std::strncmp(reinterpret_cast<const char*>(t_ + p_), "<?xml", 5) == 0) return true;
            if (!skipCommentOrInstruction()) return false;
        }
    }

    // "<?xml" up to the first '>', which must close "?>", of a few plain characters.
    bool declaration() {
        for (std::size_t q = p_ + 5; q < n_; ++q) {
            const unsigned char c = t_[q];
            if (c == '>') {
                if (t_[q - 1] != '?') return false;
                p_ = q + 1;
                return true;
            }
            if (!(nameChar(c) || space(c) || c == '=' || c == '"' || c == '\'' || c == '?')) return false;
        }
        return false;
    }

    // From an element start at p_ to the end of that element, children included.
    bool elements() {
        struct Open {
            std::size_t name, length;
            Place place;
        };
        std::vector<Open> stack;
        bool datasSeen = false;
        for (;;) {
            // At a '<' of a start or an end tag.
            if (t_[p_ + 1] == '/') {
                if (stack.empty()) return false;
                const Open& open = stack.back();
                p_ += 2;
                if (n_ - p_ < open.length || std::memcmp(t_ + p_, t_ + open.name, open.length) != 0) return false;
                p_ += open.length;
                if (p_ < n_ && nameChar(t_[p_])) return false;
                skipSpace();
                if (p_ >= n_ || t_[p_] != '>') return false;
                ++p_;
                stack.pop_back();
                if (stack.empty()) return true;
            } else if (!stack.empty() && stack.back().place == Place::block &&
                       plainSample(reinterpret_cast<const char*>(t_ + p_), reinterpret_cast<const char*>(t_ + n_),
                                   sample_)) {
                // A sample of the common shape, which the checks below pass, in one step.
                p_ = static_cast<std::size_t>(sample_.end - reinterpret_cast<const char*>(t_));
            } else {
                const Place parent = stack.empty() ? Place::other : stack.back().place;
                ++p_;
                const std::size_t name = p_;
                while (p_ < n_ && nameChar(t_[p_])) ++p_;
                const std::size_t length = p_ - name;
                Place place = Place::other;
                if (parent == Place::datas) {
                    place = Place::block;
                } else if (parent == Place::block || parent == Place::sample) {
                    place = Place::sample;
                } else if (stack.size() == 1 && !datasSeen && length == 5 &&
                           std::memcmp(t_ + name, "datas", 5) == 0) {
                    place = Place::datas;
                    datasSeen = true;
                    out_.hasDatas = true;
                }
                bool empty = false;
                if (!attributes(empty)) return false;
                if (stack.empty()) out_.root.assign(reinterpret_cast<const char*>(t_) + name, length);
                if (place == Place::block) {
                    out_.blocks.emplace_back();
                    out_.blocks.back().name.assign(reinterpret_cast<const char*>(t_) + name, length);
                    out_.blocks.back().begin = out_.blocks.back().end = p_;
                }
                if (!empty) {
                    stack.push_back({name, length, place});
                } else if (stack.empty()) {
                    return true;
                }
            }
            // The content up to the next tag, comments and processing instructions skipped.
            const Place inside = stack.back().place;
            for (;;) {
                if (inside == Place::other || inside == Place::sample) {
                    while (p_ < n_ && t_[p_] != '<') {
                        if (!plainChar(t_[p_]) || t_[p_] == '&') return false;
                        ++p_;
                    }
                } else {
                    skipSpace();
                }
                if (p_ + 1 >= n_ || t_[p_] != '<' || (t_[p_ + 1] != '!' && t_[p_ + 1] != '?')) break;
                if (!skipCommentOrInstruction()) return false;
            }
            if (p_ >= n_ || t_[p_] != '<') return false;
            const unsigned char next = t_[p_ + 1];
            if (next != '/' && !nameStart(next)) return false;
            if (inside == Place::block && next == '/') {
                // The end of a block's content: left out of the rest.
                PlainLayout::Block& block = out_.blocks.back();
                block.end = p_;
                out_.rest.append(reinterpret_cast<const char*>(t_) + copied_, block.begin - copied_);
                copied_ = block.end;
            }
        }
    }

    // The attributes of a start tag from after its name to past its '>' ("/>" sets empty).
    bool attributes(bool& empty) {
        for (;;) {
            const std::size_t before = p_;
            skipSpace();
            if (p_ >= n_) return false;
            if (t_[p_] == '>') {
                ++p_;
                return true;
            }
            if (t_[p_] == '/') {
                if (t_[p_ + 1] != '>') return false;
                p_ += 2;
                empty = true;
                return true;
            }
            if (p_ == before || !nameStart(t_[p_])) return false;
            while (p_ < n_ && nameChar(t_[p_])) ++p_;
            skipSpace();
            if (p_ >= n_ || t_[p_] != '=') return false;
            ++p_;
            skipSpace();
            if (p_ >= n_ || (t_[p_] != '"' && t_[p_] != '\'')) return false;
            const unsigned char quote = t_[p_++];
            while (p_ < n_ && t_[p_] != quote) {
                if (!plainChar(t_[p_]) || t_[p_] == '&' || t_[p_] == '<') return false;
                ++p_;
            }
            if (p_ >= n_) return false;
            ++p_;
        }
    }

    const unsigned char* t_;
    std::size_t n_;
    PlainLayout& out_;
    std::size_t p_ = 0;
    std::size_t copied_ = 0;  // the text before this is in out_.rest, or left out
    PlainSample sample_;
};

}  // namespace

bool plainLayout(const char* text, std::size_t size, PlainLayout& layout) {
    layout = PlainLayout();
    // Every byte up to size is looked at by one of the checks of plain characters.
    return Lexer(reinterpret_cast<const unsigned char*>(text), size, layout).run();
}

bool plainSample(const char* p, const char* end, PlainSample& sample) {
    const auto at = [&](std::size_t n) { return static_cast<std::size_t>(end - p) > n; };
    const auto skipSpace = [&] {
        while (p != end && space(static_cast<unsigned char>(*p))) ++p;
    };
    // Past a name at p; false when none begins there.
    const auto name = [&] {
        if (p == end || !nameStart(static_cast<unsigned char>(*p))) return false;
        while (p != end && nameChar(static_cast<unsigned char>(*p))) ++p;
        return true;
    };
    if (!at(0) || *p != '<') return false;
    const char* const sampleName = ++p;
    if (!name() || p == end || *p != '>') return false;
    const std::size_t sampleLength = static_cast<std::size_t>(p - sampleName);
    ++p;
    sample.count = 0;
    for (;;) {
        skipSpace();
        if (!at(1) || *p != '<') return false;
        if (p[1] == '/') break;
        if (sample.count == kMaxPlainChildren) return false;
        PlainSample::Child& child = sample.children[sample.count];
        child.name = ++p;
        if (!name() || p == end || !space(static_cast<unsigned char>(*p))) return false;
        child.nameLength = static_cast<std::size_t>(p - child.name);
        skipSpace();
        if (!at(4) || std::memcmp(p, "value", 5) != 0) return false;
        p += 5;
        skipSpace();
        if (p == end || *p != '=') return false;
        ++p;
        skipSpace();
        if (p == end || (*p != '"' && *p != '\'')) return false;
        const char quote = *p++;
        const char* const value = p;
        for (; p != end && *p != quote; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (!plainChar(c) || c == '&' || c == '<') return false;
        }
        if (p == end) return false;
        child.value = {true, value, static_cast<std::size_t>(p - value)};
        ++p;
        skipSpace();
        if (!at(1) || p[0] != '/' || p[1] != '>') return false;
        p += 2;
        ++sample.count;
    }
    // The end tag: the sample's name, white space, '>'.
    p += 2;
    if (!at(sampleLength) || std::memcmp(p, sampleName, sampleLength) != 0) return false;
    p += sampleLength;
    skipSpace();
    if (p == end || *p != '>') return false;
    sample.end = p + 1;
    return true;
}

}  // namespace sensors_detail
