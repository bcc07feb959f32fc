// The program as a person starts it, in a working directory.

#include <gtest/gtest.h>
#include <tiffio.h>
#include <png.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <csignal>
#include <cstring>
#include <thread>

#include "formatimages.h"
#include "platform.h"
#include "testimages.h"
#include "testsupport.h"

using namespace testsupport;

namespace {
const std::string earlier = "earlier grid\n";
}

TEST(Run, ConvertsImagePngAndIgnoresArguments) {
    workdir dir;
    const std::vector<std::uint8_t> reds{0, 255, 204, 51, 170, 254};
    writeredpng("image.png", 3, 2, reds);
    writeredpng("other.png", 1, 1, {0});
    const outcome result = runprogram(dir.path(), {"other.png", "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(readfile("image.txt"), knowngrid(3, reds));
    EXPECT_EQ(readfile("image.txt"), "1.0 0.0 0.19999999999999996 \n0.8 0.33333333333333337 0.0039215686274509665 \n");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt", "other.png"}));
}

TEST(Run, ReplacesAnEarlierGridKeepingItsPermissions) {
    workdir dir;
    writeredpng("image.png", 1, 1, {204});
    writefile("image.txt", earlier);
    ::chmod("image.txt", 0640);
    const outcome result = runprogram(dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readfile("image.txt"), "0.19999999999999996 \n");
    EXPECT_EQ(fs::status("image.txt").permissions(), fs::perms(0640));
}

TEST(Run, MissingInputCreatesNothingAndKeepsEarlierGrid) {
    for (const bool withearlier : {false, true}) {
        SCOPED_TRACE(withearlier);
        workdir dir;
        if (withearlier) writefile("image.txt", earlier);
        const outcome result = runprogram(dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, "imagetotxt: image.png: No such file or directory\n");
        if (withearlier) {
            EXPECT_EQ(readfile("image.txt"), earlier);
        }
        EXPECT_EQ(dir.entries().size(), withearlier ? 1u : 0u);
    }
}

TEST(Run, ColourlessLayoutsFailAndKeepEarlierGrid) {
    const struct {
        const char* layout;
        int colourtype, depth, channels;
    } cases[] = {
        {"greyscale image (1 channel per pixel)", PNG_COLOR_TYPE_GRAY, 8, 1},
        {"greyscale image (1 channel per pixel)", PNG_COLOR_TYPE_GRAY, 2, 1},
        {"greyscale with alpha image (2 channels per pixel)", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2},
        {"indexed-colour image (1 channel per pixel)", PNG_COLOR_TYPE_PALETTE, 4, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.layout);
        workdir dir;
        writepng("image.png", 4, 2, test.colourtype, test.depth, std::vector<std::uint16_t>(8 * test.channels, 1));
        writefile("image.txt", earlier);
        const outcome result = runprogram(dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, std::string("imagetotxt: image.png: ") + test.layout +
                                    "; a colour image with at least 3 channels is needed\n");
        EXPECT_EQ(readfile("image.txt"), earlier);
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
    }
}

// A full disk, simulated by a file-size limit: the grid is cut off part-way.
// Whether the limit's signal is ignored or left to kill, the run ends with
// its report.
TEST(Run, FailedWriteKeepsEarlierGridAndLeavesNoTemporaryFile) {
    for (const auto disposition : {SIG_IGN, SIG_DFL}) {
        SCOPED_TRACE(disposition == SIG_IGN ? "SIGXFSZ ignored" : "SIGXFSZ by default");
        workdir dir;
        writepng("image.png", 300, 200, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint16_t>(300 * 200 * 3, 204));
        writefile("image.txt", earlier);
        const outcome result = runprogram(dir.path(), {}, [disposition] {
            std::signal(SIGXFSZ, disposition);
            const rlimit limit{100000, 100000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, "imagetotxt: image.txt: File too large\n");
        EXPECT_EQ(readfile("image.txt"), earlier);
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
    }
}

TEST(Run, UnwritableOutputFailsWithoutReplacingIt) {
    workdir dir;
    writeredpng("image.png", 1, 1, {0});
    fs::create_directory("image.txt");
    writefile("image.txt/inside", earlier);
    const outcome result = runprogram(dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error, "imagetotxt: image.txt: Is a directory\n");
    EXPECT_EQ(readfile("image.txt/inside"), earlier);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
}

// Permission bits don't bind the superuser, so as root the program runs as
// the unprivileged user "nobody".
TEST(Run, OutputWithoutWritePermissionFailsWithoutReplacingIt) {
    const struct {
        const char* name;
        fs::perms earliermode;  // none: no earlier grid
        fs::perms dirmode;
        const char* error;
    } cases[] = {
        {"read-only image.txt", fs::perms(0444), fs::perms::all, "imagetotxt: image.txt: Permission denied\n"},
        {"directory closed to writing", fs::perms::none, fs::perms(0555), "imagetotxt: image.txt: Permission denied\n"},
        {"writable image.txt in a directory closed to writing", fs::perms(0666), fs::perms(0555),
         "imagetotxt: image.txt: Permission denied (the directory must be writable to replace the file safely)\n"},
    };
    const bool root = ::geteuid() == 0;
    const programcopy program;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        workdir dir;
        writeredpng("image.png", 1, 1, {0});
        const bool earliergrid = test.earliermode != fs::perms::none;
        if (earliergrid) {
            writefile("image.txt", earlier);
            fs::permissions("image.txt", test.earliermode);
        }
        fs::permissions("image.png", fs::perms(0444));
        fs::permissions(dir.path(), test.dirmode);
        const outcome result = runcopy(program.path(), dir.path(), [root] {
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
        });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, test.error);
        if (earliergrid) {
            EXPECT_EQ(readfile("image.txt"), earlier);
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
        } else {
            EXPECT_EQ(dir.entries(), std::set<std::string>{"image.png"});
        }
    }
}

TEST(Run, JpegNamedImagePngConverts) {
    workdir dir;
    writejpeg("image.png", 30, 20, 3, photosamples(30, 20, 3, 9));
    const outcome result = runprogram(dir.path());
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(readfile("image.txt"), jpeggrid("image.png"));
}

// Every catchable signal whose default is to end the process, arriving
// part-way through writing, ends the program as that signal does, leaving the
// earlier grid and no temporary file; a file the run created through a
// dangling link goes too. A signal the caller ignores (SIGHUP under nohup)
// is left ignored: the run completes. The program stops itself once its
// first bytes are written, so the signal always finds it mid-write.
TEST(Run, InterruptedWriteKeepsEarlierGrid) {
    workdir dir;
    const int width = 300, height = 200;  // a grid of 1.3 MB, written in more than one piece
    writepng("image.png", width, height, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint16_t>(width * height * 3, 254));
    const std::string grid = knowngrid(width, std::vector<std::uint8_t>(width * height, 254));
    static constexpr int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                      SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU};
    struct signalcase {
        int signal;
        bool ignored = false;      // by the caller: the run goes on
        bool danglinglink = false;  // image.txt leads to a file not yet there
    };
    std::vector<signalcase> cases;
    for (const int signal : signals) cases.push_back({signal});
    cases.push_back({SIGTERM, false, true});
    cases.push_back({SIGHUP, true, false});
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(::strsignal(test.signal)) + (test.ignored ? ", ignored" : "") +
                     (test.danglinglink ? ", image.txt a dangling link" : ""));
        std::error_code ignored;
        fs::remove("image.txt", ignored);
        fs::remove_all("grids");
        fs::create_directory("grids");
        if (test.danglinglink)
            fs::create_symlink("grids/new.txt", "image.txt");
        else
            writefile("image.txt", earlier);
        const running run = startprogram(IMAGETOTXT_PROGRAM, dir.path(), {}, [&] {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (const int signal : signals) std::signal(signal, SIG_DFL);
            if (test.ignored) std::signal(test.signal, SIG_IGN);
            const rlimit nocore{0, 0};  // SIGQUIT and SIGXCPU dump core by default
            ::setrlimit(RLIMIT_CORE, &nocore);
            preloadfault("stop-after-first-write");
        }, 60);
        const bool stopped = waituntilstopped(run);
        // Mid-write, the grid goes to a hidden file beside the one it replaces.
        int temporaries = 0;
        for (const auto& entry : fs::directory_iterator(test.danglinglink ? dir.path() / "grids" : dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(test.danglinglink ? ".new.txt." : ".image.txt.", 0) == 0 && name.ends_with(".tmp")) ++temporaries;
        }
        EXPECT_EQ(temporaries, 1);
        ::kill(run.pid, test.signal);
        ::kill(run.pid, SIGCONT);
        const outcome result = finishprogram(run);
        EXPECT_TRUE(stopped);
        if (test.ignored) {
            EXPECT_EQ(result.status, 0) << result.error;
            EXPECT_EQ(readfile("image.txt"), grid);
        } else {
            EXPECT_EQ(result.status, -test.signal) << result.error;
            if (test.danglinglink) {
                EXPECT_TRUE(fs::is_empty("grids"));
            } else {
                EXPECT_EQ(readfile("image.txt"), earlier);
            }
        }
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"grids", "image.png", "image.txt"}));
    }
}

