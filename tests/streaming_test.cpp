// Rows in bands from the decoding thread to the writing one, failures on
// either side part-way, and the progress line on a terminal.

#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "bandstream.h"
#include "progressline.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// An image of `height` rows 10,000 pixels wide, a few rows to a band, whose
// row r holds the value r % 251 throughout. It fails on reaching row
// `failat`, and can be made to wait before each band.
class fakesource final : public imagetotxtlib::imagesource {
public:
    explicit fakesource(std::size_t height, std::size_t failat = SIZE_MAX) : failat(failat) {
        shape = {10000, height, 3, "truecolour"};
    }
    void readrows(std::uint8_t* pixels, std::size_t count) override {
        ++bands;
        for (std::size_t i = 0; i < count; ++i, ++next) {
            if (next == failat) {
                failed = true;
                throw std::runtime_error("decoder failed");
            }
            std::fill_n(pixels + i * shape.rowbytes(), shape.rowbytes(), static_cast<std::uint8_t>(next % 251));
        }
    }
    void finish() override { ++finished; }

    const std::size_t failat;
    std::size_t next = 0;
    std::atomic<int> bands = 0;
    std::atomic<int> finished = 0;
    std::atomic<bool> failed = false;
};

}  // namespace

TEST(Streaming, HandsEveryRowInOrderThenFinishes) {
    fakesource source(1000);
    std::size_t rows = 0;
    int bands = 0;
    imagetotxtlib::streamrows(source, [&](const std::uint8_t* pixels, std::size_t count) {
        ++bands;
        for (std::size_t i = 0; i < count; ++i, ++rows) {
            const std::uint8_t* row = pixels + i * source.header().rowbytes();
            ASSERT_EQ(row[0], rows % 251);
            ASSERT_EQ(row[source.header().rowbytes() - 1], rows % 251);
        }
    });
    EXPECT_EQ(rows, 1000u);
    EXPECT_GT(bands, 1);
    EXPECT_EQ(source.finished, 1);
}

// Each side's failure stops the other, and the first one is the one thrown.
TEST(Streaming, FirstFailureOnEitherSideStopsBoth) {
    {
        SCOPED_TRACE("decoder fails after bands were written");
        fakesource source(1000, 700);
        std::size_t written = 0;
        EXPECT_THROW(
            try {
                imagetotxtlib::streamrows(source, [&](const std::uint8_t*, std::size_t count) { written += count; });
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "decoder failed");
                throw;
            },
            std::runtime_error);
        EXPECT_GT(written, 0u);
        EXPECT_LE(written, 700u);
        EXPECT_EQ(source.finished, 0);
    }
    {
        SCOPED_TRACE("writer fails while the decoder runs");
        fakesource source(1000);
        int bands = 0;
        EXPECT_THROW(
            try {
                imagetotxtlib::streamrows(source, [&](const std::uint8_t*, std::size_t) {
                    if (++bands == 3) throw std::runtime_error("writer failed");
                });
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "writer failed");
                throw;
            },
            std::runtime_error);
        // The decoder stopped within the few bands it may run ahead.
        EXPECT_LT(source.bands, 3 + 8);
        EXPECT_EQ(source.finished, 0);
    }
    {
        SCOPED_TRACE("writer fails after the decoder did");
        // Within the few bands the decoder may run ahead of the stalled writer.
        fakesource source(1000, 10);
        EXPECT_THROW(
            try {
                imagetotxtlib::streamrows(source, [&](const std::uint8_t*, std::size_t) {
                    while (!source.failed) std::this_thread::yield();
                    throw std::runtime_error("writer failed");
                });
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "decoder failed");
                throw;
            },
            std::runtime_error);
    }
}

// Damage far into the image data, found after many bands were written: the
// temporary file goes and the earlier grid stays.
TEST(Streaming, DamageAfterTheFirstBandsKeepsEarlierGrid) {
    workdir dir;
    const int width = 2000, height = 400;
    writepng("whole.png", width, height, PNG_COLOR_TYPE_RGB, 8, [&] {
        std::vector<std::uint16_t> samples(width * height * 3);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i * 7919 % 256);
        return samples;
    }());
    // Cut at 90% of the file: the image data ends early, far past the first band.
    const std::string whole = readfile("whole.png");
    writefile("image.png", whole.substr(0, whole.size() * 9 / 10));
    writefile("image.txt", "earlier grid\n");
    const outcome result = runprogram(dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error, "imagetotxt: image.png: damaged PNG data: the file ends before the image does\n");
    EXPECT_EQ(readfile("image.txt"), "earlier grid\n");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt", "whole.png"}));
}

namespace {

struct terminal {
    terminal() {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    }
    ~terminal() {
        ::close(master);
        if (slave >= 0) ::close(slave);
    }
    // Everything written to the terminal so far.
    std::string screen() const {
        std::string text;
        char buffer[4096];
        pollfd ready{master, POLLIN, 0};
        while (::poll(&ready, 1, 100) == 1 && (ready.revents & POLLIN)) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    int master = -1;
    int slave = -1;
};

}  // namespace

TEST(Progress, ShowsAfterASecondAtMostTenTimesASecondThenErases) {
    terminal tty;
    std::FILE* out = ::fdopen(::dup(tty.slave), "w");
    ASSERT_NE(out, nullptr);
    using namespace std::chrono_literals;
    std::chrono::steady_clock::time_point now{};
    {
        imagetotxtlib::progressline line(out, "imagetotxt: image.png: ", [&] { return now; });
        now += 500ms;
        line.update(10, 100);  // within the first second: nothing
        now += 500ms;
        line.update(42, 100);  // drawn
        now += 50ms;
        line.update(45, 100);  // too soon after the last
        now += 60ms;
        line.update(50, 100);  // drawn
        now += 200ms;
        line.update(50, 100);  // the same figure: not drawn again
        now += 200ms;
        line.update(100, 100);  // drawn
    }
    std::fclose(out);
    EXPECT_EQ(tty.screen(),
              "\rimagetotxt: image.png: 42%\rimagetotxt: image.png: 50%\rimagetotxt: image.png: 100%\r" +
                  std::string(27, ' ') + "\r");
}

// The program on a terminal: a run shorter than a second shows nothing, and
// a failed one shows exactly its report.
TEST(Progress, ShortRunsShowNothingButTheirReport) {
    workdir dir;
    writeredpng("image.png", 3, 1, {0, 255, 204});
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        if (fails) fs::remove("image.png");
        terminal tty;
        const outcome result = runprogram(dir.path(), {}, [&] { ::dup2(tty.slave, STDERR_FILENO); });
        EXPECT_EQ(result.status, fails ? 1 : 0);
        // The terminal turns each line break into CR LF.
        EXPECT_EQ(tty.screen(), fails ? "imagetotxt: image.png: No such file or directory\r\n" : "");
    }
}
