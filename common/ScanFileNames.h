#pragma once

#include <string>

// The name of a file that lies beside a scan: the scan file name with its
// extension replaced by ending. Only the last path component is searched for
// the ".", so a point in a directory name is kept ("C:\data.old\scan" gives
// "C:\data.old\scan" + ending). A name without extension keeps all of it.
inline std::wstring besideScanFile(const std::wstring& scanFileName, const wchar_t* ending) {
    const std::size_t nameStart = [&] {
        const std::size_t separator = scanFileName.find_last_of(L"/\\");
        return separator == std::wstring::npos ? 0 : separator + 1;
    }();
    const std::size_t dot = scanFileName.rfind(L'.');
    std::wstring result =
        (dot != std::wstring::npos && dot >= nameStart) ? scanFileName.substr(0, dot) : scanFileName;
    result += ending;
    return result;
}
