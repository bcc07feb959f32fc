#include "imagetotxt.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "bandstream.h"
#include "failure.h"
#include "gridtext.h"
#include "imagereader.h"
#include "platform.h"

using namespace imagetotxtlib;

namespace {

const std::filesystem::path outputname = "image.txt";

// A size in bytes for a person: "47 GiB", "3.5 MiB", rounded up or down to
// the figure shown.
std::string sizetext(std::uint64_t bytes, bool roundup) {
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    unsigned unit = 0;
    while (unit + 1 < std::size(units) && bytes >> (10 * (unit + 1)) != 0) ++unit;
    if (unit == 0) return std::to_string(bytes) + " bytes";
    const std::uint64_t scale = std::uint64_t{1} << (10 * unit);
    const std::uint64_t whole = bytes / scale, rest = bytes % scale;
    if (whole >= 10) return std::to_string(whole + (roundup && rest != 0)) + " " + units[unit];
    // Below 10, in tenths.
    std::uint64_t tenths = whole * 10 + rest * 10 / scale;
    if (roundup && rest * 10 % scale != 0) ++tenths;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text + " " + units[unit];
}

// The grid takes at least "1.0 " or "0.0 " per pixel and a line break per
// row. A file that can't hold that much fails now, not once the disk is full.
void checkspace(const outputfile& file, const imageheader& header) {
    const std::uint64_t least = (4 * std::uint64_t{header.width} + linebreaksize) * header.height;
    const std::uint64_t free = file.freespace();
    if (least <= free) return;
    throw failure(outputname, "not enough space for the grid: it needs at least " + sizetext(least, true) + ", " +
                                  sizetext(free, false) + " are free");
}

}  // namespace

void imagetotxt(const std::filesystem::path& filename) { imagetotxt(filename, nullptr); }

void imagetotxt(const std::filesystem::path& filename, const progressreport& progress) {
    imagetotxt(filename, progress, nullptr);
}

void imagetotxt(const std::filesystem::path& filename, const progressreport& progress, const readingreport& reading) {
    bytesource input(filename);
    const std::uint64_t inputsize = input.length();
    const auto inputread = input.readcount();
    const memorybudget memorylimit = availablememory();
    const std::unique_ptr<imagesource> source = openimage(std::move(input), filename, memorylimit);
    const imageheader& header = source->header();
    // Checked before the output is touched, so a rejected image leaves an
    // earlier "image.txt" as it was: its layout, and everything the run
    // will hold, the decoder's share and the bands on their way to the grid.
    checkcolour(filename, header);
    checkheld(filename, "decoding it, with the rows on their way to the grid, needs", header.held + bandmemory(header),
              memorylimit);
    outputfile file(outputname);
    if (memorylimit.pagecachecounts) file.pacewriteback();
    checkspace(file, header);
    gridwriter grid(file, linebreak);
    std::uint64_t rowsdone = 0;
    streamrows(*source, [&](const std::uint8_t* pixels, std::size_t rows) {
        grid.writerows(pixels, rows, header.width, header.channels);
        rowsdone += rows;
        if (progress) progress(rowsdone, header.height);
    }, [&] {
        if (reading && rowsdone == 0) reading(inputread->load(std::memory_order_relaxed), inputsize);
    });
    grid.flush();
    file.commit();
}
