// The image reader on Windows: the Windows Imaging Component, which tells
// the format from the content and decodes whatever codecs the system has.
// Each frame comes in its native pixel format, never converted by WIC: only
// reordered to red first and brought to 8 bits here. A PNG is first checked
// chunk by chunk as the Linux build's libpng checks it, and keeps the channel
// layout of its header, so that both builds judge it alike.

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "failure.h"
#include "imagereader.h"
#include "pngchunks.h"
#include "windowserror.h"

namespace imagetotxtlib {

namespace {

// Owns one COM reference.
template <class T>
class comptr {
public:
    comptr() = default;
    comptr(const comptr&) = delete;
    comptr& operator=(const comptr&) = delete;
    ~comptr() {
        if (pointer != nullptr) pointer->Release();
    }
    T** put() { return &pointer; }
    T* operator->() const { return pointer; }
    T* get() const { return pointer; }

private:
    T* pointer = nullptr;
};

// COM for the length of one read; a caller's own COM set-up is left alone.
class comsession {
public:
    comsession() : result(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    comsession(const comsession&) = delete;
    comsession& operator=(const comsession&) = delete;
    ~comsession() {
        if (SUCCEEDED(result)) ::CoUninitialize();
    }

private:
    HRESULT result;
};

std::string hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// One image being read: its name and, where its first bytes tell, its format.
struct source {
    const std::filesystem::path& filename;
    const char* format;  // "PNG", "JPEG", or null for whatever else WIC may read
};

// A failed WIC call in plain words, with its code for the curious. On a PNG
// or JPEG, whose bytes are all in memory, anything but lack of memory is a
// fault in the data or a kind of that format the codec doesn't read.
std::string wiccause(HRESULT result, const source& image) {
    if (result == E_OUTOFMEMORY || result == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY))
        return "not enough memory to decode the image";
    if (image.format != nullptr) return std::string("damaged or unsupported ") + image.format + " data (" + hex(result) + ")";
    switch (result) {
        case WINCODEC_ERR_COMPONENTNOTFOUND:
        case WINCODEC_ERR_UNKNOWNIMAGEFORMAT: return "not an image format this system can read";
        case WINCODEC_ERR_BADHEADER: return "damaged image data: bad header (" + hex(result) + ")";
        case WINCODEC_ERR_BADIMAGE:
        case WINCODEC_ERR_BADSTREAMDATA:
        case WINCODEC_ERR_STREAMREAD:
        case WINCODEC_ERR_STREAMNOTAVAILABLE:
        case WINCODEC_ERR_FRAMEMISSING: return "damaged image data (" + hex(result) + ")";
        default: break;
    }
    if (HRESULT_FACILITY(result) == FACILITY_WIN32) return windowscause(HRESULT_CODE(result));
    return "the image reader failed (" + hex(result) + ")";
}

void check(HRESULT result, const source& image) {
    if (FAILED(result)) throw failure(image.filename, wiccause(result, image));
}

// What a native pixel format holds, and how its samples become 8-bit values.
struct pixelformat {
    const GUID* guid;
    const char* name;
    const char* layout;
    unsigned channels;
    unsigned bits;   // per sample: 1, 2, 4, 8 or 16
    bool bgr;        // blue first: swapped to red first
    bool scaled;     // sub-byte samples stretched to 0-255 (grey levels, not palette indices)
    bool alpha;      // the fourth channel is alpha, not padding or black ink
};

const pixelformat formats[] = {
    {&GUID_WICPixelFormat24bppBGR, "24bppBGR", "truecolour", 3, 8, true, false, false},
    {&GUID_WICPixelFormat24bppRGB, "24bppRGB", "truecolour", 3, 8, false, false, false},
    {&GUID_WICPixelFormat32bppBGR, "32bppBGR", "truecolour", 4, 8, true, false, false},
    {&GUID_WICPixelFormat32bppBGRA, "32bppBGRA", "truecolour with alpha", 4, 8, true, false, true},
    {&GUID_WICPixelFormat32bppPBGRA, "32bppPBGRA", "truecolour with premultiplied alpha", 4, 8, true, false, true},
    {&GUID_WICPixelFormat32bppRGB, "32bppRGB", "truecolour", 4, 8, false, false, false},
    {&GUID_WICPixelFormat32bppRGBA, "32bppRGBA", "truecolour with alpha", 4, 8, false, false, true},
    {&GUID_WICPixelFormat32bppPRGBA, "32bppPRGBA", "truecolour with premultiplied alpha", 4, 8, false, false, true},
    {&GUID_WICPixelFormat48bppRGB, "48bppRGB", "truecolour", 3, 16, false, false, false},
    {&GUID_WICPixelFormat48bppBGR, "48bppBGR", "truecolour", 3, 16, true, false, false},
    {&GUID_WICPixelFormat64bppRGB, "64bppRGB", "truecolour", 4, 16, false, false, false},
    {&GUID_WICPixelFormat64bppRGBA, "64bppRGBA", "truecolour with alpha", 4, 16, false, false, true},
    {&GUID_WICPixelFormat64bppBGRA, "64bppBGRA", "truecolour with alpha", 4, 16, true, false, true},
    {&GUID_WICPixelFormat64bppPRGBA, "64bppPRGBA", "truecolour with premultiplied alpha", 4, 16, false, false, true},
    {&GUID_WICPixelFormat64bppPBGRA, "64bppPBGRA", "truecolour with premultiplied alpha", 4, 16, true, false, true},
    {&GUID_WICPixelFormat32bppCMYK, "32bppCMYK", "CMYK", 4, 8, false, false, false},
    {&GUID_WICPixelFormat64bppCMYK, "64bppCMYK", "CMYK", 4, 16, false, false, false},
    {&GUID_WICPixelFormatBlackWhite, "BlackWhite", "black-and-white", 1, 1, false, true, false},
    {&GUID_WICPixelFormat2bppGray, "2bppGray", "greyscale", 1, 2, false, true, false},
    {&GUID_WICPixelFormat4bppGray, "4bppGray", "greyscale", 1, 4, false, true, false},
    {&GUID_WICPixelFormat8bppGray, "8bppGray", "greyscale", 1, 8, false, false, false},
    {&GUID_WICPixelFormat16bppGray, "16bppGray", "greyscale", 1, 16, false, false, false},
    {&GUID_WICPixelFormat1bppIndexed, "1bppIndexed", "indexed-colour", 1, 1, false, false, false},
    {&GUID_WICPixelFormat2bppIndexed, "2bppIndexed", "indexed-colour", 1, 2, false, false, false},
    {&GUID_WICPixelFormat4bppIndexed, "4bppIndexed", "indexed-colour", 1, 4, false, false, false},
    {&GUID_WICPixelFormat8bppIndexed, "8bppIndexed", "indexed-colour", 1, 8, false, false, false},
};

std::string guidtext(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

const pixelformat& findformat(IWICImagingFactory* factory, const GUID& guid, const source& image) {
    for (const auto& format : formats)
        if (IsEqualGUID(*format.guid, guid)) return format;
    // Named by the codec where it can be, by its GUID otherwise.
    std::string name = guidtext(guid);
    comptr<IWICComponentInfo> info;
    if (SUCCEEDED(factory->CreateComponentInfo(guid, info.put()))) {
        wchar_t friendly[128] = {};
        UINT length = 0;
        if (SUCCEEDED(info->GetFriendlyName(static_cast<UINT>(std::size(friendly)), friendly, &length))) {
            std::string narrow;
            for (const wchar_t* c = friendly; *c != 0; ++c) narrow += *c < 128 ? static_cast<char>(*c) : '?';
            name = narrow + " " + name;
        }
    }
    throw failure(image.filename, "pixel format " + name + " is not one this program reads");
}

// One row of native samples to 8-bit values, red first.
void convertrow(const pixelformat& format, const BYTE* in, std::uint8_t* out, std::size_t width) {
    const std::size_t samples = width * format.channels;
    if (format.bits == 16) {
        for (std::size_t i = 0; i < samples; ++i) {
            const unsigned v = in[2 * i] | (in[2 * i + 1] << 8);  // little-endian
            out[i] = static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
        }
    } else if (format.bits == 8) {
        std::copy(in, in + samples, out);
    } else {
        const unsigned most = (1u << format.bits) - 1;
        for (std::size_t i = 0; i < samples; ++i) {
            const std::size_t bit = i * format.bits;
            const unsigned v = (in[bit / 8] >> (8 - format.bits - bit % 8)) & most;
            out[i] = static_cast<std::uint8_t>(format.scaled ? v * 255u / most : v);
        }
    }
    if (format.bgr)
        for (std::size_t i = 0; i < samples; i += format.channels) std::swap(out[i], out[i + 2]);
}

// Where each channel of the file's own layout comes from in the native
// format: a channel index, or -1 for an opaque alpha the native format lacks.
// WIC's PNG codec may widen a layout (greyscale with tRNS to BGRA, say);
// red, green and blue, or the grey level, and alpha are taken back out.
struct channelmap {
    int from[4];
    bool identity;
};

channelmap mapchannels(const pixelformat& native, unsigned channels) {
    channelmap map{{0, 0, 0, 0}, channels == native.channels};
    for (unsigned j = 0; j < channels; ++j) {
        const bool alpha = j == channels - 1 && (channels == 2 || channels == 4);
        map.from[j] = alpha ? (native.alpha ? 3 : -1) : static_cast<int>(std::min(j, native.channels - 1));
        map.identity = map.identity && map.from[j] == static_cast<int>(j);
    }
    return map;
}

// Rows of a frame, in WIC's native pixel format, brought to the image's own layout.
class framerows {
public:
    framerows(IWICBitmapFrameDecode* frame, const pixelformat& format, const imageheader& header, const source& image)
        : frame(frame), format(format), map(mapchannels(format, static_cast<unsigned>(header.channels))),
          header(header), image(image), stride((header.width * format.channels * format.bits + 7) / 8),
          row(stride), samples(map.identity ? 0 : header.width * format.channels) {}

    void read(std::uint8_t* pixels, std::size_t count) {
        const std::size_t width = header.width;
        for (std::size_t i = 0; i < count; ++i, ++next) {
            const WICRect rect{0, static_cast<INT>(next), static_cast<INT>(width), 1};
            check(frame->CopyPixels(&rect, static_cast<UINT>(stride), static_cast<UINT>(stride), row.data()), image);
            std::uint8_t* out = pixels + i * header.rowbytes();
            if (map.identity) {
                convertrow(format, row.data(), out, width);
                continue;
            }
            convertrow(format, row.data(), samples.data(), width);
            for (std::size_t x = 0; x < width; ++x, out += header.channels)
                for (std::size_t j = 0; j < header.channels; ++j)
                    out[j] = map.from[j] < 0 ? 255 : samples[x * format.channels + static_cast<std::size_t>(map.from[j])];
        }
    }

private:
    IWICBitmapFrameDecode* frame;
    const pixelformat& format;
    const channelmap map;
    const imageheader& header;
    const source& image;
    const std::size_t stride;
    std::vector<BYTE> row;
    std::vector<std::uint8_t> samples;
    std::size_t next = 0;
};

struct jpegframe {
    unsigned width, height, components;
};

// What a JPEG's frame header says, if the file has one before its first scan.
std::optional<jpegframe> readjpegframe(std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 2; at + 4 <= bytes.size();) {
        if (bytes[at] != 0xFF) return std::nullopt;
        const unsigned marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 10 > bytes.size()) return std::nullopt;
            return jpegframe{unsigned(bytes[at + 7]) << 8 | bytes[at + 8], unsigned(bytes[at + 5]) << 8 | bytes[at + 6],
                             bytes[at + 9]};
        }
        at += 2 + (std::size_t{bytes[at + 2]} << 8 | bytes[at + 3]);
    }
    return std::nullopt;
}