// The temporary file is closed, and its close checked, before it takes the
// earlier grid's place: a close that fails (as on a network file system
// whose server refuses the last write) leaves the earlier grid.
TEST(Run, FailedCloseKeepsEarlierGrid) {
    workdir dir;
    writeredpng("image.png", 2, 1, {0, 204});
    writefile("image.txt", earlier);
    const outcome result = runprogram(dir.path(), {}, [] { preloadfault("close-fails"); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error, "imagetotxt: image.txt: Input/output error\n");
    EXPECT_EQ(readfile("image.txt"), earlier);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
}

// A real full disk: a small memory file system as the working directory. A
// grid that can't fit even at its least size is refused before anything is
// written (a tiny file claiming 1,000,000 x 1,000,000 pixels would otherwise
// fill the disk for hours); one that fits at its least but not as written
// fails when the disk is full. Either way the earlier grid stays. The least
// size counts a line break a row, and is rounded up, the free space down.
TEST(Run, FullDiskKeepsEarlierGrid) {
    const workdir images;
    writepng("fits.png", 300, 200, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint16_t>(300 * 200 * 3, 254));
    // 460,000 rows of one pixel: 1,840,000 bytes of "1.0 ", which would fit
    // in 2 MiB; with the line breaks 2,300,000, which don't.
    writepng("tall.png", 1, 460000, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint16_t>(460000 * 3, 0));
    const struct {
        const char* name;
        const char* size;
        std::string image;
        std::string error;
    } cases[] = {
        // 4 bytes a pixel and a line break a row: 4,000,001,000,000 bytes.
        // The files take one 4 KiB page each: 254 of 256 pages are free.
        {"never fits", "size=1m",
         pngbytes({{"IHDR", ihdrdata(1000000, 1000000, 8, 2)}, {"IDAT", zlibbytes(std::string(4, '\0'))}, {"IEND", ""}}),
         "imagetotxt: image.txt: not enough space for the grid: it needs at least 3.7 TiB, 1016 KiB are free\n"},
        // 2.19 MiB needed, 1.99 MiB (510 pages) free.
        {"line breaks tip it over", "size=2m", readfile("tall.png"),
         "imagetotxt: image.txt: not enough space for the grid: it needs at least 2.2 MiB, 1.9 MiB are free\n"},
        {"fills the disk", "size=1m", readfile("fits.png"), "imagetotxt: image.txt: No space left on device\n"},
        // 20 MiB less two pages: 19.99 MiB, shown as 19.
        {"free space rounded down", "size=20m",
         pngbytes({{"IHDR", ihdrdata(1000000, 1000000, 8, 2)}, {"IDAT", zlibbytes(std::string(4, '\0'))}, {"IEND", ""}}),
         "imagetotxt: image.txt: not enough space for the grid: it needs at least 3.7 TiB, 19 MiB are free\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        workdir dir;
        fs::create_directory("small");
        if (::mount("imagetotxt-test", "small", "tmpfs", 0, test.size) != 0)
            GTEST_SKIP() << "can't mount a small file system here (needs root)";
        writefile("small/image.png", test.image);
        writefile("small/image.txt", earlier);
        const outcome result = runprogram(dir.path() / "small", {}, {}, 10);
        const std::string kept = readfile("small/image.txt");
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator("small")) names.insert(entry.path().filename().string());
        ::umount2("small", MNT_DETACH);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, test.error);
        EXPECT_EQ(kept, earlier);
        EXPECT_EQ(names, (std::set<std::string>{"image.png", "image.txt"}));
    }
}

