// versioninfo FILE: what a Windows program says about itself, read back the
// way Windows reads it: the version numbers and texts of its version
// resource, one "name=value" per line, then its application manifest.

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Keeps ASCII and puts '?' for every UTF-16 unit from 128 up, so "é" becomes one '?' and a
// surrogate pair two. The text must end in a null.
std::string narrow(const wchar_t* text) {
    std::string out;
    for (; *text != 0; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

std::string numbers(DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) + "." +
           std::to_string(LOWORD(low));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: versioninfo FILE\n");
        return 2;
    }
    const std::wstring file = std::filesystem::path(argv[1]).wstring();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<BYTE> info(size);
    // A size of 0 already means failure, so the test stops there and never reads into an empty
    // buffer.
    if (size == 0 || !::GetFileVersionInfoW(file.c_str(), 0, size, info.data())) {
        std::fprintf(stderr, "versioninfo: no version resource (error %lu)\n", ::GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block holds the binary version numbers. The pointer returned points into `info`, so
    // it is not freed and `info` must outlive it.
    if (::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr) {
        std::printf("numbers.FileVersion=%s\n", numbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
        std::printf("numbers.ProductVersion=%s\n", numbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
    }
    for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
                                L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        // Only the string table under this one key is searched; a text missing from it is left out
        // without changing the exit code.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* value = nullptr;
        if (::VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value != nullptr)
            std::printf("%s=%s\n", narrow(name).c_str(), narrow(value).c_str());
    }

    // Mapped as data, the file runs none of its code, and a program built for another architecture
    // can be read too.
    const HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    const HRSRC manifest = module ? ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
    // A failed load ends here as well, after the version lines are already printed.
    if (manifest == nullptr) {
        std::fprintf(stderr, "versioninfo: no application manifest\n");
        return 1;
    }
    const HGLOBAL loaded = ::LoadResource(module, manifest);
    const char* text = static_cast<const char*>(::LockResource(loaded));
    // Resource data carries no terminating null, so its size bounds the print, which must come
    // before the module is freed.
    std::printf("manifest:\n%.*s\n", static_cast<int>(::SizeofResource(module, manifest)), text);
    ::FreeLibrary(module);
    return 0;
}
