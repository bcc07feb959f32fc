#pragma once

#include <filesystem>

// Converts the image `filename` into grid text in the file "image.txt" of the
// current working directory, whatever directory the input lies in: one line
// per pixel row, top row first, and on each line, for each pixel from the
// left, 1 - red/255 as the shortest decimal text that reads back to the same
// binary64 value, followed by one space.
//
// The input may be PNG or JPEG, told apart by content; the image must have
// colour pixels (at least 3 channels). "image.txt" is replaced atomically: on
// any failure it is left exactly as it was. Failures are thrown as
// std::runtime_error (std::bad_alloc when memory runs out), whose what() reads
// "file: cause".
void imagetotxt(const std::filesystem::path& filename);