// A grid exactly as large as the free space, and as its least size, converts:
// a file system of 255 pages of 4 KiB, one for image.png and one for the
// earlier image.txt, leaves 253, 1,036,288 bytes: 4096 rows of 63 values
// "1.0 " and a line break.
TEST(Run, GridThatFillsTheFreeSpaceExactlyConverts) {
    workdir dir;
    const int width = 63, height = 4096;
    const std::vector<std::uint8_t> reds(width * height, 0);
    writeredpng("image.png", width, height, reds);
    const std::string png = readfile("image.png");
    ASSERT_LE(png.size(), 4096u);
    fs::create_directory("small");
    if (::mount("imagetotxt-test", "small", "tmpfs", 0, "size=1044480") != 0)
        GTEST_SKIP() << "can't mount a small file system here (needs root)";
    writefile("small/image.png", png);
    writefile("small/image.txt", "earlier grid\n");
    const outcome result = runprogram(dir.path() / "small", {}, {}, 30);
    const std::string grid = readfile("small/image.txt");
    ::umount2("small", MNT_DETACH);
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(grid.size(), 1036288u);
    EXPECT_EQ(grid, knowngrid(width, reds));
}

// Under any limit on its memory, a run that can't have enough says so, naming
// the image; it never calls that damage. libpng's row buffers for this image
// take 8 MB each, more than the pixels, so tight limits stop libpng itself.
TEST(Run, LackOfMemoryIsReportedAsSuch) {
#ifdef IMAGETOTXT_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
    workdir dir;
    const auto runwithin = [&](rlim_t bytes) {
        return runprogram(dir.path(), {}, [bytes] {
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_AS, &limit);
        });
    };
    constexpr rlim_t mib = 1 << 20;
    // The least address space in which a tiny image converts.
    writeredpng("image.png", 1, 1, {0});
    rlim_t least = 4 * mib;
    while (least < 512 * mib && runwithin(least).status != 0) least += mib;
    ASSERT_LT(least, 512 * mib);
    // Just below it, the room the decoding thread's stack and arena need is
    // missing and the image is too large for what is left, or the run's own
    // allocations fail (std::bad_alloc), until so little is left that the
    // program can't even start.
    std::set<std::string> tight;
    for (rlim_t limit = least - mib / 16; limit > least - 2 * mib; limit -= mib / 16) {
        const outcome result = runwithin(limit);
        if (result.status == 0) continue;
        if (result.error.rfind("imagetotxt: ", 0) != 0) break;  // the loader or the runtime gave up first
        tight.insert(result.error);
    }
    EXPECT_FALSE(tight.empty());
    for (const auto& report : tight)
        EXPECT_TRUE(report == "imagetotxt: image.png: not enough memory\n" ||
                    (report.rfind("imagetotxt: image.png: image too large: ", 0) == 0 &&
                     report.ends_with(" this process may use (its address-space limit)\n")))
            << report;

    const int width = 1000000;
    writepng("image.png", width, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, std::vector<std::uint16_t>(width * 4, 0));
    std::set<std::string> reports;
    int converted = 0;
    for (rlim_t limit = least; limit < least + 48 * mib; limit += mib / 2) {
        const outcome result = runwithin(limit);
        if (result.status == 0) {
            ++converted;
            continue;
        }
        EXPECT_EQ(result.status, 1) << limit;
        EXPECT_EQ(result.error.rfind("imagetotxt: image.png: ", 0), 0u) << result.error;
        // Refused up front as too large for the limit, or short of memory
        // once running; never as damage.
        EXPECT_TRUE(result.error.find("memory") != std::string::npos ||
                    result.error.find("image too large: ") != std::string::npos) << result.error;
        reports.insert(result.error);
    }
    EXPECT_FALSE(reports.empty());
    EXPECT_GT(converted, 0);

    // A progressive JPEG holds all its coefficients, 45 MiB for the
    // 4000 x 4000 pixels this small file claims. Where the address-space
    // limit leaves less, the image is too large for this process, and the
    // report names that limit; with enough, the missing data is found.
    std::string claim = jpegbytes(16, 16, 3, {.progressive = true});
    claim.replace(claim.find("\xFF\xC2") + 5, 4, std::string("\x0F\xA0\x0F\xA0", 4));
    writefile("image.png", claim);
    std::set<std::string> jpegreports;
    for (rlim_t limit = least; limit < least + 96 * mib; limit += 2 * mib) {
        const outcome result = runwithin(limit);
        EXPECT_EQ(result.status, 1) << limit;
        jpegreports.insert(result.error.substr(0, result.error.find(':', 24)));
        if (result.error.find("too large") != std::string::npos) {
            EXPECT_NE(result.error.find("this process may use (its address-space limit)\n"), std::string::npos) << result.error;
        }
    }
    EXPECT_TRUE(jpegreports.count("imagetotxt: image.png: image too large"));
    EXPECT_TRUE(jpegreports.count("imagetotxt: image.png: damaged JPEG data"));
}

