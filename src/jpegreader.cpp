// JPEG through libjpeg. libjpeg reports errors by calling a handler that must
// not return, and its default handler ends the process; here the handler
// longjmps back into a small function holding no C++ object a longjmp could
// skip, which returns false so that the caller can throw.

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <string>

#include "failure.h"
#include "imagereader.h"

namespace imagetotxtlib {

namespace {

// Plain data only: libjpeg's callbacks reach it through client_data.
struct jpegstate {
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bytesource* input;
};

jpegstate& stateof(j_common_ptr cinfo) { return *static_cast<jpegstate*>(cinfo->client_data); }

[[noreturn]] void onerror(j_common_ptr cinfo) {
    jpegstate& state = stateof(cinfo);
    cinfo->err->format_message(cinfo, state.message);
    std::longjmp(state.jump, 1);
}

// A warning means damaged data that libjpeg would paper over (a truncated
// file becomes a grey tail), so it ends the run like an error.
void onmessage(j_common_ptr cinfo, int level) {
    if (level < 0) onerror(cinfo);
}

void oninit(j_decompress_ptr) {}
void onterm(j_decompress_ptr) {}

boolean onfill(j_decompress_ptr cinfo) {
    jpegstate& state = stateof(reinterpret_cast<j_common_ptr>(cinfo));
    const auto bytes = state.input->take();
    if (bytes.empty()) {
        WARNMS(cinfo, JWRN_JPEG_EOF);  // does not return: warnings end the run
        return FALSE;
    }
    cinfo->src->next_input_byte = bytes.data();
    cinfo->src->bytes_in_buffer = bytes.size();
    return TRUE;
}

void onskip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto skip = static_cast<std::size_t>(count);
    while (skip > cinfo->src->bytes_in_buffer) {
        skip -= cinfo->src->bytes_in_buffer;
        onfill(cinfo);
    }
    cinfo->src->next_input_byte += skip;
    cinfo->src->bytes_in_buffer -= skip;
}

// Owns libjpeg's decompressor for one image.
class jpeghandle {
public:
    explicit jpeghandle(jpegstate& state) {
        cinfo.err = jpeg_std_error(&state.errors);
        state.errors.error_exit = onerror;
        state.errors.emit_message = onmessage;
        cinfo.client_data = &state;
        state.source.init_source = oninit;
        state.source.fill_input_buffer = onfill;
        state.source.skip_input_data = onskip;
        state.source.resync_to_restart = jpeg_resync_to_restart;
        state.source.term_source = onterm;
    }
    jpeghandle(const jpeghandle&) = delete;
    jpeghandle& operator=(const jpeghandle&) = delete;
    ~jpeghandle() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }

    jpeg_decompress_struct cinfo{};
    bool created = false;
};

// Starts the decompressor and reads the header: size and colour space.
bool readheader(jpeghandle& handle, jpegstate& state) {
    j_decompress_ptr cinfo = &handle.cinfo;
    if (setjmp(state.jump)) return false;
    jpeg_create_decompress(cinfo);
    handle.created = true;
    cinfo->src = &state.source;
    jpeg_read_header(cinfo, TRUE);
    jpeg_calc_output_dimensions(cinfo);
    return true;
}

// Decodes every row, then reads on to the end of the image.
bool readrows(jpeghandle& handle, jpegstate& state, std::uint8_t* pixels, std::size_t rowbytes) {
    j_decompress_ptr cinfo = &handle.cinfo;
    if (setjmp(state.jump)) return false;
    jpeg_start_decompress(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW rows[16];
        const JDIMENSION left = cinfo->output_height - cinfo->output_scanline;
        const JDIMENSION count = left < 16 ? left : 16;
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + (cinfo->output_scanline + i) * rowbytes;
        jpeg_read_scanlines(cinfo, rows, count);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

const char* layoutname(J_COLOR_SPACE space) {
    switch (space) {
        case JCS_GRAYSCALE: return "greyscale";
        case JCS_CMYK: return "CMYK";
        default: return "colour";
    }
}

failure jpegfailure(const std::filesystem::path& filename, const jpegstate& state) {
    if (state.input->error() != 0) return failure(filename, systemcause(state.input->error()));
    const int code = state.errors.msg_code;
    if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE)
        return failure(filename, "image too large: decoding it needs more memory than this machine has");
    return failure(filename, std::string("damaged JPEG data: ") + state.message);
}

}  // namespace

image readjpeg(bytesource& input, const std::filesystem::path& filename, std::uint64_t memorylimit) {
    jpegstate state{};
    state.input = &input;
    jpeghandle handle(state);
    if (!readheader(handle, state)) throw jpegfailure(filename, state);

    const jpeg_decompress_struct& cinfo = handle.cinfo;
    image result = newimage(filename, cinfo.output_width, cinfo.output_height,
                            static_cast<std::size_t>(cinfo.output_components), layoutname(cinfo.out_color_space),
                            memorylimit);
    // A progressive image keeps all its coefficients in libjpeg's memory too:
    // that and the pixels must fit in the limit together.
    const std::uint64_t left = memorylimit - result.width * result.height * result.channels;
    handle.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(left, LONG_MAX));
    if (!readrows(handle, state, result.pixels.data(), result.width * result.channels))
        throw jpegfailure(filename, state);
    return result;
}

}  // namespace imagetotxtlib