std::vector<std::uint8_t> readall(bytesource& input, const std::filesystem::path& filename) {
    std::vector<std::uint8_t> bytes;
    for (auto piece = input.take(); !piece.empty(); piece = input.take()) bytes.insert(bytes.end(), piece.begin(), piece.end());
    if (input.error() != 0) throw failure(filename, systemcause(input.error()));
    if (bytes.empty()) throw failure(filename, "empty file; a PNG or JPEG image is needed");
    if (bytes.size() > UINT_MAX) throw failure(filename, "file too large for the image reader");
    return bytes;
}

// One image through WIC. A PNG is judged by its chunks as libpng would judge
// it, and keeps its own channel layout, whatever WIC makes of either. The
// steps come in libpng's order: the chunks up to the image data and the size
// when opening; the rest of the chunks, then WIC, once rows are wanted.
class wicsource final : public imagesource {
public:
    wicsource(bytesource input, const std::filesystem::path& name, std::uint64_t memorylimit)
        : filename(name), bytes(readall(input, filename)), named{filename, formatof(bytes)} {
        check(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(factory.put())),
              named);
        check(factory->CreateStream(stream.put()), named);
        check(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())), named);
        const bool png = startswith(bytes, pngsignature), jpeg = startswith(bytes, jpegsignature);
        if (png) {
            chunks.emplace(bytes, filename);
            const pngheader& header = chunks->readheader();
            checksize(filename, header.width, header.height, pngmostpixels);
            const pnglayout layout = pnglayoutof(header.colourtype);
            shape = {header.width, header.height, layout.channels, layout.name};
            // As on Linux, where an interlaced image is held whole while it is decoded.
            if (header.interlaced) checkmemory(filename, shape, memorylimit);
            return;
        }
        // WIC reads no JPEG of two components, a layout without colour that is
        // refused by name whatever its samples.
        if (jpeg) {
            const std::optional<jpegframe> sof = readjpegframe(bytes);
            if (sof && sof->components == 2 && sof->width != 0 && sof->height != 0) {
                checksize(filename, sof->width, sof->height, jpegmostpixels);
                shape = {sof->width, sof->height, 2, "two-component"};
                return;
            }
        }
        const pixelformat& format = startframe();
        if (jpeg) checksize(filename, width, height, jpegmostpixels);
        shape = {width, height, format.channels, format.layout};
        rows.emplace(frame.get(), format, shape, named);
    }

    void readrows(std::uint8_t* pixels, std::size_t count) override {
        if (!rows) startpng();
        rows->read(pixels, count);
    }

    // WIC reads no further than the frame: a PNG's chunks after the image
    // data were checked before its first row.
    void finish() override {
        if (!rows) startpng();
    }

