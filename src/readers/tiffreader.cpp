// TIFF through libtiff: the first image of the file, strip by strip or a row
// of tiles at a time, in its own channel layout, read from the tags (never
// through libtiff's RGBA interface, which turns grey and palette into colour
// and drops the low byte of 16-bit samples). libtiff reports failures by
// return values and a handler per file, never by longjmp.

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "imagereader.h"
#include "tiffdirectory.h"

namespace imagetotxtlib {

namespace {

// The name libtiff is given for the file; messages that name it as their
// source are shown without it, since the report names the file already.
constexpr const char* tiffname = "input";

struct tiffstate {
    bytesource* input;
    std::string damage;        // the first error, or warning that means damage
    bool outofmemory = false;  // the first error came of an allocation that failed
    bool decoding = false;     // past the directory: now any warning concerns the pixels
    // The last strip of a plane whose JPEG stream holds more rows than the
    // image has left: libtiff's JPEG set-up warns of it once and then
    // decodes the rows the image needs.
    bool surplusrows = false;
};

// Before each libtiff call that may allocate: an allocation that fails in
// it leaves ENOMEM, on the thread that made the call, for the error handler
// to find. libtiff words a failed allocation in many ways; the C library's
// code tells it apart from damage.
void clearerrno() { errno = 0; }

std::string message(const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    // Some messages start with the name libtiff was given.
    const std::string name = std::string(tiffname) + ": ";
    std::string cause = std::strncmp(text, name.c_str(), name.size()) == 0 ? text + name.size() : text;
    // A report is one line: a message of several lines becomes one.
    for (char& c : cause)
        if (c == '\r' || c == '\n') c = ' ';
    cause.erase(std::unique(cause.begin(), cause.end(), [](char a, char b) { return a == ' ' && b == ' '; }), cause.end());
    while (!cause.empty() && cause.back() == ' ') cause.pop_back();
    if (module == nullptr || std::strcmp(module, tiffname) == 0) return cause;
    return std::string(module) + ": " + cause;
}

int onerror(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    const bool outofmemory = errno == ENOMEM;
    auto& state = *static_cast<tiffstate*>(user);
    if (state.damage.empty()) {
        state.damage = message(module, format, arguments);
        state.outofmemory = outofmemory;
    }
    return 1;  // handled: libtiff's global handler (which prints) is not called
}

// Warnings while the directory is read concern tags (an unknown tag, a value
// of an unusual type, a count that libtiff computes where the writer left it
// out) and change no pixel; a strip's place and size are checked here after
// that. Warnings while the pixels are decoded mean damaged data, but for the
// one that LZW's set-up gives of a strip in the old, bit-reversed LZW of early
// writers: a legacy encoding that libtiff decodes exactly. The function that
// warns tells it, not the words.
int onwarning(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    auto& state = *static_cast<tiffstate*>(user);
    const bool legacylzw = module != nullptr && std::strcmp(module, "LZWPreDecode") == 0;
    if (state.surplusrows && module != nullptr && std::strcmp(module, "JPEGPreDecode") == 0) {
        state.surplusrows = false;
        return 1;
    }
    if (state.decoding && !legacylzw && state.damage.empty()) state.damage = message(module, format, arguments);
    return 1;
}

tmsize_t onread(thandle_t handle, void* data, tmsize_t size) {
    auto& state = *static_cast<tiffstate*>(handle);
    return static_cast<tmsize_t>(state.input->read(static_cast<std::uint8_t*>(data), static_cast<std::size_t>(size)));
}
tmsize_t onwrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t onseek(thandle_t handle, toff_t offset, int whence) {
    bytesource& input = *static_cast<tiffstate*>(handle)->input;
    const toff_t base = whence == SEEK_CUR ? input.tell() : whence == SEEK_END ? input.length() : 0;
    // Past the end nothing can be read: libtiff finds the file cut short.
    if (!input.seek(base + offset)) return static_cast<toff_t>(-1);
    return base + offset;
}
int onclose(thandle_t) { return 0; }
toff_t onsize(thandle_t handle) { return static_cast<tiffstate*>(handle)->input->length(); }
// No memory map: a map shows as memory the process holds, as large as the file.
int onmap(thandle_t, void**, toff_t*) { return 0; }
void onunmap(thandle_t, void*, toff_t) {}

struct tiffcloser {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};
struct optionsfree {
    void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};

// The compressions read, the same on every build; the others by name.
bool compressionread(std::uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
        case COMPRESSION_LZW:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_JPEG: return true;
        default: return false;
    }
}

std::string compressionname(std::uint16_t compression) {
    switch (compression) {
        case COMPRESSION_CCITTRLE: return "CCITT modified Huffman";
        case COMPRESSION_CCITTFAX3: return "CCITT Group 3 fax";
        case COMPRESSION_CCITTFAX4: return "CCITT Group 4 fax";
        case COMPRESSION_OJPEG: return "old-style JPEG";
        case COMPRESSION_NEXT: return "NeXT";
        case COMPRESSION_CCITTRLEW: return "CCITT RLEW";
        case COMPRESSION_THUNDERSCAN: return "ThunderScan";
        case COMPRESSION_PIXARLOG: return "PixarLog";
        case COMPRESSION_SGILOG:
        case COMPRESSION_SGILOG24: return "SGI LogLuv";
        case COMPRESSION_JBIG: return "JBIG";
        case COMPRESSION_JP2000: return "JPEG 2000";
        case COMPRESSION_LERC: return "LERC";
        case COMPRESSION_LZMA: return "LZMA";
        case COMPRESSION_ZSTD: return "ZSTD";
        case COMPRESSION_WEBP: return "WebP";
        case COMPRESSION_JXL: return "JPEG XL";
        default: return "scheme " + std::to_string(compression);
    }
}

[[noreturn]] void refusecompression(const std::filesystem::path& filename, std::uint16_t compression) {
    throw failure(filename, "unsupported TIFF data: " + compressionname(compression) +
                                " compression; only uncompressed, LZW, PackBits, Deflate and JPEG data are read");
}

std::string photometricname(std::uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MASK: return "transparency mask";
        case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
        case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
        case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
        case PHOTOMETRIC_CFA: return "colour filter array";
        case PHOTOMETRIC_LOGL: return "LogL";
        case PHOTOMETRIC_LOGLUV: return "LogLuv";
        default: return "photometric interpretation " + std::to_string(photometric);
    }
}

