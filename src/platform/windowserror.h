#pragma once

#include <string>

namespace imagetotxtlib {

// Windows only: the words of a Windows error code (or an HRESULT that
// carries one), on one line.
std::string windowscause(unsigned long error);

}  // namespace imagetotxtlib
