#pragma once

// Files that both platforms' builds must judge alike, made here so that each
// shows one thing: PNGs whose chunk structure is damaged or merely unusual,
// and a JPEG of each kind.

#include <string>
#include <vector>

namespace testsupport {

struct testimage {
    std::string name;   // a file name, without spaces
    std::string bytes;
    // Damage inside the zlib data of a PNG, not in its chunks: a matter for
    // the decoder, which each platform judges in its own way.
    bool zlibdamage = false;
};

std::vector<testimage> pngstructures();
std::vector<testimage> jpegkinds();

}  // namespace testsupport