// Every allocation libjpeg makes, small or large, may fail: the run is
// refused as short of memory, whichever it was, and nothing is written. The
// allocations fail from the first one on, then from the second on, and so
// on, until there are none left to fail and the file converts.
TEST(Run, FailedAllocationsInsideTheJpegDecoderAreLackOfMemory) {
#ifdef IMAGETOTXT_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime owns malloc";
#endif
    workdir dir;
    writefile("image.png", jpegbytes(64, 48, 3, {.progressive = true}));
    std::set<std::string> reports;
    int failed = 0;
    for (int first = 1; first < 1000; ++first) {
        const std::string from = std::to_string(first);
        const outcome result = runprogram(dir.path(), {}, [&] {
            ::setenv("LD_PRELOAD", IMAGETOTXT_ALLOCATIONSHIM, 1);
            ::setenv("IMAGETOTXT_TEST_FAIL_ALLOCATION", from.c_str(), 1);
            ::setenv("IMAGETOTXT_TEST_FAIL_ALLOCATION_IN", "libjpeg", 1);
        });
        if (result.status == 0) break;
        ++failed;
        reports.insert(result.error);
        EXPECT_EQ(dir.entries(), std::set<std::string>{"image.png"}) << first;
    }
    EXPECT_GT(failed, 3);  // the memory manager, its pools, the coefficients
    EXPECT_TRUE(fs::exists("image.txt"));
    EXPECT_EQ(reports, std::set<std::string>{"imagetotxt: image.png: not enough memory to decode the image\n"});
}

// libtiff's large blocks (the compressed strip or tile it reads into) are
// taken before the output is opened, on the calling thread: where memory
// runs short for them, the run is refused as short of memory, never as
// damaged, and image.txt is left as it was; with image.txt a directory,
// which can't be replaced, the report is still the image's. (libtiff 4.5 itself crashes
// on some failed small allocations of its own, in reading a directory and
// in starting libjpeg, so only large blocks are made to fail here.)
TEST(Run, FailedLargeAllocationsInsideLibtiffAreLackOfMemory) {
#ifdef IMAGETOTXT_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime owns malloc";
#endif
    // 2000 x 200 of noise, one strip or tiles of 256: about a MiB compressed, 1.2 MB decoded.
    const auto noise = [](std::uint32_t y, std::vector<std::uint8_t>& row) {
        std::uint32_t state = y * 2654435761u + 1;
        for (auto& byte : row) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    };
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiles" : "one strip");
        workdir dir;
        {
            const tiffhandle tiff = newtiff("image.png", 2000, 200, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
            TIFF* t = tiff.get();
            std::vector<std::uint8_t> all(2000 * 200 * 3);
            for (std::uint32_t y = 0; y < 200; ++y) {
                std::vector<std::uint8_t> row(2000 * 3);
                noise(y, row);
                std::copy(row.begin(), row.end(), all.begin() + y * row.size());
            }
            if (tiled) {
                TIFFSetField(t, TIFFTAG_TILEWIDTH, 256);
                TIFFSetField(t, TIFFTAG_TILELENGTH, 256);
                std::vector<std::uint8_t> tile(256 * 256 * 3);
                for (std::uint32_t x = 0; x < 2000; x += 256) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t y = 0; y < 200; ++y)
                        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(256, 2000 - x) * 3; ++i) tile[y * 768 + i] = all[(y * 2000 + x) * 3 + i];
                    TIFFWriteEncodedTile(t, TIFFComputeTile(t, x, 0, 0, 0), tile.data(), static_cast<tmsize_t>(tile.size()));
                }
            } else {
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 200);
                TIFFWriteEncodedStrip(t, 0, all.data(), static_cast<tmsize_t>(all.size()));
            }
        }
        for (const bool directory : {false, true}) {
            SCOPED_TRACE(directory ? "image.txt a directory" : "an earlier image.txt");
            if (directory) {
                fs::remove("image.txt");
                fs::create_directory("image.txt");
            } else {
                writefile("image.txt", "earlier grid\n");
            }
            const outcome result = runprogram(dir.path(), {}, [&] {
                ::setenv("LD_PRELOAD", IMAGETOTXT_ALLOCATIONSHIM, 1);
                ::setenv("IMAGETOTXT_TEST_FAIL_ALLOCATION_OF", tiled ? "150000" : "500000", 1);
                ::setenv("IMAGETOTXT_TEST_FAIL_ALLOCATION_IN", "libtiff", 1);
            });
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.error, "imagetotxt: image.png: not enough memory to decode the image\n");
            if (!directory) {
                EXPECT_EQ(readfile("image.txt"), "earlier grid\n");
            }
            EXPECT_EQ(fs::is_directory("image.txt"), directory);
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
        }
    }
}

