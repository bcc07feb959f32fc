#pragma once

// What the tests of every platform share: files read and written whole, the
// report of a failed conversion, and channel values whose texts are known by hand.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "imagetotxt.h"

namespace known {

inline std::string readfile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("can't read " + file.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writefile(const std::filesystem::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("can't write " + file.string());
}

// What a conversion of `input` reports, or "(no failure)".
inline std::string failuremessage(const std::filesystem::path& input) {
    try {
        imagetotxt(input);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no failure)";
}

struct knownvalue {
    std::uint8_t c;
    const char* text;
};

inline const std::vector<knownvalue>& knownvalues() {
    static const std::vector<knownvalue> values{
        {0, "1.0"},
        {1, "0.996078431372549"},
        {4, "0.9843137254901961"},
        {37, "0.8549019607843137"},
        {51, "0.8"},
        {85, "0.6666666666666667"},
        {102, "0.6"},
        {128, "0.4980392156862745"},
        {153, "0.4"},
        {170, "0.33333333333333337"},
        {204, "0.19999999999999996"},
        {254, "0.0039215686274509665"},
        {255, "0.0"},
    };
    return values;
}

// The grid text that the given red values must give, with `linebreak` after
// each row; every value must be one of knownvalues().
inline std::string knowngrid(int width, const std::vector<std::uint8_t>& reds, const char* linebreak = "\n") {
    std::string grid;
    for (std::size_t i = 0; i < reds.size(); ++i) {
        const knownvalue* known = nullptr;
        for (const auto& value : knownvalues())
            if (value.c == reds[i]) known = &value;
        if (known == nullptr) throw std::logic_error("no known text for " + std::to_string(reds[i]));
        grid += known->text;
        grid += ' ';
        if ((i + 1) % static_cast<std::size_t>(width) == 0) grid += linebreak;
    }
    return grid;
}

// Windows text: every line ends in a space and CR LF, and nothing else holds a CR or LF.
inline bool crlflines(const std::string& grid) {
    for (std::size_t at = 0; at < grid.size(); ++at) {
        if (grid[at] == '\n' && (at < 2 || grid[at - 1] != '\r' || grid[at - 2] != ' ')) return false;
        if (grid[at] == '\r' && (at + 1 >= grid.size() || grid[at + 1] != '\n')) return false;
    }
    return grid.empty() || grid.back() == '\n';
}

}  // namespace known
