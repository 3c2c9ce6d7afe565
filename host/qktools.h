#pragma once
// Declarations of the tools library: file names and text conversion.

#include <string>

#include "host/qks_api.h"

namespace qksdll {

// One file name, kept as wide text. On Linux a wchar_t holds one code point.
class QKS_API FileName {
public:
    FileName();
    FileName(const FileName& other);
    FileName(const std::wstring& name);  // NOLINT(google-explicit-constructor): host convention
    ~FileName();
    FileName& operator=(const FileName& other);

    // Drops ext from the end when the name ends with it exactly; true when it did.
    bool RemoveExt(const char* ext);
    bool RemoveExt(const wchar_t* ext);
    // Appends UTF-8 text.
    FileName& operator+=(const char* utf8);
    FileName& operator+=(const std::string& utf8);

    const wchar_t* w_str() const;
    // The name as UTF-8, which the C library's file functions accept.
    const char* c_str() const;

private:
    std::wstring name_;
    mutable std::string narrow_;
};

class QKS_API QKConvert {
public:
    // Decodes UTF-8; invalid bytes become U+FFFD.
    static void UTF8_to_UTF16(const std::string& in, std::wstring& out);
    // Encodes wide text as UTF-8; values that are not code points become U+FFFD.
    static void UTF16_to_UTF8(const std::wstring& in, std::string& out);
};

}  // namespace qksdll
