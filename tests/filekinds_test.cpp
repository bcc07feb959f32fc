// Inputs and outputs that are not plain files in the working directory:
// FIFOs, sockets, devices and symbolic links.

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <optional>

#include "platform.h"
#include "testsupport.h"

using namespace testsupport;

// Every writeback the program asks of the kernel, recorded on the way: the
// library is linked into this test program, so its calls come here.
namespace {
struct writeback {
    off64_t offset, bytes;
    unsigned flags;
};
std::vector<writeback> writebacks;
}  // namespace

extern "C" int sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags) {
    writebacks.push_back({offset, bytes, flags});
    using real = int (*)(int, off64_t, off64_t, unsigned int);
    static const auto next = reinterpret_cast<real>(::dlsym(RTLD_NEXT, "sync_file_range"));
    return next(fd, offset, bytes, flags);
}

namespace {

const std::string earlier = "earlier grid\n";
const std::vector<std::uint8_t> reds{0, 204, 51, 255};
const std::string grid = "1.0 0.19999999999999996 \n0.8 0.0 \n";

// Everything a FIFO delivers until its writer closes it.
std::future<std::string> readall(const fs::path& fifo) {
    return std::async(std::launch::async, [fifo] { return readfile(fifo); });
}

// A socket bound at `path`, closed again; its name stays.
void makesocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind failed");
    ::close(fd);
}

// A file made on the spot, and the report expected of a run beside it.
struct madecase {
    const char* name;
    std::function<void()> make;
    const char* error;
};

// A symbolic link named image.txt, and whether what it leads to holds an earlier grid.
struct linkcase {
    const char* name;
    const char* leadsto;
    bool earliergrid;
};

}  // namespace

// Only a regular file is read: anything else is refused at once, without
// waiting for a FIFO's writer or reading a device without end.
TEST(FileKinds, InputThatIsNotARegularFileIsRefused) {
    const madecase cases[] = {
        {"FIFO without a writer", [] { ::mkfifo("image.png", 0644); }, "not a regular file"},
        {"FIFO with a writer", [] { ::mkfifo("image.png", 0644); }, "not a regular file"},
        {"socket", [] { makesocket("image.png"); }, "not a regular file"},
        {"link to a device that never ends", [] { fs::create_symlink("/dev/zero", "image.png"); }, "not a regular file"},
        {"directory", [] { fs::create_directory("image.png"); }, "Is a directory"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        workdir dir;
        test.make();
        // A writer that holds the FIFO open, with data waiting.
        const int writer = std::string(test.name) == "FIFO with a writer" ? ::open("image.png", O_RDWR | O_NONBLOCK) : -1;
        if (writer >= 0) {
            ASSERT_EQ(::write(writer, "\x89PNG", 4), 4);
        }
        writefile("image.txt", earlier);
        const outcome result = runprogram(dir.path(), {}, {}, 10);
        if (writer >= 0) ::close(writer);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, std::string("imagetotxt: image.png: ") + test.error + "\n");
        EXPECT_EQ(readfile("image.txt"), earlier);
    }
}

// A symbolic link named image.txt stays; what it leads to gets the grid.
TEST(FileKinds, OutputLinkIsFollowed) {
    workdir dir;
    writeredpng("image.png", 2, 2, reds);
    fs::create_directory("grids");
    // The file may be on another file system: it is replaced in its own
    // directory, never renamed across. Where no file system can be mounted
    // (not root), the directory is an ordinary one.
    fs::create_directory("elsewhere");
    const bool mounted = ::mount("imagetotxt-test", "elsewhere", "tmpfs", 0, "size=1m") == 0;
    const linkcase cases[] = {
        {"link to a file in another directory", "grids/scan.txt", true},
        {"link to a file by a relative path through a link", "alias.txt", true},
        {"dangling link", "grids/new.txt", false},
        {"link to a file on another file system", "elsewhere/scan.txt", true},
    };
    fs::create_symlink("grids/scan.txt", "alias.txt");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::error_code ignored;
        fs::remove("grids/scan.txt", ignored);
        fs::remove("grids/new.txt", ignored);
        if (test.earliergrid) {
            const std::string target = test.leadsto == std::string("alias.txt") ? "grids/scan.txt" : test.leadsto;
            writefile(target, earlier);
            fs::permissions(target, fs::perms(0640));
        }
        fs::remove("image.txt", ignored);
        fs::create_symlink(test.leadsto, "image.txt");
        const outcome result = runprogram(dir.path());
        EXPECT_EQ(result.status, 0) << result.error;
        EXPECT_TRUE(fs::is_symlink("image.txt"));
        EXPECT_EQ(fs::read_symlink("image.txt"), test.leadsto);
        EXPECT_EQ(readfile("image.txt"), grid);
        if (test.earliergrid) {
            EXPECT_EQ(fs::status("image.txt").permissions(), fs::perms(0640));
        }
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"alias.txt", "elsewhere", "grids", "image.png", "image.txt"}));
    }
    if (mounted) ::umount2("elsewhere", MNT_DETACH);
}

