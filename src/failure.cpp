#include "failure.h"

#include <cstring>

namespace imagetotxtlib {

namespace {
// UTF-8 on every platform, where string() would use the Windows code page.
std::string text(const std::filesystem::path& file) {
    const std::u8string name = file.u8string();
    return std::string(name.begin(), name.end());
}
}  // namespace

failure::failure(const std::filesystem::path& file, const std::string& cause)
    : std::runtime_error(text(file) + ": " + cause) {}

std::string systemcause(int error) { return std::strerror(error); }

}  // namespace imagetotxtlib
