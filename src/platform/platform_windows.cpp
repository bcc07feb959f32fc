// Windows side of platform.h.

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cwchar>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "failure.h"
#include "platform.h"
#include "windowserror.h"

namespace imagetotxtlib {

std::FILE* openforreading(const std::filesystem::path& filename) {
    // Opening a directory fails as "Permission denied" here; say what it is.
    const DWORD attributes = ::GetFileAttributesW(filename.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw failure(filename, systemcause(EISDIR));
    std::FILE* file = ::_wfopen(filename.c_str(), L"rb");
    if (file == nullptr) throw failure(filename, systemcause(errno));
    // Only a file on disk: a pipe or a device (a link to /dev/zero under
    // Wine) would be read without end or not at all.
    if (::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)))) != FILE_TYPE_DISK) {
        std::fclose(file);
        throw failure(filename, "not a regular file");
    }
    return file;
}

bool stderristerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

consolefacts thisconsole() {
    consolefacts facts;
    DWORD processes[2];
    facts.consoleprocesses = ::GetConsoleProcessList(processes, 2);
    USEROBJECTFLAGS flags{};
    const HWINSTA station = ::GetProcessWindowStation();
    facts.visiblestation = station != nullptr &&
                           ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
                           (flags.dwFlags & WSF_VISIBLE) != 0;
    facts.stderronconsole = stderristerminal();
    return facts;
}

std::wstring widetext(const std::string& text) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

}  // namespace

void showfailurewindow(const std::string& report) {
    if (!wantsfailurewindow(thisconsole())) return;
    // The console closes with the process: the window keeps the report
    // until it is read.
    ::MessageBoxW(nullptr, widetext(report).c_str(), L"imagetotxt", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

pixelmemory::pixelmemory(std::size_t size) noexcept {
    if (size == 0) return;
    // Committed pages are zero-filled on first touch, like anonymous memory elsewhere.
    bytes = static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    length = bytes != nullptr ? size : 0;
}

pixelmemory::~pixelmemory() {
    if (bytes != nullptr) ::VirtualFree(bytes, 0, MEM_RELEASE);
}

std::string windowscause(unsigned long error) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    std::string cause = length != 0 ? std::string(text, length) : "Windows error " + std::to_string(error);
    if (text != nullptr) ::LocalFree(text);
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r' || cause.back() == ' ' || cause.back() == '.'))
        cause.pop_back();
    std::replace(cause.begin(), cause.end(), '\n', ' ');
    std::replace(cause.begin(), cause.end(), '\r', ' ');
    return cause;
}

namespace {

// A signal that would end the process mid-write must not leave the temporary
// file behind; see the POSIX side. Ctrl-C arrives as SIGINT.
constexpr int endingsignals[] = {SIGINT, SIGTERM, SIGBREAK};
wchar_t pendingname[MAX_PATH + 1];
volatile std::sig_atomic_t pending = 0;
volatile std::sig_atomic_t progresswidth = 0;

void eraseprogress() noexcept {
    const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
    writeerase(static_cast<std::size_t>(progresswidth), [console](const char* text, std::size_t size) {
        DWORD written = 0;
        ::WriteFile(console, text, static_cast<DWORD>(size), &written, nullptr);
    });
}

extern "C" void onendingsignal(int signal) {
    if (pending) ::_wunlink(pendingname);
    eraseprogress();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

unsigned guardsignals(const std::filesystem::path& name) {
    pending = 0;
    const std::wstring text = name.wstring();
    if (text.size() >= std::size(pendingname)) return 0;
    std::copy(text.begin(), text.end(), pendingname);
    pendingname[text.size()] = L'\0';
    pending = 1;
    unsigned guarded = 0;
    for (unsigned i = 0; i < std::size(endingsignals); ++i) {
        const auto previous = std::signal(endingsignals[i], onendingsignal);
        if (previous == SIG_DFL)
            guarded |= 1u << i;
        else if (previous != SIG_ERR)
            std::signal(endingsignals[i], previous);  // the caller's choice stands
    }
    return guarded;
}

void unguardsignals(unsigned guarded) {
    for (unsigned i = 0; i < std::size(endingsignals); ++i)
        if (guarded & (1u << i)) std::signal(endingsignals[i], SIG_DFL);
    pending = 0;
}

// Fails where the target exists but can't be replaced: a directory, a
// read-only file, a file another program holds open without sharing.
void checktarget(const std::filesystem::path& target) {
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
        throw failure(target, windowscause(error));
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw failure(target, systemcause(EISDIR));
    const HANDLE probe = ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) throw failure(target, windowscause(::GetLastError()));
    ::CloseHandle(probe);
}

// The file that opening `name` for writing reaches: through a symbolic link
// (or a directory junction on its way) the file it leads to, as the system
// resolves it; `name` itself where nothing is there yet, or where the path
// can't be resolved to one with a drive letter. Replacing that file in its
// own directory keeps the link, as on other systems.
std::filesystem::path reachedfile(const std::filesystem::path& name) {
    const HANDLE handle = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return name;
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
    }
    ::CloseHandle(handle);
    if (length == 0 || length >= path.size()) return name;
    path.resize(length);
    return path;
}

std::filesystem::path temporaryname(const std::filesystem::path& target, unsigned attempt) {
    const auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::wstring name(L".");
    name += target.filename().wstring();
    name += L'.';
    name += std::to_wstring(::GetCurrentProcessId());
    name += L'-';
    name += std::to_wstring((ticks + attempt) % 1000000007u);
    name += L".tmp";
    return target.parent_path() / name;
}

}  // namespace

