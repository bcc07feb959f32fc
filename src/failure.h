#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace imagetotxtlib {

// Why a run ended, for the one line that reports it: the file concerned and
// the cause in plain words. what() reads "file: cause".
class failure : public std::runtime_error {
public:
    failure(const std::filesystem::path& file, const std::string& cause);
};

// The cause text of a system error number, as the C library words it.
std::string systemcause(int error);

}  // namespace imagetotxtlib
