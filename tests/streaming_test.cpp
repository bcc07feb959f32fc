// Rows in bands from the decoding thread to the writing one, failures on
// either side part-way, and the progress line on a terminal.

#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "bandstream.h"
#include "formatimages.h"
#include "progressline.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// Sets a flag as the thread it belongs to ends: after everything that thread
// ran, and so after whatever it recorded on its way out.
struct threadend {
    std::atomic<bool>* ended = nullptr;
    ~threadend() {
        if (ended != nullptr) *ended = true;
    }
};
thread_local threadend decodingthread;

// An image of `height` rows 10,000 pixels wide, a few rows to a band, whose
// row r holds the value r % 251 throughout. It fails on reaching row
// `failat`. `decoderended` is set once the thread that decoded it has ended.
constexpr int endingsignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE};
class fakesource final : public imagetotxtlib::imagesource {
public:
    explicit fakesource(std::size_t height, std::size_t failat = SIZE_MAX) : failat(failat) {
        shape = {10000, height, 3, "truecolour"};
    }
    void readrows(std::uint8_t* pixels, std::size_t count) override {
        decodingthread.ended = &decoderended;
        sigset_t blocked;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        // Every signal whose default ends the process.
        terminationblocked = std::all_of(std::begin(endingsignals), std::end(endingsignals),
                                         [&](int signal) { return sigismember(&blocked, signal) == 1; });
        ++bands;
        for (std::size_t i = 0; i < count; ++i, ++next) {
            if (next == failat) throw std::runtime_error("decoder failed");
            std::fill_n(pixels + i * shape.rowbytes(), shape.rowbytes(), static_cast<std::uint8_t>(next % 251));
        }
    }
    void finish() override { ++finished; }
    ~fakesource() override {
        // Decoded on this thread, alone: the flag must not outlive the source.
        if (decodingthread.ended == &decoderended) decodingthread.ended = nullptr;
    }

    const std::size_t failat;
    std::size_t next = 0;
    std::atomic<int> bands = 0;
    std::atomic<int> finished = 0;
    std::atomic<bool> decoderended = false;
    std::atomic<bool> terminationblocked = false;  // on the thread that decoded last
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
    // Signals that end the run reach the writing thread, which tidies up:
    // the decoding thread has them blocked.
    if (std::thread::hardware_concurrency() >= 2) {
        EXPECT_TRUE(source.terminationblocked);
    }
}

