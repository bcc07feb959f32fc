// What none of the program's readers recognises, on Windows: the Windows
// Imaging Component, which tells the format from the content and decodes
// whatever codecs the system has (HEIF, AVIF, JPEG XR, DDS, ...). Each frame comes in its
// native pixel format, never converted by WIC: only reordered to red first
// and brought to 8 bits here.

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "imagereader.h"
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

// A failed WIC call in plain words, by its kind: damaged data, data of a
// kind not read, lack of memory; the code only where the kind is not known.
std::string wiccause(HRESULT result) {
    if (result == E_OUTOFMEMORY || result == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY))
        return "not enough memory to decode the image";
    switch (result) {
        // No codec for the content: what it holds is not known here.
        case WINCODEC_ERR_COMPONENTNOTFOUND:
        case WINCODEC_ERR_UNKNOWNIMAGEFORMAT: return "not an image format this system can read";
        case WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT: return "unsupported image data: a pixel format the codec does not read";
        case WINCODEC_ERR_UNSUPPORTEDOPERATION: return "unsupported image data: an operation the codec does not offer";
        case WINCODEC_ERR_BADHEADER: return "damaged image data: bad header";
        case WINCODEC_ERR_BADIMAGE: return "damaged image data: bad image";
        case WINCODEC_ERR_BADSTREAMDATA: return "damaged image data: bad stream data";
        case WINCODEC_ERR_STREAMREAD:
        case WINCODEC_ERR_STREAMNOTAVAILABLE: return "damaged image data: the stream can't be read to its end";
        case WINCODEC_ERR_FRAMEMISSING: return "damaged image data: no image in the file";
        // A codec's failure with no more precise meaning: whether the file
        // is damaged or of a kind the codec does not read, it doesn't say.
        case E_FAIL: return "the system's codec could not read the file (" + hex(result) + ")";
        default: break;
    }
    if (HRESULT_FACILITY(result) == FACILITY_WIN32) return windowscause(HRESULT_CODE(result));
    return "the image reader failed (" + hex(result) + ")";
}

void check(HRESULT result, const std::filesystem::path& filename) {
    if (FAILED(result)) throw failure(filename, wiccause(result));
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
};

const pixelformat formats[] = {
    {&GUID_WICPixelFormat24bppBGR, "24bppBGR", "truecolour", 3, 8, true, false},
    {&GUID_WICPixelFormat24bppRGB, "24bppRGB", "truecolour", 3, 8, false, false},
    {&GUID_WICPixelFormat32bppBGR, "32bppBGR", "truecolour", 4, 8, true, false},
    {&GUID_WICPixelFormat32bppBGRA, "32bppBGRA", "truecolour with alpha", 4, 8, true, false},
    {&GUID_WICPixelFormat32bppPBGRA, "32bppPBGRA", "truecolour with premultiplied alpha", 4, 8, true, false},
    {&GUID_WICPixelFormat32bppRGB, "32bppRGB", "truecolour", 4, 8, false, false},
    {&GUID_WICPixelFormat32bppRGBA, "32bppRGBA", "truecolour with alpha", 4, 8, false, false},
    {&GUID_WICPixelFormat32bppPRGBA, "32bppPRGBA", "truecolour with premultiplied alpha", 4, 8, false, false},
    {&GUID_WICPixelFormat48bppRGB, "48bppRGB", "truecolour", 3, 16, false, false},
    {&GUID_WICPixelFormat48bppBGR, "48bppBGR", "truecolour", 3, 16, true, false},
    {&GUID_WICPixelFormat64bppRGB, "64bppRGB", "truecolour", 4, 16, false, false},
    {&GUID_WICPixelFormat64bppRGBA, "64bppRGBA", "truecolour with alpha", 4, 16, false, false},
    {&GUID_WICPixelFormat64bppBGRA, "64bppBGRA", "truecolour with alpha", 4, 16, true, false},
    {&GUID_WICPixelFormat64bppPRGBA, "64bppPRGBA", "truecolour with premultiplied alpha", 4, 16, false, false},
    {&GUID_WICPixelFormat64bppPBGRA, "64bppPBGRA", "truecolour with premultiplied alpha", 4, 16, true, false},
    {&GUID_WICPixelFormat32bppCMYK, "32bppCMYK", "CMYK", 4, 8, false, false},
    {&GUID_WICPixelFormat64bppCMYK, "64bppCMYK", "CMYK", 4, 16, false, false},
    {&GUID_WICPixelFormatBlackWhite, "BlackWhite", "black-and-white", 1, 1, false, true},
    {&GUID_WICPixelFormat2bppGray, "2bppGray", "greyscale", 1, 2, false, true},
    {&GUID_WICPixelFormat4bppGray, "4bppGray", "greyscale", 1, 4, false, true},
    {&GUID_WICPixelFormat8bppGray, "8bppGray", "greyscale", 1, 8, false, false},
    {&GUID_WICPixelFormat16bppGray, "16bppGray", "greyscale", 1, 16, false, false},
    {&GUID_WICPixelFormat1bppIndexed, "1bppIndexed", "indexed-colour", 1, 1, false, false},
    {&GUID_WICPixelFormat2bppIndexed, "2bppIndexed", "indexed-colour", 1, 2, false, false},
    {&GUID_WICPixelFormat4bppIndexed, "4bppIndexed", "indexed-colour", 1, 4, false, false},
    {&GUID_WICPixelFormat8bppIndexed, "8bppIndexed", "indexed-colour", 1, 8, false, false},
};