namespace {

// A memory cgroup of its own for a run, beside this process's (cgroup v2 or
// v1), with `bytes` as its limit; empty where none can be made (not root, no
// memory controller to write to).
class memorycgroup {
public:
    explicit memorycgroup(std::uint64_t bytes) {
        std::ifstream lines("/proc/self/cgroup");
        for (std::string line; std::getline(lines, line) && dir.empty();) {
            const std::size_t first = line.find(':'), second = line.find(':', first + 1);
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const fs::path own = fs::path(line.substr(second + 1)).relative_path();
            fs::path parent, limitfile, usage;
            if (line.rfind("0::", 0) == 0 && fs::exists("/sys/fs/cgroup/cgroup.controllers"))
                parent = "/sys/fs/cgroup" / own, limitfile = "memory.max", usage = "memory.current";
            else if ((controllers == "memory" || controllers.find("memory,") != std::string::npos ||
                      controllers.find(",memory") != std::string::npos))
                parent = "/sys/fs/cgroup/memory" / own, limitfile = "memory.limit_in_bytes", usage = "memory.usage_in_bytes";
            else
                continue;
            const fs::path made = parent / ("imagetotxt-test-" + std::to_string(::getpid()));
            std::error_code error;
            if (!fs::create_directory(made, error)) continue;
            std::ofstream limit(made / limitfile);
            limit << bytes;
            if (!limit.flush() || !fs::exists(made / "cgroup.procs")) {
                fs::remove(made, error);
                continue;
            }
            dir = made;
            usagefile = usage;
        }
    }
    ~memorycgroup() {
        std::error_code error;
        if (!dir.empty()) fs::remove(dir, error);
    }
    memorycgroup(const memorycgroup&) = delete;
    memorycgroup& operator=(const memorycgroup&) = delete;
    bool made() const { return !dir.empty(); }
    // For `prepare`: moves the calling process into the cgroup.
    void enter() const {
        std::ofstream procs(dir / "cgroup.procs");
        procs << ::getpid();
    }
    // What the kernel says the cgroup uses, its page cache included.
    std::uint64_t usage() const {
        std::ifstream in(dir / usagefile);
        std::uint64_t bytes = 0;
        in >> bytes;
        return bytes;
    }

private:
    fs::path dir;
    fs::path usagefile;
};

}  // namespace

// What a run holds whole is judged against what the process may really get:
// a cgroup's limit (a container's) or an address-space limit, named in the
// report, before anything is written; an interlaced PNG's pixels and a
// progressive JPEG's coefficients alike. The image's fault comes first, even
// where image.txt is a directory.
TEST(Run, HeldMemoryIsJudgedAgainstWhatTheProcessMayUse) {
#ifdef IMAGETOTXT_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
    // 1000 x 100000 interlaced RGB pixels: 286 MiB, in a file of a few hundred bytes.
    const std::string interlaced = pngbytes({{"IHDR", ihdrdata(1000, 100000, 8, 2, 1)}, {"IDAT", zlibbytes(std::string(4, '\0'))}, {"IEND", ""}});
    // 16000 x 16000 progressive 4:2:0 JPEG: 732 MiB of coefficients.
    std::string progressive = jpegbytes(16, 16, 3, {.progressive = true});
    progressive.replace(progressive.find("\xFF\xC2") + 5, 4, std::string("\x3E\x80\x3E\x80", 4));
    const auto addresslimit = [] {
        const rlimit limit{256u << 20, 256u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
    };
    const struct {
        const char* name;
        std::string input;
        bool outputdirectory;
        const char* cause;
    } cases[] = {
        {"interlaced PNG", interlaced, false, "image too large: its 1000x100000 pixels need 286 MiB, more than the "},
        {"progressive JPEG", progressive, false, "image too large: its coefficients, held while its scans are read, need 732 MiB, more than the "},
        {"progressive JPEG, image.txt a directory", progressive, true,
         "image too large: its coefficients, held while its scans are read, need 732 MiB, more than the "},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        workdir dir;
        writefile("image.png", test.input);
        if (test.outputdirectory) fs::create_directory("image.txt");
        else writefile("image.txt", "earlier grid\n");
        // The figure is the limit less what the process already takes.
        const auto expect = [&](const outcome& result, const std::string& limit, int mib) {
            EXPECT_EQ(result.status, 1);
            const std::string start = std::string("imagetotxt: image.png: ") + test.cause;
            EXPECT_EQ(result.error.rfind(start, 0), 0u) << result.error;
            EXPECT_TRUE(result.error.ends_with(" MiB this process may use (" + limit + ")\n")) << result.error;
            const int left = std::atoi(result.error.c_str() + std::min(start.size(), result.error.size()));
            EXPECT_TRUE(left > 0 && left < mib) << result.error;
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
        };
        expect(runprogram(dir.path(), {}, addresslimit), "its address-space limit", 256);
        const memorycgroup cgroup(100u << 20);
        if (!cgroup.made()) {
            std::printf("cgroup case not run: no memory cgroup can be made here (needs root and a writable memory controller)\n");
            continue;
        }
        expect(runprogram(dir.path(), {}, [&] { cgroup.enter(); }), "its cgroup's limit", 100);
    }
}

namespace {

// A large Deflate-compressed RGB TIFF written row by row through libtiff:
// `samples` a pixel of `bits` bits, the ones past the third extra samples,
// in strips of `rowsperstrip`; `fill` gives each row's bytes.
void writewidetiff(const fs::path& file, std::uint32_t w, std::uint32_t h, int samples, int bits, int rowsperstrip,
                   const std::function<void(std::uint32_t y, std::vector<std::uint8_t>& row)>& fill) {
    const tiffhandle tiff = newtiff(file, w, h, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, samples, bits);
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsperstrip);
    const std::vector<std::uint16_t> kinds(samples - 3, EXTRASAMPLE_UNASSALPHA);
    if (samples > 3) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, samples - 3, kinds.data());
    std::vector<std::uint8_t> row(std::size_t{w} * samples * (bits / 8), 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        fill(y, row);
        if (TIFFWriteScanline(t, row.data(), y, 0) != 1) throw std::runtime_error("libtiff can't write a row");
    }
}

}  // namespace