// A failed run leaves a link and what it leads to as they were: a file
// created through a dangling link is removed again.
TEST(FileKinds, FailedRunThroughALinkLeavesItAsItWas) {
    workdir dir;
    writepng("image.png", 300, 200, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint16_t>(300 * 200 * 3, 204));
    const linkcase cases[] = {
        {"link to a file", "grids/scan.txt", true},
        {"dangling link", "grids/new.txt", false},
        {"link into a missing directory", "missing/new.txt", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::error_code ignored;
        fs::remove("image.txt", ignored);
        fs::remove_all("grids");
        fs::create_directory("grids");
        fs::create_symlink(test.leadsto, "image.txt");
        if (test.earliergrid) writefile(test.leadsto, earlier);
        const outcome result = runprogram(dir.path(), {}, [] {
            const rlimit limit{100000, 100000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error.rfind("imagetotxt: image.txt: ", 0), 0u) << result.error;
        EXPECT_EQ(fs::read_symlink("image.txt"), test.leadsto);
        if (test.earliergrid) {
            EXPECT_EQ(readfile(test.leadsto), earlier);
            EXPECT_EQ(fs::directory_iterator("grids")->path().filename(), "scan.txt");
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(test.leadsto)));
            EXPECT_TRUE(fs::is_empty("grids"));
        }
    }
}

// A file that a run created through a dangling link is that run's to remove
// only while the name still leads to it. Here run A has created it and
// stopped part-way; run B completes and puts its grid in its place; then A
// is ended by a signal, or fails. B's grid stays.
TEST(FileKinds, RunRemovesOnlyTheFileItCreatedThroughALink) {
    workdir dir;
    const int width = 300, height = 400;  // a grid of 2.6 MB, written in 1 MiB pieces
    writeredpng("image.png", width, height, std::vector<std::uint8_t>(width * height, 254));
    const std::string grid = knowngrid(width, std::vector<std::uint8_t>(width * height, 254));
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "A ended by a signal" : "A fails writing");
        std::error_code ignored;
        fs::remove("image.txt", ignored);
        fs::remove_all("grids");
        fs::create_directory("grids");
        fs::create_symlink("grids/new.txt", "image.txt");
        const running a = startprogram(IMAGETOTXT_PROGRAM, dir.path(), {}, [signalled] {
            preloadfault("stop-after-first-write");
            if (!signalled) {
                const rlimit limit{1536 << 10, 1536 << 10};  // the second piece goes past it
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
        }, 60);
        ASSERT_TRUE(waituntilstopped(a));
        const outcome b = runprogram(dir.path());
        EXPECT_EQ(b.status, 0) << b.error;
        if (signalled) ::kill(a.pid, SIGTERM);
        ::kill(a.pid, SIGCONT);
        const outcome result = finishprogram(a);
        EXPECT_EQ(result.status, signalled ? -SIGTERM : 1) << result.error;
        EXPECT_EQ(fs::read_symlink("image.txt"), "grids/new.txt");
        EXPECT_EQ(readfile("grids/new.txt"), grid);
        EXPECT_EQ(fs::directory_iterator("grids")->path().filename(), "new.txt");
        EXPECT_EQ(std::distance(fs::directory_iterator("grids"), fs::directory_iterator()), 1);
    }
}

// A FIFO or a character device has no earlier content to keep: the grid is
// written into it directly.
TEST(FileKinds, OutputIntoAFifoOrDevice) {
    workdir dir;
    writeredpng("image.png", 2, 2, reds);
    ::mkfifo("pipe", 0644);
    const struct {
        const char* name;
        std::function<void()> make;
        bool reader;
    } cases[] = {
        {"FIFO", [] { ::mkfifo("image.txt", 0644); }, true},
        {"link to a FIFO", [] { fs::create_symlink("pipe", "image.txt"); }, true},
        {"link to /dev/null", [] { fs::create_symlink("/dev/null", "image.txt"); }, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::error_code ignored;
        fs::remove("image.txt", ignored);
        test.make();
        // The program opens the FIFO after the image is read; the reader waits for it.
        auto received = test.reader ? readall("image.txt") : std::future<std::string>();
        const outcome result = runprogram(dir.path(), {}, {}, 20);
        EXPECT_EQ(result.status, 0) << result.error;
        if (test.reader) {
            EXPECT_EQ(received.get(), grid);
        }
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status("image.txt")));
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"image.png", "image.txt", "pipe"}));
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A FIFO's reader may be slow: the program waits for it rather than failing
// once the FIFO is full. The reader here is there before the program and
// takes nothing until the FIFO is full.
TEST(FileKinds, OutputIntoAFifoWaitsForASlowReader) {
    workdir dir;
    const int width = 300, height = 200;  // a grid of 1.2 MB, many times what a FIFO holds
    writeredpng("image.png", width, height, std::vector<std::uint8_t>(width * height, 204));
    ::mkfifo("image.txt", 0644);
    fiforeader reader("image.txt");
    const running run = startprogram(IMAGETOTXT_PROGRAM, dir.path(), {}, {}, 30);
    EXPECT_TRUE(reader.waituntilfull());
    const std::string received = reader.readall();
    const outcome result = finishprogram(run);
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(received, knowngrid(width, std::vector<std::uint8_t>(width * height, 204)));
}

