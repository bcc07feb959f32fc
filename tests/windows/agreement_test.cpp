// One image, one answer: every input that scripts/test-windows.sh ran through
// the Linux build, run through this build in a working directory whose name
// is not ASCII. Both must give the same grid (this one with CR LF), or refuse
// for the same cause in the same words. PNG and JPEG go through the same
// libraries on both, so they must agree exactly; the one difference allowed,
// listed in `allowed` with its reason, concerns files in neither format. The
// README lists the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "imagetotxt.h"
#include "testcommon.h"

namespace fs = std::filesystem;
using known::readfile;
using known::writefile;
using known::crlflines;

namespace {

// What a build made of one input: a grid with LF line breaks, or the cause of its refusal.
struct outcome {
    bool converted;
    std::string text;
};

bool startswith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

struct allowance {
    const char* names;  // file names, separated by spaces; NAME* for every name that starts so
    const char* reason;
    bool (*holds)(const outcome& onlinux, const outcome& onwindows);
};

const allowance allowed[] = {
    {"xs1n0g01.png xs2n0g01.png xs4n0g01.png xs7n0g01.png xcrn0g04.png xlfn0g04.png heifsweep-grid-rotated-7-ftyp-renamed "
     "heifsweep-alpha-7-ftyp-renamed heifsweep-deep10-7-ftyp-renamed jxlsweep-signature-*",
     "no PNG signature (or one damaged by a text-mode transfer), a HEIF whose ftyp box is renamed, or a JPEG XL "
     "whose signature box is damaged: refused by both, in words that name what each platform reads",
     [](const outcome& onlinux, const outcome& onwindows) {
         return onlinux.text == "not an image in a format read here (PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF, JPEG XL)" && onwindows.text == "not an image format this system can read";
     }},
    {"tiff-dng.tif",
     "a DNG camera raw image: Linux names it, Windows hands it to the system's codecs; neither converts the TIFF of its preview",
     [](const outcome& onlinux, const outcome& onwindows) {
         return onlinux.text == "a DNG camera raw image, a format not read here (PNG, JPEG, TIFF, WebP, BMP, ICO, HEIF, AVIF, JPEG XL)" &&
                !onwindows.converted;
     }},
};
const allowance* allowancefor(const std::string& name) {
    for (const auto& allowance : allowed) {
        std::istringstream names(allowance.names);
        for (std::string pattern; names >> pattern;)
            if (pattern.back() == '*' ? startswith(name, pattern.substr(0, pattern.size() - 1)) : name == pattern)
                return &allowance;
    }
    return nullptr;
}

outcome linuxoutcome(const fs::path& linuxdir, const std::string& name) {
    const fs::path grid = linuxdir / (name + ".txt");
    if (fs::exists(grid)) return {true, readfile(grid)};
    std::string report = readfile(linuxdir / (name + ".err"));
    const std::string start = "imagetotxt: image.png: ";
    EXPECT_TRUE(startswith(report, start) && report.back() == '\n') << report;
    return {false, report.substr(start.size(), report.size() - start.size() - 1)};
}

// A run in the directory `dir`, beside an earlier "image.txt" that a refusal must keep.
outcome windowsoutcome(const fs::path& input, const fs::path& dir) {
    const std::string earlier = "earlier\r\n";
    fs::copy_file(input, dir / "image.png", fs::copy_options::overwrite_existing);
    writefile(dir / "image.txt", earlier);
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    std::string report;
    try {
        imagetotxt("image.png");
    } catch (const std::runtime_error& error) {
        report = error.what();
    }
    fs::current_path(previous);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"image.png", "image.txt"}));
    const std::string grid = readfile(dir / "image.txt");
    if (report.empty()) {
        EXPECT_TRUE(crlflines(grid));
        std::string lf = grid;
        lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
        return {true, lf};
    }
    EXPECT_EQ(grid, earlier);
    EXPECT_EQ(report.find('\n'), std::string::npos) << report;
    EXPECT_TRUE(startswith(report, "image.png: ")) << report;
    return {false, report.substr(std::min<std::size_t>(report.size(), 11))};
}

}  // namespace

TEST(Agreement, EveryFileGetsTheLinuxBuildsAnswer) {
    const fs::path agreement(AGREEMENT_DIR);
    std::random_device random;
    const fs::path top = fs::temp_directory_path() / ("imagetotxt-agreement-" + std::to_string(random()));
    const fs::path dir = top / fs::path(u8"Bilder Überblick 写真");
    fs::create_directories(dir);
    int compared = 0, differing = 0;
    for (const auto& entry : fs::directory_iterator(agreement / "inputs")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const outcome onlinux = linuxoutcome(agreement / "linux", name);
        const outcome onwindows = windowsoutcome(entry.path(), dir);
        ++compared;
        if (onlinux.converted == onwindows.converted && onlinux.text == onwindows.text) continue;
        ++differing;
        const allowance* allowance = allowancefor(name);
        const auto show = [](const outcome& result) {
            return result.converted ? "a grid of " + std::to_string(std::count(result.text.begin(), result.text.end(), '\n')) + " rows"
                                    : "\"" + result.text + "\"";
        };
        EXPECT_TRUE(allowance != nullptr && allowance->holds(onlinux, onwindows))
            << "Linux: " << show(onlinux) << "\nWindows: " << show(onwindows);
    }
    std::error_code ignored;
    fs::remove_all(top, ignored);
    std::printf("%d files compared, %d within an allowed difference\n", compared, differing);
    EXPECT_GT(compared, 250) << "too few inputs in " << agreement;
}