std::string sampleformatname(std::uint16_t format) {
    switch (format) {
        case SAMPLEFORMAT_INT: return "signed integer samples";
        case SAMPLEFORMAT_IEEEFP: return "floating-point samples";
        case SAMPLEFORMAT_COMPLEXINT:
        case SAMPLEFORMAT_COMPLEXIEEEFP: return "complex samples";
        default: return "samples of format " + std::to_string(format);
    }
}

// a x b, or the largest value where that does not fit: a claim that large is
// refused all the same.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The decoded rows of one strip, or of one row of tiles, all planes; the
// unit libtiff decodes. Sizes saturate, since a header may claim anything.
struct tifflayout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 0;   // per pixel, as stored
    std::uint16_t channels = 0;  // per pixel, as delivered: the first samples, at most four
    std::uint16_t bytes = 1;     // per sample: 1 or 2
    bool planar = false;         // each sample in a plane of its own
    bool tiled = false;
    std::uint32_t blockrows = 0;                  // rows per strip, or tile length
    std::uint32_t tilewidth = 0;
    // Of planar data only the planes delivered are decoded.
    std::uint16_t planes() const { return planar ? channels : 1; }
    std::uint64_t planerowbytes() const { return std::uint64_t{width} * (planar ? 1 : samples) * bytes; }
    std::uint64_t blockbytes() const { return times(times(planerowbytes(), blockrows), planes()); }
    std::uint64_t tilebytes() const { return times(times(tilewidth, blockrows), std::uint64_t{planar ? 1u : samples} * bytes); }
    // What strip or tile `strile` decodes to: whole tiles; a strip of the
    // rows left where the image ends inside it.
    std::uint64_t decodedbytes(std::uint32_t strile, std::uint32_t stripsperplane) const {
        if (tiled) return tilebytes();
        const std::uint64_t top = std::uint64_t{strile % stripsperplane} * blockrows;
        return planerowbytes() * std::min<std::uint64_t>(blockrows, height > top ? height - top : 0);
    }
};

// The stored offsets and byte counts of the strips or tiles, read from the
// file a block at a time: a table may be as long as the file allows.
class storedstriles {
public:
    storedstriles(const storedtiffdirectory& directory, bytesource& file) : stored(directory), input(file) {}
    std::uint64_t offset(std::uint64_t strile) { return at(offsets, stored.offsets(), strile); }
    std::uint64_t bytecount(std::uint64_t strile) { return at(counts, *stored.bytecounts(), strile); }

private:
    struct block {
        std::uint64_t first = UINT64_MAX;
        std::vector<std::uint64_t> values;
    };
    std::uint64_t at(block& cache, const tiffvalues& values, std::uint64_t strile) {
        constexpr std::uint64_t size = 4096;
        if (strile < cache.first || strile - cache.first >= cache.values.size()) {
            cache.first = strile / size * size;
            cache.values = stored.read(input, values, cache.first, static_cast<std::size_t>(std::min(size, values.count - cache.first)));
        }
        return cache.values[static_cast<std::size_t>(strile - cache.first)];
    }
    const storedtiffdirectory& stored;
    bytesource& input;
    block offsets, counts;
};

