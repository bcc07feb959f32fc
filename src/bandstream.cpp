#include "bandstream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform.h"

namespace imagetotxtlib {

namespace {

// A band of about this many bytes stays in the second-level cache between
// the decoder writing it and the writer reading it.
constexpr std::size_t bandbytes = std::size_t{128} << 10;
// Enough for the decoder to run ahead over uneven bands.
constexpr std::size_t bandcount = 4;
// A decoder that has filled the ring waits until this many bands are free
// again, not just one: woken once for several bands, since each wake-up
// costs far more than a band's worth of work on some systems (under Wine,
// a round trip to its server).
constexpr std::size_t refill = bandcount / 2;
// How often a writer with nothing to write says it is waiting.
constexpr std::chrono::milliseconds waitreports{100};

std::size_t rowsperband(const imageheader& header) {
    const std::size_t rowbytes = std::max<std::size_t>(header.rowbytes(), 1);
    return std::clamp<std::size_t>(bandbytes / rowbytes, 1, std::max<std::size_t>(header.height, 1));
}

// The bands between the two threads: a ring of buffers that the decoding
// thread fills and the writing thread empties, in order.
class bandring {
public:
    explicit bandring(std::size_t bandsize) {
        for (auto& buffer : buffers) buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bandsize);
    }

    // Decoding side: the buffer for the next band once it is free; null once stopped.
    std::uint8_t* tofill() {
        std::unique_lock lock(mutex);
        if (decoded - written == bandcount) space.wait(lock, [&] { return decoded - written <= bandcount - refill || stopped; });
        return stopped ? nullptr : buffers[decoded % bandcount].get();
    }
    void filled(std::size_t rows) {
        const std::lock_guard lock(mutex);
        rowcounts[decoded % bandcount] = rows;
        ++decoded;
        work.notify_one();
    }
    // Decoding side: every band is in, and the image has been read to its end.
    void end() {
        const std::lock_guard lock(mutex);
        ended = true;
        work.notify_one();
    }

    // Writing side: the next band and its row count once decoded; null at
    // the end, or once stopped; nothing when `patience` has passed first.
    std::optional<std::pair<const std::uint8_t*, std::size_t>> next(std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex);
        if (!work.wait_for(lock, patience, [&] { return written < decoded || ended || stopped; })) return std::nullopt;
        if (stopped || written == decoded) return std::pair<const std::uint8_t*, std::size_t>{nullptr, 0};
        return std::pair{static_cast<const std::uint8_t*>(buffers[written % bandcount].get()), rowcounts[written % bandcount]};
    }
    void emptied() {
        const std::lock_guard lock(mutex);
        ++written;
        if (decoded - written == bandcount - refill) space.notify_one();  // what a waiting decoder waits for
    }

    // Stops both sides. The first failure given is the one kept.
    void stop(std::exception_ptr cause) {
        const std::lock_guard lock(mutex);
        if (!failure) failure = std::move(cause);
        stopped = true;
        space.notify_one();
        work.notify_one();
    }
    std::exception_ptr firstfailure() {
        const std::lock_guard lock(mutex);
        return failure;
    }

private:
    std::mutex mutex;
    std::condition_variable space;  // the decoder waits on it
    std::condition_variable work;   // the writer waits on it
    std::unique_ptr<std::uint8_t[]> buffers[bandcount];
    std::size_t rowcounts[bandcount] = {};
    std::size_t decoded = 0;  // bands filled so far
    std::size_t written = 0;  // bands emptied so far
    bool ended = false;
    bool stopped = false;
    std::exception_ptr failure;
};

// The decoding thread. A failure here is carried to the calling thread, and
// thrown there.
void decodebands(imagesource& source, bandring& ring, std::size_t bandrows) {
    try {
        const std::size_t height = source.header().height;
        for (std::size_t row = 0; row < height; row += bandrows) {
            std::uint8_t* const band = ring.tofill();
            if (band == nullptr) return;
            const std::size_t rows = std::min(bandrows, height - row);
            source.readrows(band, rows);
            ring.filled(rows);
        }
        source.finish();
        ring.end();
    } catch (...) {
        ring.stop(std::current_exception());
    }
}

// One thread doing both, band by band.
void streamalone(imagesource& source, const bandwriter& write, std::size_t bandrows) {
    const std::size_t height = source.header().height;
    const auto band = std::make_unique_for_overwrite<std::uint8_t[]>(bandrows * source.header().rowbytes());
    for (std::size_t row = 0; row < height; row += bandrows) {
        const std::size_t rows = std::min(bandrows, height - row);
        source.readrows(band.get(), rows);
        write(band.get(), rows);
    }
    source.finish();
}

}  // namespace

std::uint64_t bandmemory(const imageheader& header) {
    return std::uint64_t{bandcount} * rowsperband(header) * header.rowbytes();
}

void streamrows(imagesource& source, const bandwriter& write, const waitreport& waiting) {
    const std::size_t bandrows = rowsperband(source.header());
    if (std::thread::hardware_concurrency() < 2) return streamalone(source, write, bandrows);
    bandring ring(bandrows * source.header().rowbytes());
    std::thread decoder;
    try {
        // Signals that end the run then reach this thread, the writing one.
        withendingsignalsblocked([&] { decoder = std::thread(decodebands, std::ref(source), std::ref(ring), bandrows); });
    } catch (const std::system_error&) {
        // No thread to be had (a limit on threads or address space): this
        // one does both, as on a machine with one core.
        return streamalone(source, write, bandrows);
    }
    // The writer's failure, like the decoder's, stops both; the decoding
    // thread ends before anything leaves this call.
    try {
        for (;;) {
            const auto band = ring.next(waitreports);
            if (!band) {
                if (waiting) waiting();
                continue;
            }
            if (band->first == nullptr) break;
            write(band->first, band->second);
            ring.emptied();
        }
    } catch (...) {
        ring.stop(std::current_exception());
    }
    decoder.join();
    if (const std::exception_ptr failure = ring.firstfailure()) std::rethrow_exception(failure);
}

}  // namespace imagetotxtlib
