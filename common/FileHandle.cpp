#include "common/FileHandle.h"

#include <string>

FileHandle::~FileHandle() { close(); }

// Linux has no wide-character fopen: the wide name and the mode (taken through
// UTF-16 like on the original platform) go back to UTF-8 for fopen.
bool FileHandle::open() {
    close();
    std::wstring wideMode;
    qksdll::QKConvert::UTF8_to_UTF16(mode, wideMode);
    std::string narrowName;
    std::string narrowMode;
    qksdll::QKConvert::UTF16_to_UTF8(name.w_str(), narrowName);
    qksdll::QKConvert::UTF16_to_UTF8(wideMode, narrowMode);
    file = std::fopen(narrowName.c_str(), narrowMode.c_str());
    return file != nullptr;
}

void FileHandle::close() {
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
}