// Here a console's Ctrl-C runs its handler on a thread of its own anyway.
void withendingsignalsblocked(const std::function<void()>& start) { start(); }

void setprogresswidth(std::size_t width) noexcept {
    progresswidth = static_cast<std::sig_atomic_t>(std::min<std::size_t>(width, 4096));
}

namespace {
HANDLE handleof(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }
}  // namespace

outputfile::outputfile(const std::filesystem::path& targetname) : target(targetname), replaced(reachedfile(targetname)) {
    checktarget(target);
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; handle == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporaryname(replaced, attempt);
        unguardsignals(guardedsignals);
        guardedsignals = guardsignals(temporary);
        // Shared for deletion: Ctrl-C's handler removes the file while it is open.
        handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        file = reinterpret_cast<std::intptr_t>(handle);
        const DWORD error = ::GetLastError();
        if (handle == INVALID_HANDLE_VALUE && (error != ERROR_FILE_EXISTS || attempt == 100)) {
            temporary.clear();  // not ours to remove
            discard();
            throw failure(target, windowscause(error));
        }
    }
}

outputfile::~outputfile() { discard(); }

void outputfile::discard() noexcept {
    if (handleof(file) != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handleof(file));
        file = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    }
    if (!temporary.empty()) {
        ::DeleteFileW(temporary.c_str());
        temporary.clear();
    }
    unguardsignals(guardedsignals);
    guardedsignals = 0;
}

// The text comes with CR LF line breaks already, as text files here end lines.
void outputfile::write(const char* text, std::size_t size) {
    const char* out = text;
    for (std::size_t left = size; left != 0;) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, DWORD{1} << 30));
        DWORD written = 0;
        if (!::WriteFile(handleof(file), out, chunk, &written, nullptr)) throw failure(target, windowscause(::GetLastError()));
        out += written;
        left -= written;
    }
}

// Windows holds no process's writes to a memory limit of its own.
void outputfile::pacewriteback() {}

std::uint64_t outputfile::freespace() const {
    std::filesystem::path directory = temporary.parent_path();
    if (directory.empty()) directory = L".";
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr)) return UINT64_MAX;
    return available.QuadPart;
}

void outputfile::commit() {
    const BOOL closed = ::CloseHandle(handleof(file));
    file = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    if (!closed) throw failure(target, windowscause(::GetLastError()));
    if (!::MoveFileExW(temporary.c_str(), replaced.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw failure(target, windowscause(::GetLastError()));
    temporary.clear();
    unguardsignals(guardedsignals);
    guardedsignals = 0;
}

}  // namespace imagetotxtlib