class tiffsource final : public imagesource {
public:
    tiffsource(bytesource bytes, storedtiffdirectory directory, const std::filesystem::path& name, const memorybudget& memorylimit)
        : input(std::move(bytes)), stored(std::move(directory)), filename(name) {
        state.input = &input;
        open(memorylimit);
    }

    void readrows(std::uint8_t* pixels, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i, ++next) {
            const std::uint32_t block = next / layout.blockrows;
            if (block != loaded) load(block);
            convertrow(next - block * layout.blockrows, pixels + i * shape.rowbytes());
        }
    }

    // Only the first image is read; what follows plays no part.
    void finish() override {}

private:
    [[noreturn]] void damaged(const std::string& what) const { throw failure(filename, "damaged TIFF data: " + what); }
    [[noreturn]] void unsupported(const std::string& what) const {
        throw failure(filename, "unsupported TIFF data: " + what);
    }
    // After each libtiff call: a failure it reported, or a read error behind it.
    void checkreported() const {
        if (input.error() != 0) throw failure(filename, systemcause(input.error()));
        if (state.outofmemory) throw failure(filename, "not enough memory to decode the image");
        if (!state.damage.empty()) damaged(state.damage);
    }
    // The same, and a call that failed without a report is damage too.
    void check(bool succeeded, const char* what) const {
        checkreported();
        if (!succeeded) damaged(what);
    }

    template <class T>
    T field(ttag_t tag) const {
        T value{};
        TIFFGetFieldDefaulted(tiff.get(), tag, &value);
        return value;
    }

    void open(const memorybudget& memorylimit) {
        input.seek(0);
        const std::unique_ptr<TIFFOpenOptions, optionsfree> options(TIFFOpenOptionsAlloc());
        if (!options) throw failure(filename, "not enough memory to start the TIFF decoder");
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onerror, &state);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onwarning, &state);
        // No single allocation inside libtiff beyond what the image may
        // take, and a MiB for its own bookkeeping (the handle, a directory's
        // arrays): a directory that claims more than that is refused by
        // libtiff before the memory is taken.
        constexpr std::uint64_t bookkeeping = std::uint64_t{1} << 20;
        TIFFOpenOptionsSetMaxSingleMemAlloc(
            options.get(), static_cast<tmsize_t>(std::min<std::uint64_t>(memorylimit.bytes, INT64_MAX - bookkeeping) + bookkeeping));
        // "r": read; "m": no memory map. The first directory is read, and no other.
        clearerrno();
        tiff.reset(TIFFClientOpenExt(tiffname, "rm", &state, onread, onwrite, onseek, onclose, onsize, onmap, onunmap,
                                     options.get()));
        check(tiff != nullptr, "no image directory");
        judge(memorylimit);
        state.decoding = true;
    }

    // libtiff's view of every entry that decides pixels must be the file's:
    // where libtiff repaired or dropped one while it read the directory, with
    // a warning only, the file is damaged.
    void matchstored(std::uint16_t compression) const {
        TIFF* const t = tiff.get();
        const auto compare = [&](std::uint16_t tag, std::optional<std::uint64_t> seen) {
            if (!stored.has(tag) || seen == stored.value(tag)) return;
            damaged(std::string("the ") + tifftagname(tag) + " entry (" + std::to_string(stored.value(tag)) + ") " +
                    (seen ? "is read by the decoder as " + std::to_string(*seen) : std::string("is dropped by the decoder")));
        };
        const auto get = [&]<class T>(std::uint16_t tag, T value) -> std::optional<std::uint64_t> {
            if (TIFFGetField(t, tag, &value) != 1) return std::nullopt;
            return value;
        };
        for (const std::uint16_t tag : {bitspersampletag, compressiontag, photometrictag, fillordertag, samplesperpixeltag,
                                        planarconfigtag, sampleformattag})
            compare(tag, get(tag, std::uint16_t{0}));
        for (const std::uint16_t tag : {imagewidthtag, imagelengthtag, tilewidthtag, tilelengthtag}) compare(tag, get(tag, std::uint32_t{0}));
        // An uncompressed strip libtiff may cut into strips of fewer rows:
        // judged by where each is read from instead.
        if (compression != COMPRESSION_NONE) compare(rowsperstriptag, get(rowsperstriptag, std::uint32_t{0}));
        // Only LZW and Deflate undo a predictor; libtiff knows the tag with them alone.
        if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
            compare(predictortag, get(predictortag, std::uint16_t{0}));
        if (stored.has(extrasamplestag)) {
            std::uint16_t count = 0;
            const std::uint16_t* kinds = nullptr;
            const bool read = TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1;
            if (!read || !std::equal(stored.extrasamples().begin(), stored.extrasamples().end(), kinds, kinds + count))
                damaged("the ExtraSamples entry (" + std::to_string(stored.extrasamples().size()) + " extra samples of " +
                        std::to_string(stored.value(samplesperpixeltag)) + ") is read by the decoder as " + std::to_string(count));
        }
        if (stored.has(ycbcrsubsamplingtag)) {
            std::uint16_t across = 0, down = 0;
            if (TIFFGetField(t, TIFFTAG_YCBCRSUBSAMPLING, &across, &down) != 1 ||
                stored.subsampling() != std::vector<std::uint64_t>{across, down})
                damaged("the YCbCrSubsampling entry (" + std::to_string(stored.subsampling()[0]) + ", " +
                        std::to_string(stored.subsampling()[1]) + ") is read by the decoder as " + std::to_string(across) + ", " +
                        std::to_string(down));
        }
    }

    void judge(const memorybudget& memorylimit) {
        TIFF* const t = tiff.get();
        layout.width = field<std::uint32_t>(TIFFTAG_IMAGEWIDTH);
        layout.height = field<std::uint32_t>(TIFFTAG_IMAGELENGTH);
        const auto samples = field<std::uint16_t>(TIFFTAG_SAMPLESPERPIXEL);
        const auto bits = field<std::uint16_t>(TIFFTAG_BITSPERSAMPLE);
        const auto sampleformat = field<std::uint16_t>(TIFFTAG_SAMPLEFORMAT);
        const auto compression = field<std::uint16_t>(TIFFTAG_COMPRESSION);
        const auto photometric = field<std::uint16_t>(TIFFTAG_PHOTOMETRIC);
        checkreported();
        // libtiff guesses a photometric interpretation the file left out.
        if (!stored.has(photometrictag)) damaged("no photometric interpretation");
        matchstored(compression);
        if (!compressionread(compression)) refusecompression(filename, compression);

        // The channel layout, in the words every format uses. Extra samples
        // (alpha among them) come after the colour channels.
        const std::size_t extras = stored.extrasamples().size();
        const auto needcolours = [&](const char* model, std::size_t colours) {
            if (samples - extras >= colours) return;
            throw failure(filename, std::string(model) + " image of " + std::to_string(samples - extras) + " colour channels and " +
                                        std::to_string(extras) + " extra sample" + (extras == 1 ? "" : "s") +
                                        " per pixel; a colour image with at least 3 channels is needed");
        };
        const bool planar = samples > 1 && field<std::uint16_t>(TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE;
        switch (photometric) {
            case PHOTOMETRIC_MINISWHITE:
            case PHOTOMETRIC_MINISBLACK:
                if (bits == 1 && samples == 1) refuselayout(filename, "bilevel", 1);
                refuselayout(filename, samples >= 2 ? "greyscale with alpha" : "greyscale", samples);
            case PHOTOMETRIC_PALETTE: refuselayout(filename, "indexed-colour", 1);
            case PHOTOMETRIC_RGB:
                if (samples < 3) damaged("RGB with " + std::to_string(samples) + " samples per pixel");
                needcolours("RGB", 3);
                break;
            case PHOTOMETRIC_YCBCR:
                if (compression != COMPRESSION_JPEG) unsupported("YCbCr without JPEG compression");
                // libjpeg turns YCbCr into RGB only when the three come
                // together: separate planes are refused, alpha plane or not.
                if (planar) unsupported("YCbCr in separate planes");
                if (samples != 3) damaged("YCbCr with " + std::to_string(samples) + " samples per pixel");
                needcolours("YCbCr", 3);
                break;
            case PHOTOMETRIC_SEPARATED:
                if (field<std::uint16_t>(TIFFTAG_INKSET) != INKSET_CMYK || samples < 4)
                    unsupported("separated colour other than CMYK (" + std::to_string(samples) + " samples per pixel)");
                needcolours("CMYK", 4);
                break;
            default: unsupported(photometricname(photometric));
        }
        // Samples of undefined format (what libtiff makes of early writers'
        // DataType tag) are read as unsigned, as the format allows.
        if (sampleformat != SAMPLEFORMAT_UINT && sampleformat != SAMPLEFORMAT_VOID) unsupported(sampleformatname(sampleformat));
        if (bits != 8 && bits != 16)
            unsupported(std::to_string(bits) + "-bit samples; only 8- and 16-bit samples are read");
        if (compression == COMPRESSION_JPEG && bits != 8) unsupported("JPEG compression of " + std::to_string(bits) + "-bit samples");
        checksize(filename, layout.width, layout.height, mostpixels);
        // YCbCr comes out of the JPEG decoder as RGB, as a JPEG file's does.
        if (photometric == PHOTOMETRIC_YCBCR && !TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            check(false, "the JPEG colour mode can't be set");

        layout.samples = samples;
        // Only the first samples reach the grid, red among them: at most
        // four travel on, however many extra samples a pixel has.
        layout.channels = std::min<std::uint16_t>(samples, 4);
        layout.bytes = static_cast<std::uint16_t>(bits / 8);
        layout.planar = planar;
        layout.tiled = TIFFIsTiled(t) != 0;
        if (layout.tiled) {
            layout.tilewidth = field<std::uint32_t>(TIFFTAG_TILEWIDTH);
            layout.blockrows = field<std::uint32_t>(TIFFTAG_TILELENGTH);
            if (layout.tilewidth == 0 || layout.blockrows == 0) damaged("tiles of no size");
        } else {
            layout.blockrows = std::clamp<std::uint32_t>(field<std::uint32_t>(TIFFTAG_ROWSPERSTRIP), 1, std::max<std::uint32_t>(layout.height, 1));
        }
        const bool alpha = photometric == PHOTOMETRIC_SEPARATED ? samples > 4 : samples > 3;
        shape = {layout.width, layout.height, layout.channels,
                 photometric == PHOTOMETRIC_SEPARATED ? "CMYK" : alpha ? "truecolour with alpha" : "truecolour"};
        // libtiff's Deflate decoding through libdeflate takes a strip with
        // more data than its rows as decoded, and then writes nothing at all
        // where that surplus lies in a stored block. zlib's way fills the
        // rows and ignores the surplus, and finds a strip that ends short.
        // A Deflate strip is read as far as its rows: reading on to its
        // stream's end (final block and checksum, as a PNG's stream is
        // held) would inflate every strip twice, a third more time for a
        // Deflate TIFF on the benchmark.
        if ((compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) &&
            !TIFFSetField(t, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB))
            check(false, "the Deflate decoder can't be set");

        // Every strip or tile judged as the file stores it, before libtiff's
        // repairs, and then as libtiff will read it, which must be from the
        // same place: its bytes, all of them within the file; uncompressed,
        // at least as many as its rows take, since libtiff reads that many
        // from its offset whatever its count says.
        judgestoredstriles(compression == COMPRESSION_NONE);
        const std::uint32_t striles = layout.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        const std::uint32_t perplane = layout.planar ? std::max<std::uint32_t>(striles / samples, 1) : striles;
        storedstriles storedtable(stored, input);
        std::uint64_t mostraw = 0;  // the largest strip or tile libtiff holds compressed
        for (std::uint32_t strile = 0; strile < striles; ++strile) {
            const std::uint64_t offset = TIFFGetStrileOffset(t, strile), size = TIFFGetStrileByteCount(t, strile);
            checkreported();
            matchstoredstrile(storedtable, strile, perplane, offset, size, compression == COMPRESSION_NONE);
            const std::uint64_t needed = layout.decodedbytes(strile, perplane);
            judgestrile(strile, offset, size, compression == COMPRESSION_NONE ? needed : 0);
            if (compression != COMPRESSION_NONE) mostraw = std::max(mostraw, size);
        }
        // One strip, or one row of tiles and a tile, decoded at a time, and
        // what libtiff holds of the compressed bytes of one; of JPEG, what
        // libjpeg holds of a strip or tile of several scans.
        const std::uint64_t coefficients = compression == COMPRESSION_JPEG ? mostcoefficients(striles, perplane) : 0;
        checkheld(filename, "the coefficients of a JPEG strip or tile, held while its scans are read, need", coefficients, memorylimit);
        // And all the while libtiff keeps the directory: every entry's
        // values, and the strip or tile table as 64-bit offsets and counts.
        shape.held = layout.blockbytes() + (layout.tiled ? layout.tilebytes() : 0) + mostraw + coefficients +
                     stored.valuebytes() + std::uint64_t{16} * striles;
        checkheld(filename,
                  std::string(layout.tiled ? "a row of tiles " : "a strip ") + "of " + std::to_string(layout.blockrows) +
                      " rows needs",
                  shape.held, memorylimit);
        decoded.resize(static_cast<std::size_t>(layout.blockbytes()));
        // libtiff's buffer for the largest compressed strip or tile, taken
        // here, before the output is opened, so that lack of memory for it
        // is told now and never on the decoding thread.
        clearerrno();
        if (mostraw > 0 && !TIFFReadBufferSetup(t, nullptr, static_cast<tmsize_t>(mostraw))) {
            checkreported();
            throw failure(filename, "not enough memory to decode the image");
        }
        if (layout.tiled) tile.resize(static_cast<std::size_t>(layout.tilebytes()));
    }

    // The most libjpeg holds of the coefficients of one strip or tile: each
    // one's JPEG header read (after the tables the file keeps apart, in
    // JPEGTables), as libjpeg holds all the coefficients of one of several
    // scans while it reads them. The first 64 KiB of a strip or tile hold
    // its header, unless it carries long segments of its own. And the last
    // strips of the planes whose stream holds more rows than the image has
    // left, as one writer makes them: a whole strip's, of the image's width.
    std::uint64_t mostcoefficients(std::uint32_t striles, std::uint32_t perplane) {
        TIFF* const t = tiff.get();
        std::string stream;
        std::uint32_t tablebytes = 0;
        const void* tables = nullptr;
        const bool hastables = TIFFGetField(t, TIFFTAG_JPEGTABLES, &tablebytes, &tables) == 1 && tablebytes >= 4;
        // The tables without their end marker, then the strip without its start marker.
        if (hastables) stream.assign(static_cast<const char*>(tables), tablebytes - 2);
        const std::size_t prefix = stream.size();
        const std::uint64_t skip = hastables ? 2 : 0;
        std::uint64_t most = 0;
        for (std::uint32_t strile = 0; strile < striles; ++strile) {
            const std::uint64_t offset = TIFFGetStrileOffset(t, strile), size = TIFFGetStrileByteCount(t, strile);
            if (size <= skip) continue;
            for (std::uint64_t take = std::min<std::uint64_t>(size, 65536) - skip;; take = size - skip) {
                stream.resize(prefix + static_cast<std::size_t>(take));
                if (!input.seek(offset + skip) ||
                    input.read(reinterpret_cast<std::uint8_t*>(stream.data() + prefix), static_cast<std::size_t>(take)) != take)
                    checkreported();
                const auto header = readjpegstreamheader({reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()});
                if (header) {
                    most = std::max(most, header->coefficients);
                    const std::uint64_t rowsleft = layout.height - std::uint64_t{perplane - 1} * layout.blockrows;
                    if (!layout.tiled && strile % perplane == perplane - 1 && header->width == layout.width &&
                        header->height > rowsleft)
                        surplusstrips.push_back(strile);
                }
                if (header || take == size - skip) break;
            }
        }
        return most;
    }

    // What a strip or tile of `size` bytes at `offset` must be: some data,
    // within the file, at most 4 GiB, and at least the `needed` bytes of
    // its rows where it is read as it stands (uncompressed).
    void judgestrile(std::uint64_t strile, std::uint64_t offset, std::uint64_t size, std::uint64_t needed) const {
        const std::string name = (layout.tiled ? "tile " : "strip ") + std::to_string(strile);
        const std::string place = " (" + std::to_string(size) + " bytes at offset " + std::to_string(offset) + ")";
        if (size == 0) damaged(name + " has no data" + place);
        if (offset > input.length() || size > input.length() - offset)
            damaged(name + place + " lies past the end of the file of " + std::to_string(input.length()) + " bytes");
        if (const char* structure = stored.structureat(offset, size)) damaged(name + place + " overlaps " + structure);
        // Counts past 32 bits are settled here, never by libtiff.
        if (size > UINT32_MAX) unsupported(name + place + ": at most 4 GiB a strip or tile are read");
        if (size < needed) damaged(name + place + " holds fewer bytes than the " + std::to_string(needed) + " its rows take");
    }

    // The rows of the stored strips (or tiles), and where a row starts in
    // the file. libtiff may cut a stored uncompressed strip into several.
    std::uint64_t storedrows() const {
        return layout.tiled ? layout.blockrows : std::min<std::uint64_t>(stored.value(rowsperstriptag), std::max<std::uint32_t>(layout.height, 1));
    }

    // The stored strips or tiles judged as the file stores them.
    void judgestoredstriles(bool uncompressed) {
        if (stored.bytecounts() == nullptr) return;  // left out: libtiff's estimates are judged instead
        const std::uint64_t striles = stored.striles(), rows = storedrows();
        const std::uint64_t perplane = layout.planar ? std::max<std::uint64_t>(striles / layout.samples, 1) : striles;
        storedstriles table(stored, input);
        for (std::uint64_t strile = 0; strile < striles; ++strile) {
            std::uint64_t needed = 0;
            if (uncompressed) {
                const std::uint64_t top = strile % perplane * rows;
                needed = layout.tiled ? layout.tilebytes() : layout.planerowbytes() * std::min<std::uint64_t>(rows, layout.height - std::min<std::uint64_t>(top, layout.height));
            }
            judgestrile(strile, table.offset(strile), table.bytecount(strile), needed);
        }
    }

    // libtiff's strip or tile `strile` must be read from where the file
    // stores it. A compressed one is the stored one; an uncompressed strip
    // may be a piece of a stored one that libtiff cut into several (a whole
    // number of its rows, from the row's place in the stored strip).
    void matchstoredstrile(storedstriles& table, std::uint32_t strile, std::uint32_t perplane, std::uint64_t offset,
                           std::uint64_t size, bool uncompressed) const {
        const std::string name = (layout.tiled ? "tile " : "strip ") + std::to_string(strile);
        if (layout.tiled || !uncompressed) {
            const std::uint64_t found = layout.tiled ? TIFFNumberOfTiles(tiff.get()) : TIFFNumberOfStrips(tiff.get());
            if (found != stored.striles())
                damaged("the decoder finds " + std::to_string(found) + (layout.tiled ? " tiles" : " strips") + " where the file stores " +
                        std::to_string(stored.striles()));
            const std::uint64_t storedoffset = table.offset(strile);
            const std::uint64_t storedsize = stored.bytecounts() != nullptr ? table.bytecount(strile) : size;
            if (offset != storedoffset || size != storedsize)
                damaged(name + " (" + std::to_string(storedsize) + " bytes at offset " + std::to_string(storedoffset) +
                        ") is read by the decoder as " + std::to_string(size) + " bytes at offset " + std::to_string(offset));
            return;
        }
        const std::uint64_t rows = storedrows(), storedperplane = layout.planar ? stored.striles() / layout.samples : stored.striles();
        const std::uint64_t plane = strile / perplane, top = std::uint64_t{strile % perplane} * layout.blockrows;
        const std::uint64_t last = std::min<std::uint64_t>(top + layout.blockrows, layout.height) - 1;
        const std::uint64_t storedstrip = plane * storedperplane + top / rows;
        const std::uint64_t at = storedstrip < stored.striles() ? table.offset(storedstrip) + (top % rows) * layout.planerowbytes() : 0;
        if (top / rows != last / rows || storedstrip >= stored.striles() || at != offset)
            damaged(name + " (rows " + std::to_string(top) + " to " + std::to_string(last) + ") is read by the decoder from offset " +
                    std::to_string(offset) + ", not from where the file stores those rows");
    }

    // Decodes block `block`: rows from block x blockrows on, every plane
    // delivered. A strip or tile must decode whole: what a shorter one left
    // of the one before must never pass for its rows.
    void load(std::uint32_t block) {
        TIFF* const t = tiff.get();
        const std::uint32_t top = block * layout.blockrows;
        const std::uint32_t rows = std::min(layout.blockrows, layout.height - top);
        const std::size_t planerow = static_cast<std::size_t>(layout.planerowbytes());
        const std::size_t planebytes = planerow * layout.blockrows;
        for (std::uint16_t plane = 0; plane < layout.planes(); ++plane) {
            std::uint8_t* const target = decoded.data() + plane * planebytes;
            if (!layout.tiled) {
                const std::uint32_t strip = TIFFComputeStrip(t, top, plane);
                const tmsize_t wanted = static_cast<tmsize_t>(planerow * rows);
                clearerrno();
                state.surplusrows = std::find(surplusstrips.begin(), surplusstrips.end(), strip) != surplusstrips.end();
                const tmsize_t got = TIFFReadEncodedStrip(t, strip, target, wanted);
                state.surplusrows = false;
                check(got >= 0, "a strip can't be decoded");
                if (got != wanted) damaged("strip " + std::to_string(strip) + " holds fewer rows than the image needs");
                continue;
            }
            const std::size_t pixelbytes = (layout.planar ? 1 : layout.samples) * std::size_t{layout.bytes};
            const std::size_t tilerow = layout.tilewidth * pixelbytes;
            for (std::uint32_t x = 0; x < layout.width; x += layout.tilewidth) {
                const std::uint32_t number = TIFFComputeTile(t, x, top, 0, plane);
                clearerrno();
                const tmsize_t got = TIFFReadEncodedTile(t, number, tile.data(), static_cast<tmsize_t>(tile.size()));
                check(got >= 0, "a tile can't be decoded");
                if (got != static_cast<tmsize_t>(tile.size())) damaged("tile " + std::to_string(number) + " decodes short");
                const std::size_t columns = std::min(layout.tilewidth, layout.width - x) * pixelbytes;
                for (std::uint32_t row = 0; row < rows; ++row)
                    std::memcpy(target + row * planerow + x * pixelbytes, tile.data() + row * tilerow, columns);
            }
        }
        loaded = block;
    }

    // Row `row` of the decoded block, as 8-bit samples, pixel by pixel: the
    // first `channels` samples of each.
    void convertrow(std::size_t row, std::uint8_t* out) const {
        const std::size_t planerow = static_cast<std::size_t>(layout.planerowbytes());
        const std::size_t channels = layout.channels;
        const auto sample = [&](const std::uint8_t* in, std::size_t i) {
            return layout.bytes == 1 ? in[i] : scalesample(sample16(in + 2 * i), 16);
        };
        if (!layout.planar) {
            const std::uint8_t* in = decoded.data() + row * planerow;
            if (layout.bytes == 1 && channels == layout.samples) {
                std::memcpy(out, in, std::size_t{layout.width} * channels);
                return;
            }
            for (std::size_t x = 0; x < layout.width; ++x)
                for (std::size_t c = 0; c < channels; ++c) *out++ = sample(in, x * layout.samples + c);
            return;
        }
        const std::size_t planebytes = planerow * layout.blockrows;
        for (std::uint16_t plane = 0; plane < channels; ++plane) {
            const std::uint8_t* in = decoded.data() + plane * planebytes + row * planerow;
            for (std::size_t x = 0; x < layout.width; ++x) out[x * channels + plane] = sample(in, x);
        }
    }

    // libtiff hands out 16-bit samples in the machine's byte order.
    static std::uint16_t sample16(const std::uint8_t* at) {
        std::uint16_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }

    bytesource input;
    storedtiffdirectory stored;  // the first directory as the file holds it
    std::filesystem::path filename;
    tiffstate state{};
    std::unique_ptr<TIFF, tiffcloser> tiff;
    tifflayout layout;
    std::vector<std::uint8_t> decoded;  // one block, plane after plane
    std::vector<std::uint8_t> tile;     // one tile as decoded
    std::vector<std::uint32_t> surplusstrips;  // JPEG strips whose stream runs on past the image's last row
    std::uint32_t loaded = UINT32_MAX;  // the block in `decoded`
    std::uint32_t next = 0;             // the first row not yet handed out
};

// libtiff's global handlers print to standard error; every message goes to
// the handlers of its file instead.
void silenceglobalhandlers() {
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

}  // namespace

std::unique_ptr<imagesource> opentiff(bytesource input, const std::filesystem::path& filename,
                                      const memorybudget& memorylimit) {
    silenceglobalhandlers();
    // Judged before libtiff sees the file, the same on every build: libtiff
    // repairs a directory as it reads it, fails to open a file whose codec
    // it was built without, and words an empty directory as lack of memory.
    storedtiffdirectory directory(input, filename);
    // A camera's raw image: its first directory is a preview, its
    // picture raw sensor data, neither of it the image.
    if (directory.dng()) return openother(std::move(input), filename, memorylimit, "a DNG camera raw image");
    if (directory.entries() == 0) throw failure(filename, "damaged TIFF data: the first image directory is empty");
    const std::uint64_t compression = directory.value(compressiontag);
    if (!compressionread(static_cast<std::uint16_t>(compression))) refusecompression(filename, static_cast<std::uint16_t>(compression));
    // libtiff reads every entry's values, and holds the largest twice as it does.
    checkheld(filename, "its first image directory, as libtiff reads it, needs",
              std::min(directory.valuebytes(), UINT64_MAX / 4) + std::min(directory.largestvalues(), UINT64_MAX / 4), memorylimit);
    return std::make_unique<tiffsource>(std::move(input), std::move(directory), filename, memorylimit);
}

}  // namespace imagetotxtlib