// Each side's failure stops the other, and the first one is the one thrown.
TEST(Streaming, FirstFailureOnEitherSideStopsBoth) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: one thread decodes and writes in turn";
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
        SCOPED_TRACE("writer fails while the decoder waits for room in the full ring");
        // The writer holds on to the first band until the decoder has filled
        // every buffer and can go no further; its failure must wake it.
        fakesource source(1000);
        EXPECT_THROW(imagetotxtlib::streamrows(source, [&](const std::uint8_t*, std::size_t) {
            while (source.bands < 4) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            throw std::runtime_error("writer failed");
        }), std::runtime_error);
        EXPECT_TRUE(source.decoderended);
        EXPECT_EQ(source.bands, 4);
        EXPECT_EQ(source.finished, 0);
    }
    {
        SCOPED_TRACE("writer fails after the decoder did");
        // The writer holds on to the first band until the decoding thread has
        // failed and ended, well within the bands it may run ahead.
        fakesource source(1000, 10);
        EXPECT_THROW(
            try {
                imagetotxtlib::streamrows(source, [&](const std::uint8_t*, std::size_t) {
                    while (!source.decoderended) std::this_thread::yield();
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

// Where no second thread can be had, one thread decodes and writes, and
// still reads the image to its end: damage after the last row is refused.
TEST(Streaming, WithoutASecondThreadTheImageIsStillReadToItsEnd) {
    const std::string raw("\0\x00\x09\x63\xCC\x09\x63", 7);  // one row: reds 0 and 204
    const pngchunk ihdr{"IHDR", ihdrdata(2, 1, 8, 2)}, idat{"IDAT", zlibbytes(raw)}, iend{"IEND", ""};
    const struct {
        const char* name;
        std::string image;
        const char* error;  // null: converts
    } cases[] = {
        {"sound", pngbytes({ihdr, idat, iend}), nullptr},
        {"bad checksum on a chunk after the image data",
         pngbytes({ihdr, idat, {"tEXt", std::string("Title\0grid", 10), true}, iend}),
         "imagetotxt: image.png: damaged PNG data: tEXt: CRC error\n"},
    };
    const programcopy program;  // for a run as "nobody"
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        workdir dir;
        fs::permissions(dir.path(), fs::perms::all);
        writefile("image.png", test.image);
        const outcome result = runcopy(program.path(), dir.path(), nosecondthread);
        ASSERT_NE(result.status, 125) << "a second thread could be started";
        if (test.error == nullptr) {
            EXPECT_EQ(result.status, 0) << result.error;
            EXPECT_EQ(readfile("image.txt"), "1.0 0.19999999999999996 \n");
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.error, test.error);
            EXPECT_EQ(dir.entries(), std::set<std::string>{"image.png"});
        }
    }
    // A HEIC and an AVIF: their decoders start threads of their own (libheif
    // would wait for ever for libde265's, and call dav1d's failure damage):
    // refused at once, as lack of resources.
    for (const auto& image : heifkinds()) {
        if (image.name != "heif-grid-rotated.heic" && image.name != "heif-alpha.avif") continue;
        SCOPED_TRACE(image.name);
        workdir dir;
        fs::permissions(dir.path(), fs::perms::all);
        writefile("image.png", image.bytes);
        const outcome result = runcopy(program.path(), dir.path(), nosecondthread);
        ASSERT_NE(result.status, 125) << "a second thread could be started";
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, "imagetotxt: image.png: can't start the decoder's threads: Resource temporarily unavailable\n");
        EXPECT_EQ(dir.entries(), std::set<std::string>{"image.png"});
    }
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

// What was drawn last on `screen`, then as many spaces, between carriage returns.
// The last line drawn is followed by exactly its erasing: as many spaces as
// it has characters (not counting the spaces that erased a longer one).
void expecterasedlast(const std::string& screen) {
    const std::size_t last = screen.rfind("\rimagetotxt: image.png: ");
    ASSERT_NE(last, std::string::npos) << screen;
    const std::size_t next = screen.find('\r', last + 1);
    ASSERT_NE(next, std::string::npos) << screen;
    std::string shown = screen.substr(last + 1, next - last - 1);
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(screen.substr(last + 1 + shown.size()), std::string(next - last - 1 - shown.size(), ' ') + "\r" +
                                                          std::string(shown.size(), ' ') + "\r")
        << screen;
}

namespace {

// What a progress line labelled as the program labels it draws on a
// terminal of its own while `steps` moves its clock and reports to it.
using clocktime = std::chrono::steady_clock::time_point;
std::string drawnby(const std::function<void(imagetotxtlib::progressline&, clocktime& now)>& steps) {
    terminal tty;
    std::FILE* out = ::fdopen(::dup(tty.slave), "w");
    if (out == nullptr) throw std::runtime_error("can't open the terminal");
    clocktime now{};
    {
        imagetotxtlib::progressline line(out, "imagetotxt: image.png: ", [&] { return now; });
        steps(line, now);
    }
    std::fclose(out);
    return tty.screen();
}

}  // namespace

TEST(Progress, ShowsAfterASecondAtMostTenTimesASecondThenErases) {
    using namespace std::chrono_literals;
    const std::string screen = drawnby([](imagetotxtlib::progressline& line, clocktime& now) {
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
        line.update(199, 200);  // rounded down: never 100% before the end
        now += 200ms;
        line.update(100, 100);  // drawn
    });
    EXPECT_EQ(screen,
              "\rimagetotxt: image.png: 42%\rimagetotxt: image.png: 50%\rimagetotxt: image.png: 99%"
              "\rimagetotxt: image.png: 100%\r" +
                  std::string(27, ' ') + "\r");
}

// Before the first row, the line tells how much of the input has been read,
// under the same rules; the rows' figure then takes over, and a shorter
// text blanks what is left of a longer one.
TEST(Progress, BeforeTheFirstRowShowsTheInputRead) {
    using namespace std::chrono_literals;
    const std::string screen = drawnby([](imagetotxtlib::progressline& line, clocktime& now) {
        now += 900ms;
        line.reading(10, 100);  // within the first second: nothing
        now += 100ms;
        line.reading(0, 100);  // drawn: nothing read yet
        now += 100ms;
        line.reading(0, 100);  // the same text: not drawn again
        now += 100ms;
        line.reading(379, 1000);
        now += 100ms;
        line.update(7, 100);
    });
    EXPECT_EQ(screen,
              "\rimagetotxt: image.png: 0% (0% of the input read)\rimagetotxt: image.png: 0% (37% of the input read)"
              "\rimagetotxt: image.png: 7%" +
                  std::string(24, ' ') + "\r" + std::string(25, ' ') + "\r");
}

// Once rows are reported, a late report of the input read (the decoder
// waiting on more of it) never takes the line back to the input's figure.
TEST(Progress, RowsFigureNeverFallsBackToTheInputRead) {
    using namespace std::chrono_literals;
    const std::string screen = drawnby([](imagetotxtlib::progressline& line, clocktime& now) {
        now += 1100ms;
        line.update(7, 100);
        now += 200ms;
        line.reading(500, 1000);
        now += 200ms;
        line.update(8, 100);
    });
    EXPECT_EQ(screen, "\rimagetotxt: image.png: 7%\rimagetotxt: image.png: 8%\r" + std::string(25, ' ') + "\r");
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

// The line goes where the reports go: it is drawn when standard error is a
// terminal, whatever standard output is, and never into a standard error
// that is not one. The run is held past its first second by a FIFO as
// image.txt, read only once the program is writing and has filled it.
TEST(Progress, DrawnOnlyWhenStandardErrorIsATerminal) {
    workdir dir;
    const int width = 2000, height = 200;  // a grid of 8 MB, many bands
    writeredpng("image.png", width, height, std::vector<std::uint8_t>(width * height, 204));
    for (const bool stderrterminal : {true, false}) {
        SCOPED_TRACE(stderrterminal ? "standard error a terminal" : "standard output a terminal");
        std::error_code ignored;
        fs::remove("image.txt", ignored);
        ::mkfifo("image.txt", 0644);
        fiforeader reader("image.txt");
        terminal tty;
        const running run = startprogram(IMAGETOTXT_PROGRAM, dir.path(), {}, [&] {
            if (stderrterminal) {
                ::dup2(tty.slave, STDERR_FILENO);
                ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
            } else {
                ::dup2(tty.slave, STDOUT_FILENO);  // standard error stays the test's pipe
            }
        }, 60);
        ASSERT_TRUE(reader.waituntilfull());
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const std::string grid = reader.readall();
        const outcome result = finishprogram(run);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(grid, knowngrid(width, std::vector<std::uint8_t>(width * height, 204)));
        const std::string screen = tty.screen();
        if (stderrterminal) {
            EXPECT_EQ(screen.rfind("\rimagetotxt: image.png: ", 0), 0u) << screen;
            EXPECT_NE(screen.find("%"), std::string::npos) << screen;
            EXPECT_TRUE(screen.ends_with(" \r")) << screen;  // erased
        } else {
            EXPECT_EQ(screen, "");
            EXPECT_EQ(result.error, "");
        }
    }
}


// A run ended by a signal while the line shows leaves no line behind: it is
// erased before the signal takes effect. The program stops itself after
// each write of its grid, so the line is sure to show, and the run sure to
// be mid-write, when the signal comes.
TEST(Progress, ErasedWhenASignalEndsTheRun) {
    workdir dir;
    const int width = 4000, height = 300;  // a grid of 24 MB, many bands and writes
    writeredpng("image.png", width, height, std::vector<std::uint8_t>(width * height, 204));
    terminal tty;
    const running run = startprogram(IMAGETOTXT_PROGRAM, dir.path(), {}, [&] {
        ::dup2(tty.slave, STDERR_FILENO);
        preloadfault("stop-after-each-write");
    }, 60);
    ASSERT_TRUE(waituntilstopped(run));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the quiet first second
    std::string screen;
    for (int write = 0; write < 20 && screen.find('%') == std::string::npos; ++write) {
        ::kill(run.pid, SIGCONT);
        ASSERT_TRUE(waituntilstopped(run));
        screen += tty.screen();
    }
    ASSERT_NE(screen.find('%'), std::string::npos) << "the line never showed";
    ::kill(run.pid, SIGTERM);
    ::kill(run.pid, SIGCONT);
    const outcome result = finishprogram(run);
    screen += tty.screen();
    EXPECT_EQ(result.status, -SIGTERM);
    expecterasedlast(screen);
    EXPECT_EQ(dir.entries(), std::set<std::string>{"image.png"});
}

// The same where image.txt is a FIFO, written into directly, with no
// temporary file to remove: the run is held by the FIFO's reader, which
// takes a little at a time until the line shows, then the signal comes while
// the program waits to write.
TEST(Progress, ErasedWhenASignalEndsARunIntoAFifo) {
    workdir dir;
    const int width = 4000, height = 300;
    writeredpng("image.png", width, height, std::vector<std::uint8_t>(width * height, 204));
    ::mkfifo("image.txt", 0644);
    fiforeader reader("image.txt");
    terminal tty;
    const running run = startprogram(IMAGETOTXT_PROGRAM, dir.path(), {}, [&] { ::dup2(tty.slave, STDERR_FILENO); }, 60);
    ASSERT_TRUE(reader.waituntilfull());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the quiet first second
    std::string screen;
    // The grid is 24 MB; the line shows once a band is written, long before
    // the reader has taken it all, so the run is still writing then.
    for (int round = 0; round < 500 && screen.find('%') == std::string::npos; ++round) {
        reader.drain(std::size_t{64} << 10);
        screen += tty.screen();  // waits a little for what the program draws
    }
    ASSERT_NE(screen.find('%'), std::string::npos) << "the line never showed";
    ::kill(run.pid, SIGTERM);
    const outcome result = finishprogram(run);
    screen += tty.screen();
    EXPECT_EQ(result.status, -SIGTERM);
    expecterasedlast(screen);
}

// A progressive JPEG is read to its end before its first row comes out; the
// line shows meanwhile how much of it has been read. The program stops
// itself after each read of the input, so that the reading outlasts the
// quiet first second whatever the machine's speed.
TEST(Progress, ShowsTheInputReadWhileScansAreRead) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: nothing draws while the decoder works";
    workdir dir;
    const int width = 1000, height = 1000;  // about 2 MB of noise: many reads
    std::vector<std::uint8_t> samples(std::size_t{width} * height * 3);
    std::uint32_t seed = 1;
    for (auto& sample : samples) sample = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
    writejpeg("image.png", width, height, 3, samples, {.progressive = true, .quality = 95});
    ASSERT_GT(fs::file_size("image.png"), std::uintmax_t{8} << 16);
    terminal tty;
    const running run = startprogram(IMAGETOTXT_PROGRAM, dir.path(), {}, [&] {
        ::dup2(tty.slave, STDERR_FILENO);
        preloadfault("stop-after-each-read");
    }, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the quiet first second
    std::string screen;
    while (waituntilstopped(run)) {
        ::kill(run.pid, SIGCONT);
        screen += tty.screen();
    }
    const outcome result = finishprogram(run);
    screen += tty.screen();
    EXPECT_EQ(result.status, 0) << result.error;
    const std::string readingline = "\rimagetotxt: image.png: 0% (";
    const std::size_t reading = screen.find(readingline);
    ASSERT_NE(reading, std::string::npos) << screen;
    EXPECT_EQ(reading, screen.find("\rimagetotxt: image.png: ")) << "a row's figure came first: " << screen;
    // The figure read grows as the file is read, and never falls back.
    int last = -1;
    for (std::size_t at = reading; at != std::string::npos; at = screen.find(readingline, at + 1)) {
        const int figure = std::stoi(screen.substr(at + readingline.size()));
        EXPECT_GE(figure, last) << screen;
        EXPECT_EQ(screen.find("% of the input read)", at), at + readingline.size() + std::to_string(figure).size()) << screen;
        last = figure;
    }
    EXPECT_GT(last, 0) << screen;
    expecterasedlast(screen);
}
