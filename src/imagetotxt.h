#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

// Converts the image `filename` into grid text in the file "image.txt" of the
// current working directory, whatever directory the input lies in: one line
// per pixel row, top row first, and on each line, for each pixel from the
// left, 1 - red/255 as the shortest decimal text that reads back to the same
// binary64 value, followed by one space.
//
// The input may be in any format read here (PNG, JPEG, TIFF, WebP, BMP,
// ICO), told apart by content; the image must have colour pixels (at least 3
// channels). "image.txt" is replaced atomically: on any failure it is left
// exactly as it was. Failures are thrown as std::runtime_error
// (std::bad_alloc when memory runs out), whose what() reads "file: cause".
//
// The image is decoded and written row by row, not held whole in memory
// (except an interlaced PNG, a progressive JPEG's coefficients and a WebP,
// each judged first against the memory the process may use), on two threads
// where the machine has two cores; the call returns only once both are done.
// Before writing, the free space of the output's file system is checked
// against the least the grid can take.
void imagetotxt(const std::filesystem::path& filename);

// Told, on the calling thread, how far a run has got: rows written so far,
// out of all rows.
using progressreport = std::function<void(std::uint64_t rows, std::uint64_t of)>;

// The same, telling `progress` after each stretch of rows written.
void imagetotxt(const std::filesystem::path& filename, const progressreport& progress);

// Told, on the calling thread, how much of the input has been read while no
// row can be written yet (a file of several scans, or an interlaced one, is
// read to its end first): bytes read so far, out of all bytes.
using readingreport = std::function<void(std::uint64_t bytes, std::uint64_t of)>;

// The same, also telling `reading` about ten times a second until the first
// row is written, where the machine has two cores.
void imagetotxt(const std::filesystem::path& filename, const progressreport& progress, const readingreport& reading);