// A pixel of many extra samples: only the first four travel from the decoder
// to the writer, so what the run holds is one decoded strip and bands of
// four channels, all counted before the output is opened. 10000 x 2 pixels
// of 2003 samples, 20 MB a decoded row, inside a 64 MiB cgroup (bands of
// every sample would need 80 MB more).
TEST(Run, ExtraSamplesNeverTravelToTheWriter) {
#ifdef IMAGETOTXT_SANITIZED
    GTEST_SKIP() << "the sanitizers' own memory does not fit the cgroup's limit";
#endif
    const memorycgroup cgroup(64u << 20);
    if (!cgroup.made()) GTEST_SKIP() << "no memory cgroup can be made here (needs root and a writable memory controller)";
    workdir dir;
    constexpr int w = 10000, h = 2, samples = 2003;
    std::vector<std::uint8_t> reds;
    writewidetiff("image.png", w, h, samples, 8, 1, [&](std::uint32_t y, std::vector<std::uint8_t>& row) {
        for (int x = 0; x < w; ++x) {
            reds.push_back(knownvalues()[(x + y) % knownvalues().size()].c);
            row[static_cast<std::size_t>(x) * samples] = reds.back();
        }
    });
    const outcome result = runprogram(dir.path(), {}, [&] { cgroup.enter(); });
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(readfile("image.txt"), knowngrid(w, reds));
}

// A cgroup's page cache is not memory in use: the kernel takes it back
// before it kills anything. After a file twice the size of a 64 MiB cgroup's
// limit is written in it, its usage is near the limit, nearly all of it
// cache; after a file of 50 MiB is written and read again, most of the
// limit is active file cache. Either way an image whose strip needs a fifth
// of the limit still converts.
TEST(Run, PageCacheOfTheCgroupLeavesRoomForTheRun) {
#ifdef IMAGETOTXT_SANITIZED
    GTEST_SKIP() << "the sanitizers' own memory does not fit the cgroup's limit";
#endif
    constexpr std::uint64_t limit = 64u << 20;
    workdir dir;
    // 2000 x 2000 RGB in one Deflate strip: 12,000,000 bytes decoded, 11.4 MiB.
    constexpr int w = 2000, h = 2000;
    std::vector<std::uint8_t> firstrow;
    writewidetiff("image.png", w, h, 3, 8, h, [&](std::uint32_t y, std::vector<std::uint8_t>& row) {
        for (int x = 0; x < w; ++x) row[3 * static_cast<std::size_t>(x)] = knownvalues()[(x + y) % knownvalues().size()].c;
        if (y == 0)
            for (int x = 0; x < w; ++x) firstrow.push_back(row[3 * static_cast<std::size_t>(x)]);
    });
    const struct {
        const char* name;
        int mib;        // written
        int readings;   // then read back this many times
    } cases[] = {{"a file of twice the limit written", 128, 0}, {"a file of 50 MiB written and read twice", 50, 2}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const memorycgroup cgroup(limit);
        if (!cgroup.made()) GTEST_SKIP() << "no memory cgroup can be made here (needs root and a writable memory controller)";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cgroup.enter();
            const int fd = ::open("cache-filler", O_RDWR | O_CREAT | O_TRUNC, 0644);
            std::vector<char> block(1u << 20, 'x');
            for (int i = 0; fd >= 0 && i < test.mib; ++i)
                if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) ::_exit(1);
            if (fd < 0 || ::fsync(fd) != 0) ::_exit(1);
            for (int reading = 0; reading < test.readings; ++reading)
                for (int i = 0; i < test.mib; ++i)
                    if (::pread(fd, block.data(), block.size(), static_cast<off_t>(i) << 20) != static_cast<ssize_t>(block.size())) ::_exit(1);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_GT(cgroup.usage(), limit - limit / 4) << "the written file should fill the cgroup's page cache";
        const outcome result = runprogram(dir.path(), {}, [&] { cgroup.enter(); });
        ASSERT_EQ(result.status, 0) << result.error;
        const std::string grid = readfile("image.txt");
        EXPECT_EQ(grid.substr(0, grid.find('\n') + 1), knowngrid(w, firstrow));
        EXPECT_EQ(std::count(grid.begin(), grid.end(), '\n'), h);
        fs::remove("cache-filler");
    }
}

namespace {

constexpr rlim_t mib = 1 << 20;

// Runs the program in `dir` (holding image.png, and image.txt made to hold
// an earlier grid) under an address-space limit of `limit` bytes: true where
// it converts; else it must be refused in one line, as too large or for lack
// of memory (never called damaged, never killed), with image.txt as it was.
// Either way no temporary file is left.
bool convertsunderaddresslimit(const workdir& dir, rlim_t limit) {
    writefile("image.txt", "earlier grid\n");
    const outcome result = runprogram(dir.path(), {}, [limit] {
        const rlimit bytes{limit, limit};
        ::setrlimit(RLIMIT_AS, &bytes);
    });
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt"}));
    if (result.status == 0) return true;
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.error.rfind("imagetotxt: image.png: image too large: ", 0) == 0 ||
                result.error == "imagetotxt: image.png: not enough memory to decode the image\n" ||
                result.error == "imagetotxt: image.png: not enough memory\n")
        << result.error;
    EXPECT_EQ(readfile("image.txt"), "earlier grid\n");
    return false;
}

}  // namespace

// A Deflate TIFF of 20000 x 1000 RGB in one strip (60 MB decoded, about 40
// MB compressed: green and blue are noise, red is 0) under address-space
// limits around what it needs: at every limit it converts or is refused in
// one line, as too large or for lack of memory; never called damaged, never
// killed, never leaving a temporary file.
TEST(Run, LargeTiffStripUnderEveryAddressSpaceLimit) {
#ifdef IMAGETOTXT_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
    workdir dir;
    writewidetiff("image.png", 20000, 1000, 3, 8, 1000, [](std::uint32_t y, std::vector<std::uint8_t>& row) {
        std::uint32_t state = y * 2654435761u + 1;
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = i % 3 == 0 ? 0 : static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    });
    int converted = 0, refused = 0;
    for (rlim_t limit = 96 * mib; limit <= 320 * mib; limit += 6 * mib) {
        SCOPED_TRACE(limit / mib);
        if (!convertsunderaddresslimit(dir, limit)) {
            ++refused;
            continue;
        }
        ++converted;
        EXPECT_EQ(fs::file_size("image.txt"), 20000u * 4 * 1000 + 1000);  // "1.0 " a pixel, a line break a row
    }
    EXPECT_GT(converted, 0);
    EXPECT_GT(refused, 0);
}