std::string guidtext(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

const pixelformat& findformat(IWICImagingFactory* factory, const GUID& guid, const std::filesystem::path& filename) {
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
    throw failure(filename, "pixel format " + name + " is not one this program reads");
}

// One row of native samples to 8-bit values, red first.
void convertrow(const pixelformat& format, const BYTE* in, std::uint8_t* out, std::size_t width) {
    const std::size_t samples = width * format.channels;
    if (format.bits == 16) {
        for (std::size_t i = 0; i < samples; ++i) {
            out[i] = scalesample(in[2 * i] | (in[2 * i + 1] << 8), 16);  // little-endian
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

// The bytes of a row of `width` pixels in a native format, in 64 bits.
std::uint64_t strideof(const pixelformat& format, std::uint64_t width) {
    return (width * format.channels * format.bits + 7) / 8;
}

// Rows of a frame, in WIC's native pixel format, brought to 8 bits, red first.
class framerows {
public:
    framerows(IWICBitmapFrameDecode* frame, const pixelformat& format, std::size_t width,
              const std::filesystem::path& filename)
        : frame(frame), format(format), width(width), filename(filename),
          stride(static_cast<std::size_t>(strideof(format, width))), row(stride) {}

    void read(std::uint8_t* pixels, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, ++next) {
            const WICRect rect{0, static_cast<INT>(next), static_cast<INT>(width), 1};
            check(frame->CopyPixels(&rect, static_cast<UINT>(stride), static_cast<UINT>(stride), row.data()), filename);
            convertrow(format, row.data(), pixels + i * width * format.channels, width);
        }
    }

private:
    IWICBitmapFrameDecode* frame;
    const pixelformat& format;
    const std::size_t width;
    const std::filesystem::path& filename;
    const std::size_t stride;
    std::vector<BYTE> row;
    std::size_t next = 0;
};

// WIC reads its input from memory: the whole file, whose size is judged
// before a byte of it is read.
std::vector<std::uint8_t> readall(bytesource& input, const std::filesystem::path& filename, const memorybudget& memorylimit) {
    const std::uint64_t length = input.length();
    checkheld(filename, "reading the whole file, as the system's codecs do, needs", length, memorylimit);
    if (length > UINT_MAX) throw failure(filename, "image too large: the system's codecs read files of at most 4 GiB");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(length));
    for (auto piece = input.take(); !piece.empty(); piece = input.take()) bytes.insert(bytes.end(), piece.begin(), piece.end());
    if (input.error() != 0) throw failure(filename, systemcause(input.error()));
    return bytes;
}

// One image through WIC: its first frame.
class wicsource final : public imagesource {
public:
    wicsource(bytesource input, const std::filesystem::path& name, const memorybudget& memorylimit)
        : filename(name), bytes(readall(input, filename, memorylimit)) {
        check(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(factory.put())),
              filename);
        check(factory->CreateStream(stream.put()), filename);
        check(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())), filename);
        check(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()),
              filename);
        check(decoder->GetFrame(0, frame.put()), filename);
        UINT width = 0, height = 0;
        check(frame->GetSize(&width, &height), filename);
        GUID native{};
        check(frame->GetPixelFormat(&native), filename);
        const pixelformat& format = findformat(factory.get(), native, filename);
        // The codec may hold the whole frame decoded: judged before any
        // buffer is claimed, with every size in 64 bits.
        checksize(filename, width, height, mostpixels);
        const std::uint64_t stride = strideof(format, width);
        if (stride > UINT_MAX) throw failure(filename, "image too large: its rows are too long for the system's codecs");
        checkheld(filename, "its " + std::to_string(width) + "x" + std::to_string(height) + " pixels need", stride * height,
                  memorylimit);
        shape = {width, height, format.channels, format.layout};
        shape.held = bytes.size() + stride * height;  // the file, and the frame the codec may hold
        rows.emplace(frame.get(), format, shape.width, filename);
    }

    void readrows(std::uint8_t* pixels, std::size_t count) override { rows->read(pixels, count); }

    // WIC reads no further than the frame.
    void finish() override {}

private:
    std::filesystem::path filename;
    const std::vector<std::uint8_t> bytes;
    const comsession com;
    comptr<IWICImagingFactory> factory;
    comptr<IWICStream> stream;
    comptr<IWICBitmapDecoder> decoder;
    comptr<IWICBitmapFrameDecode> frame;
    std::optional<framerows> rows;
};

}  // namespace

std::unique_ptr<imagesource> openwic(bytesource input, const std::filesystem::path& filename,
                                     const memorybudget& memorylimit) {
    return std::make_unique<wicsource>(std::move(input), filename, memorylimit);
}

}  // namespace imagetotxtlib
