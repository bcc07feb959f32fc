// The PNG conformance suite: its file names give each image's colour type
// (fifth character), interlacing (fourth) and, with a leading x, damage.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "gridtext.h"
#include "imagetotxt.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

struct suitefile {
    std::string name;
    fs::path path;
    // The indexing here and below relies on suitefiles() keeping only stems of exactly eight
    // characters.
    bool damaged() const { return name[0] == 'x'; }
    int colourtype() const { return name[4] - '0'; }
    // Damaged files are ruled out first, so a digit in their name never sends them down the
    // converting path.
    bool truecolour() const { return !damaged() && (colourtype() == 2 || colourtype() == 6); }
};

std::vector<suitefile> suitefiles() {
    std::vector<suitefile> files;
    for (const auto& entry : fs::directory_iterator(shared("pngsuite")))
        if (entry.path().extension() == ".png" && entry.path().stem().string().size() == 8)
            files.push_back({entry.path().stem().string(), entry.path()});
    // Directory iteration order is unspecified; sorting makes runs and their traces repeatable.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return files;
}


}  // namespace

TEST(PngSuite, TruecolourConvertsAndOtherLayoutsFailNamed) {
    const auto files = suitefiles();
    // Without this floor, an empty or partly filled suite folder would let the loop pass with
    // little checked.
    ASSERT_GT(files.size(), 150u);
    const std::map<int, std::string> layouts{
        {0, "greyscale image (1 channel per pixel)"},
        {3, "indexed-colour image (1 channel per pixel)"},
        {4, "greyscale with alpha image (2 channels per pixel)"},
    };
    std::map<std::string, std::string> grids;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        // Made anew for each image, so an earlier image.txt can't upset the empty-directory checks
        // after a failure.
        workdir dir;
        if (file.truecolour()) {
            ASSERT_NO_THROW(imagetotxt(file.path));
            grids[file.name] = readfile("image.txt");
            EXPECT_EQ(grids[file.name], pnggrid(file.path));
        } else if (file.damaged()) {
            const std::string message = failuremessage(file.path);
            // rfind with position 0 matches only at the start, so the message must begin with the
            // path.
            EXPECT_EQ(message.rfind(file.path.string() + ": ", 0), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            EXPECT_EQ(dir.entries(), std::set<std::string>{});
        } else {
            // at() throws for a colour type missing from the map, which fails the test.
            EXPECT_EQ(failuremessage(file.path), file.path.string() + ": " + layouts.at(file.colourtype()) +
                                                     "; a colour image with at least 3 channels is needed");
            EXPECT_EQ(dir.entries(), std::set<std::string>{});
        }
    }

    int twins = 0;
    for (const auto& [name, grid] : grids) {
        if (name[3] != 'i') continue;
        std::string twin = name;
        twin[3] = 'n';
        // Checked before grids[twin], which would otherwise insert an empty grid while the map is
        // being walked. For example, basi2c08 needs basn2c08.
        ASSERT_TRUE(grids.count(twin)) << name;
        EXPECT_EQ(grid, grids[twin]) << name;
        ++twins;
    }
    // Keeps the comparison from passing because no interlaced names were found.
    EXPECT_GE(twins, 4);
}