// JPEG XL of 1600 x 1200, lossy and lossless, under address-space limits
// around what libjxl needs: the decoder's memory is counted before it
// starts (libjxl 0.7 aborts where an allocation of its planes fails), so at
// every limit the file converts to the grid it gives unlimited, or is
// refused in one line as too large or for lack of memory; never killed.
TEST(Run, LargeJpegXlUnderEveryAddressSpaceLimit) {
#ifdef IMAGETOTXT_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
    for (const char* name : {"large-lossy.jxl", "large-lossless.jxl"}) {
        SCOPED_TRACE(name);
        workdir dir;
        fs::copy_file(fs::path(SOURCE_DIR) / "tests" / "data" / "jxl" / name, "image.png");
        const outcome unlimited = runprogram(dir.path());
        ASSERT_EQ(unlimited.status, 0) << unlimited.error;
        const std::string grid = readfile("image.txt");
        EXPECT_EQ(std::count(grid.begin(), grid.end(), '\n'), 1200);
        int converted = 0, refused = 0;
        for (rlim_t limit = 180 * mib; limit <= 270 * mib; limit += 10 * mib) {
            SCOPED_TRACE(limit / mib);
            if (!convertsunderaddresslimit(dir, limit)) {
                ++refused;
                continue;
            }
            ++converted;
            EXPECT_TRUE(readfile("image.txt") == grid);
        }
        EXPECT_GT(converted, 0);
        EXPECT_GT(refused, 0);
    }
}

// The cgroups a memory limit is read from, in a made-up file tree: a limit
// set only on a parent, v2's usage file, a v1 hierarchy mounted for several
// controllers together, v2 mounted beside v1; the tightest limit less its
// use counts, and use is usage less the file cache that no process maps
// (v1's figures through the children), never less than nothing.
TEST(Run, MemoryLimitOfCgroupsOfEveryKind) {
    workdir dir;
    const auto put = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        writefile(file, text + "\n");
    };
    const fs::path v2 = "root2/sys/fs/cgroup";
    put(v2 / "cgroup.controllers", "cpu memory");
    put(v2 / "a/memory.max", "1000000");
    put(v2 / "a/memory.current", "300000");
    put(v2 / "a/memory.stat", "anon 100000\nfile 150000\nactive_file 50000\ninactive_file 100000\nfile_mapped 20000\nslab 40");
    put(v2 / "a/b/memory.max", "max");
    put(v2 / "a/b/memory.current", "200000");
    put(v2 / "a/b/memory.usage_in_bytes", "999999");  // v1's name, never read in v2
    put(v2 / "a/over/memory.max", "500000");             // usage past the limit
    put(v2 / "a/over/memory.current", "900000");
    put(v2 / "a/over/memory.stat", "inactive_file 100000");
    put(v2 / "a/racy/memory.max", "400000");             // more cache than usage
    put(v2 / "a/racy/memory.current", "50000");
    put(v2 / "a/racy/memory.stat", "inactive_file 80000");
    put(v2 / "a/slab/memory.max", "1000000");             // full of the kernel's caches of files made
    put(v2 / "a/slab/memory.current", "950000");
    put(v2 / "a/slab/memory.stat", "anon 100000\ninactive_file 50000\nslab_reclaimable 700000\nslab_unreclaimable 90000");
    const fs::path v1 = "root1/sys/fs/cgroup/memory";
    put(v1 / "x/memory.limit_in_bytes", "5000000");
    put(v1 / "x/memory.usage_in_bytes", "1000000");
    put(v1 / "x/memory.stat", "cache 900000\ninactive_file 10\nmapped_file 5\ntotal_mapped_file 100000\ntotal_inactive_file 600000\ntotal_active_file 300000");
    put(v1 / "x/y/memory.limit_in_bytes", "9223372036854771712");  // v1's "no limit"
    put(v1 / "x/y/memory.usage_in_bytes", "10");
    put(v1 / "k/memory.limit_in_bytes", "1000000");  // v1 shows no reclaimable kernel memory: a slab figure is not its
    put(v1 / "k/memory.usage_in_bytes", "950000");
    put(v1 / "k/memory.stat", "total_inactive_file 50000\nslab_reclaimable 700000");
    // A hybrid host: memory on v1, and v2 mounted beside it at unified/.
    const fs::path hybrid = "root3/sys/fs/cgroup";
    put(hybrid / "memory/h/memory.limit_in_bytes", "3000000");
    put(hybrid / "memory/h/memory.usage_in_bytes", "1000000");
    put(hybrid / "unified/cgroup.controllers", "memory");
    put(hybrid / "unified/u/memory.max", "1500000");
    put(hybrid / "unified/u/memory.current", "1000000");
    put(hybrid / "unified/u/memory.stat", "inactive_file 200000");
    put(hybrid / "unified/w/memory.max", "9000000");
    put(hybrid / "unified/w/memory.current", "1000000");
    const struct {
        const char* name;
        std::string membership;
        fs::path root;
        std::optional<std::uint64_t> left;
    } cases[] = {
        {"v2, a limit on the parent only", "0::/a/b\n", "root2", 1000000 - (300000 - (100000 + 50000 - 20000))},
        {"v2, usage past the limit", "0::/a/over\n", "root2", 0},
        {"v2, more inactive cache than usage", "0::/a/racy\n", "root2", 400000},
        {"v2, reclaimable kernel caches", "0::/a/slab\n", "root2", 1000000 - (950000 - 50000 - 700000)},
        {"v1, kernel caches count as use", "5:memory:/k\n", "root1", 1000000 - (950000 - 50000)},
        {"v1, memory among other controllers", "5:cpu,memory:/x/y\n4:pids:/x\n", "root1", 5000000 - (1000000 - (600000 + 300000 - 100000))},
        {"v1, memory alone", "5:memory:/x/y\n", "root1", 4800000},
        {"v1, no memory controller", "5:cpu,cpuacct:/x/y\n", "root1", std::nullopt},
        {"v2, no controllers file", "0::/a/b\n", "root1", std::nullopt},
        {"hybrid, v2 tighter, v1 line first", "4:memory:/h\n0::/u\n", "root3", 1500000 - (1000000 - 200000)},
        {"hybrid, v2 tighter, v2 line first", "0::/u\n4:memory:/h\n", "root3", 700000},
        {"hybrid, v1 tighter, v2 line first", "0::/w\n4:memory:/h\n", "root3", 3000000 - 1000000},
        {"hybrid, v1 tighter, v1 line first", "4:memory:/h\n0::/w\n", "root3", 2000000},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::istringstream membership(test.membership);
        EXPECT_EQ(imagetotxtlib::cgroupmemory(membership, test.root), test.left);
    }
}

