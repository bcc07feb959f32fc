#include "failure.h"

#include <cstring>

namespace imagetotxtlib {

failure::failure(const std::filesystem::path& file, const std::string& cause)
    : std::runtime_error(file.string() + ": " + cause) {}

std::string systemcause(int error) { return std::strerror(error); }

}  // namespace imagetotxtlib
