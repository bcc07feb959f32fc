#pragma once

// The floor of writing a grid: as many bytes of grid-like text as a grid
// has, written to a new file through a 1 MiB buffer with the platform's
// plainest calls (write, WriteFile). Nothing is formatted or decoded.

#include <cstdint>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

// False when the file can't be made or a write fails.
inline bool writefloor(const char* output, std::uintmax_t bytes) {
    std::vector<char> buffer(std::size_t{1} << 20);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = "0.4980392156862745 \n"[i % 20];
#ifdef _WIN32
    const HANDLE out = ::CreateFileA(output, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    while (bytes != 0) {
        const DWORD chunk = static_cast<DWORD>(bytes < buffer.size() ? bytes : buffer.size());
        DWORD written = 0;
        if (!::WriteFile(out, buffer.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes -= written;
    }
    return ::CloseHandle(out) != 0;
#else
    const int out = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) return false;
    while (bytes != 0) {
        const std::size_t chunk = bytes < buffer.size() ? static_cast<std::size_t>(bytes) : buffer.size();
        const ssize_t written = ::write(out, buffer.data(), chunk);
        if (written <= 0) return false;
        bytes -= static_cast<std::uintmax_t>(written);
    }
    return ::close(out) == 0;
#endif
}