// Whether `check` holds when run in a child process of its own, for what
// changes a process for good (its limits, its cgroup).
static bool holdsinchild(const std::function<bool()>& check) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(check() ? 0 : 1);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An address-space limit counts less what the process already maps and,
// where a second core runs the decoding thread, that thread's stack (the
// default size of a new thread's) and the 64 MiB glibc reserves for its
// malloc arena; a data-size limit less the process's data and the stack
// (the arena's pages are writable only once used). Both less the 4 MiB a
// run takes beyond what it counts. Each limit set 64 MiB above all that:
// the budget is at most 64 MiB, and not much less.
TEST(Run, AddressSpaceAndDataLimitsLessWhatIsMapped) {
#ifdef IMAGETOTXT_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
    const struct {
        const char* name;
        int resource;
        const char* field;
        bool arena;
    } cases[] = {
        {"its address-space limit", RLIMIT_AS, "VmSize:", true},
        {"its data-size limit", RLIMIT_DATA, "VmData:", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_TRUE(holdsinchild([&] {
            std::ifstream status("/proc/self/status");
            std::uint64_t mapped = 0;
            for (std::string line; std::getline(status, line);)
                if (line.rfind(test.field, 0) == 0) mapped = std::stoull(line.substr(std::strlen(test.field))) * 1024;
            std::uint64_t reserve = 4u << 20;
            pthread_attr_t attributes;
            std::size_t stack = 0;
            if (std::thread::hardware_concurrency() >= 2 && ::pthread_getattr_default_np(&attributes) == 0) {
                ::pthread_attr_getstacksize(&attributes, &stack);
                reserve += stack + (test.arena ? 64u << 20 : 0);
            }
            const rlim_t bytes = mapped + reserve + (64u << 20);
            const rlimit limit{bytes, bytes};
            if (mapped == 0 || ::setrlimit(test.resource, &limit) != 0) return false;
            const imagetotxtlib::memorybudget budget = imagetotxtlib::availablememory();
            const bool named = std::string(budget.limit) == std::string("this process may use (") + test.name + ")";
            return named && budget.bytes <= (64u << 20) && budget.bytes > (56u << 20);
        }));
    }
}

// The grid's writeback is paced where a memory cgroup's limit binds, below
// the machine's memory; a cgroup whose "limit" is more than the machine has
// (v1 shows no limit as the largest number) leaves it to the kernel.
TEST(Run, WritebackPacedUnderARealCgroupLimit) {
    for (const std::uint64_t limit : {std::uint64_t{256} << 20, std::uint64_t{1} << 50}) {
        SCOPED_TRACE(limit);
        const memorycgroup cgroup(limit);
        if (!cgroup.made()) GTEST_SKIP() << "no memory cgroup can be made here (needs root and a writable memory controller)";
        EXPECT_TRUE(holdsinchild([&] {
            cgroup.enter();
            return imagetotxtlib::availablememory().pagecachecounts == (limit < (std::uint64_t{1} << 40));
        }));
    }
}

// What the decoder holds and the bands on their way to the writer are
// counted together before the output is opened: a TIFF of 1,000,000 16-bit
// RGBA pixels a row in strips of 15 rows holds 120 MB of strip, which fits a
// 128 MiB cgroup alone, and 16 MB of bands besides, which does not.
TEST(Run, BandsBetweenTheThreadsCountAgainstTheLimit) {
#ifdef IMAGETOTXT_SANITIZED
    GTEST_SKIP() << "the sanitizers' own memory does not fit the cgroup's limit";
#endif
    const memorycgroup cgroup(128u << 20);
    if (!cgroup.made()) GTEST_SKIP() << "no memory cgroup can be made here (needs root and a writable memory controller)";
    workdir dir;
    writewidetiff("image.png", 1000000, 30, 4, 16, 15, [](std::uint32_t, std::vector<std::uint8_t>&) {});
    // The image's fault comes first, also where image.txt can't be written.
    for (const bool outputdirectory : {false, true}) {
        SCOPED_TRACE(outputdirectory ? "image.txt a directory" : "image.txt a file");
        if (outputdirectory) fs::create_directory("image.txt");
        else writefile("image.txt", "earlier grid\n");
        const outcome result = runprogram(dir.path(), {}, [&] { cgroup.enter(); });
        EXPECT_EQ(result.status, 1);
        const std::string start = "imagetotxt: image.png: image too large: decoding it, with the rows on their way to the grid, needs 129 MiB, more than the ";
        EXPECT_EQ(result.error.rfind(start, 0), 0u) << result.error;
        EXPECT_TRUE(result.error.ends_with(" MiB this process may use (its cgroup's limit)\n")) << result.error;
        if (!outputdirectory) {
            EXPECT_EQ(readfile("image.txt"), "earlier grid\n");
            fs::remove("image.txt");
        }
    }
}