private:
    static const char* formatof(const std::vector<std::uint8_t>& bytes) {
        return startswith(bytes, pngsignature) ? "PNG" : startswith(bytes, jpegsignature) ? "JPEG" : nullptr;
    }

    const pixelformat& startframe() {
        check(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()),
              named);
        check(decoder->GetFrame(0, frame.put()), named);
        check(frame->GetSize(&width, &height), named);
        GUID native{};
        check(frame->GetPixelFormat(&native), named);
        return findformat(factory.get(), native, named);
    }

    void startpng() {
        if (!chunks) throw failure(filename, "unsupported JPEG data: two components");  // refused by layout first
        chunks->readrest();
        chunks.reset();
        const pixelformat& format = startframe();
        if (width != shape.width || height != shape.height)
            throw failure(filename, "damaged or unsupported PNG data: the decoder's size is not the header's");
        rows.emplace(frame.get(), format, shape, named);
    }

    std::filesystem::path filename;
    const std::vector<std::uint8_t> bytes;  // the whole file, which WIC reads from memory
    const source named;  // for reports
    std::optional<pngchunks> chunks;  // a PNG's chunk check, until its rows are wanted
    const comsession com;
    comptr<IWICImagingFactory> factory;
    comptr<IWICStream> stream;
    comptr<IWICBitmapDecoder> decoder;
    comptr<IWICBitmapFrameDecode> frame;
    UINT width = 0, height = 0;
    std::optional<framerows> rows;
};

}  // namespace

std::unique_ptr<imagesource> openimage(bytesource input, const std::filesystem::path& filename,
                                       std::uint64_t memorylimit) {
    return std::make_unique<wicsource>(std::move(input), filename, memorylimit);
}

}  // namespace imagetotxtlib
