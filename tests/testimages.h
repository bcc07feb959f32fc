#pragma once

// Files that both platforms' builds must judge alike, made here so that each
// shows one thing: PNGs whose chunk structure is damaged or merely unusual,
// a JPEG of each kind, and JPEGs damaged or of kinds not read here.

#include <string>
#include <vector>

#include "testsupport.h"

namespace testsupport {

struct testimage {
    std::string name;  // a file name, without spaces
    std::string bytes;
    std::string cause = "";  // of a refused file: how its report starts, after the file's name
    std::string grid = "";   // of a converted file, where known: the grid it must give
};

std::vector<testimage> pngstructures();
std::vector<testimage> jpegkinds();
std::vector<testimage> jpegfaults();

// The bytes of a JPEG that libjpeg writes for photo-like samples.
std::string jpegbytes(int width, int height, int components, const jpegoptions& options = {});
// A 64 x 48 JPEG made by libjpeg, then changed at `offset` from the start of
// its frame header (the SOFn marker) by `bytes`, which replace as many or,
// with `insert`, none.
std::string jpegwithframe(const std::string& bytes, std::size_t offset, bool insert = false);
// A progressive JPEG whose first AC scan appears `copies` times more.
std::string jpegwithrepeatedscan(int copies);

}  // namespace testsupport