// A FIFO or a device has no free space to tell: an image of any claimed size
// goes on to be decoded (and here found damaged), never refused for space.
TEST(FileKinds, OutputIntoAFifoOrDeviceIsNotCheckedForSpace) {
    workdir dir;
    // 1,000,000 x 1,000,000 pixels claimed: a grid of at least 3.7 TiB.
    writefile("image.png", pngbytes({{"IHDR", ihdrdata(1000000, 1000000, 8, 2)},
                                     {"IDAT", zlibbytes(std::string(4, '\0'))}, {"IEND", ""}}));
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/null");
        std::error_code ignored;
        fs::remove("image.txt", ignored);
        if (fifo)
            ::mkfifo("image.txt", 0644);
        else
            fs::create_symlink("/dev/null", "image.txt");
        std::optional<fiforeader> reader;
        if (fifo) reader.emplace("image.txt");
        const outcome result = runprogram(dir.path(), {}, {}, 20);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error.rfind("imagetotxt: image.png: damaged PNG data: ", 0), 0u) << result.error;
    }
}

// The replacement keeps the earlier file's permission bits, but never its
// set-user-ID, set-group-ID or sticky bits.
TEST(FileKinds, ReplacementKeepsOnlyPermissionBits) {
    const struct {
        fs::perms before, after;
    } cases[] = {
        {fs::perms(04755), fs::perms(0755)},
        {fs::perms(02640), fs::perms(0640)},
        {fs::perms(01644), fs::perms(0644)},
        {fs::perms(0600), fs::perms(0600)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.before));
        workdir dir;
        writeredpng("image.png", 2, 2, reds);
        writefile("image.txt", earlier);
        fs::permissions("image.txt", test.before);
        ASSERT_EQ(fs::status("image.txt").permissions(), test.before);
        const outcome result = runprogram(dir.path());
        EXPECT_EQ(result.status, 0) << result.error;
        EXPECT_EQ(readfile("image.txt"), grid);
        EXPECT_EQ(fs::status("image.txt").permissions(), test.after);
    }
}

// The image is judged before the output is opened: when both are at fault,
// the image's fault is the one reported.
TEST(FileKinds, RefusedImageIsReportedBeforeAnUnwritableOutput) {
    const madecase cases[] = {
        {"greyscale", [] { writepng("image.png", 2, 2, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::uint16_t>(4, 9)); },
         "imagetotxt: image.png: greyscale image (1 channel per pixel); a colour image with at least 3 channels is needed\n"},
        {"damaged", [] { writefile("image.png", std::string("\x89PNG\r\n\x1A\n", 8)); },
         "imagetotxt: image.png: damaged PNG data: the file ends before the image does\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        workdir dir;
        test.make();
        fs::create_directory("image.txt");
        const outcome result = runprogram(dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, test.error);
    }
}

// Where the page cache counts against a memory cgroup, the grid is paced:
// once more than the allowance is written, what lies further back has been
// written to the disk and waited for, so at most the allowance is dirty or
// under writeback. Unpaced, or into a FIFO, nothing is asked of the kernel.
TEST(FileKinds, PacedOutputKeepsAtMostTheAllowanceUnwritten) {
    constexpr std::uint64_t allowance = imagetotxtlib::outputfile::pacedbytes;
    ASSERT_EQ(allowance, std::uint64_t{8} << 20);
    const std::string piece(300000, '7');
    for (const bool paced : {true, false}) {
        SCOPED_TRACE(paced ? "paced" : "not paced");
        workdir dir;
        writebacks.clear();
        imagetotxtlib::outputfile file("image.txt");
        if (paced) file.pacewriteback();
        std::uint64_t written = 0;
        for (int i = 0; i < 120; ++i) {
            file.write(piece.data(), piece.size());
            written += piece.size();
            // The bytes before this point have been written back and waited for.
            std::uint64_t waited = 0;
            for (const auto& call : writebacks)
                if ((call.flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0 && static_cast<std::uint64_t>(call.offset) == waited)
                    waited += static_cast<std::uint64_t>(call.bytes);
            if (paced) {
                ASSERT_LE(written - waited, allowance) << "after " << written << " bytes";
            }
        }
        file.commit();
        EXPECT_EQ(fs::file_size("image.txt"), written);
        if (paced) {
            EXPECT_GT(writebacks.size(), 0u);
        } else {
            EXPECT_EQ(writebacks.size(), 0u);
        }
    }
    // A FIFO has no page cache to pace.
    workdir dir;
    ASSERT_EQ(::mkfifo("image.txt", 0600), 0);
    writebacks.clear();
    auto reader = std::async(std::launch::async, [] { return readfile("image.txt").size(); });
    {
        imagetotxtlib::outputfile file("image.txt");
        file.pacewriteback();
        for (int i = 0; i < 40; ++i) file.write(piece.data(), piece.size());
        file.commit();
    }
    EXPECT_EQ(reader.get(), 40 * piece.size());
    EXPECT_EQ(writebacks.size(), 0u);
}
