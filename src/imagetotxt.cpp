#include "imagetotxt.h"

#include <string>

#include "failure.h"
#include "gridtext.h"
#include "imagereader.h"
#include "platform.h"

using namespace imagetotxtlib;

namespace {

const std::filesystem::path outputname = "image.txt";

// Only the first channel counts, but a pixel must be colour: at least red,
// green and blue.
void checklayout(const image& image, const std::filesystem::path& filename) {
    if (image.width == 0 || image.height == 0 || image.channels >= 3) return;
    throw failure(filename, std::string(image.layout) + " image (" + std::to_string(image.channels) + " channel" +
                                (image.channels == 1 ? "" : "s") +
                                " per pixel); a colour image with at least 3 channels is needed");
}

}  // namespace

void imagetotxt(const std::filesystem::path& filename) {
    const image image = readimage(filename);
    // Checked before the output is touched, so a rejected image leaves an
    // earlier "image.txt" as it was.
    checklayout(image, filename);
    outputfile file(outputname);
    writegrid(image, file);
    file.commit();
}
