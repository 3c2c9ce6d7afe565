#pragma once

#include <cstdio>
#include <string>

#include "host/qktools.h"

// Holds one C stream opened by wide file name; closes it when destroyed.
class FileHandle {
public:
    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    // Closes a stream still open, then opens name in mode; true when a stream was obtained.
    bool open();
    void close();

    qksdll::FileName name;
    std::string mode;           // C file-open mode, UTF-8, such as "rb"
    std::FILE* file = nullptr;  // null while no file is open
};
