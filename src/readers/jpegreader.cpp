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

static_assert(jpegmostpixels == JPEG_MAX_DIMENSION);

namespace {

// A progressive JPEG may repeat its scans without end, each one costing a
// pass over the whole image. Real encoders write about ten (libjpeg's default
// progression for colour) and rarely more than a few dozen; 500 is also the
// bound libjpeg-turbo's own TurboJPEG interface sets when asked to limit scans.
constexpr int mostscans = 500;

// Plain data only: libjpeg's callbacks reach it through client_data.
struct jpegstate {
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bytesource* input;
    int scans;  // set when the run was stopped for too many scans
};

jpegstate& stateof(j_common_ptr cinfo) { return *static_cast<jpegstate*>(cinfo->client_data); }

[[noreturn]] void onerror(j_common_ptr cinfo) {
    jpegstate& state = stateof(cinfo);
    cinfo->err->format_message(cinfo, state.message);
    std::longjmp(state.jump, 1);
}

// libjpeg's warnings, by message code. Those that mean damaged data, which
// libjpeg would paper over (a truncated file becomes a grey tail), end the
// run like an error; the others concern nothing the grid depends on. A code
// not listed is taken as damage.
struct warningclass {
    int code;
    bool damage;
};
constexpr warningclass warnings[] = {
    {JWRN_JPEG_EOF, true},            // premature end of the file
    {JWRN_HUFF_BAD_CODE, true},       // corrupt entropy-coded data
    {JWRN_ARITH_BAD_CODE, true},
    {JWRN_EXTRANEOUS_DATA, true},     // stray bytes before a marker
    {JWRN_HIT_MARKER, true},          // a segment's data ends early
    {JWRN_MUST_RESYNC, true},         // a restart marker out of place
    {JWRN_NOT_SEQUENTIAL, true},      // bad scan parameters
    {JWRN_BOGUS_PROGRESSION, true},   // scans out of their order
    {JWRN_TOO_MUCH_DATA, true},
    {JWRN_JFIF_MAJOR, false},         // a JFIF version other than 1.x: the header is still read
    {JWRN_ADOBE_XFORM, true},         // an unknown colour transform: libjpeg guesses YCbCr (or YCCK), and red with it
    {JWRN_BOGUS_ICC, false},          // the colour profile, which is not read here
};

bool isdamage(int code) {
    for (const auto& warning : warnings)
        if (warning.code == code) return warning.damage;
    return true;
}

void onmessage(j_common_ptr cinfo, int level) {
    if (level < 0 && isdamage(cinfo->err->msg_code)) onerror(cinfo);
}

void onprogress(j_common_ptr cinfo) {
    const int scans = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    if (scans <= mostscans) return;
    jpegstate& state = stateof(cinfo);
    state.scans = scans;
    std::longjmp(state.jump, 1);
}

void oninit(j_decompress_ptr) {}
void onterm(j_decompress_ptr) {}

boolean onfill(j_decompress_ptr cinfo) {
    jpegstate& state = stateof(reinterpret_cast<j_common_ptr>(cinfo));
    const auto bytes = state.input->take();
    if (bytes.empty()) {
        WARNMS(cinfo, JWRN_JPEG_EOF);  // does not return: this warning ends the run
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
        state.progress.progress_monitor = onprogress;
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
    cinfo->progress = &state.progress;  // after creation, which clears the rest
    jpeg_read_header(cinfo, TRUE);
    jpeg_calc_output_dimensions(cinfo);
    return true;
}

// Starts decoding: for a progressive image, this reads every scan.
bool startrows(jpeghandle& handle, jpegstate& state) {
    if (setjmp(state.jump)) return false;
    jpeg_start_decompress(&handle.cinfo);
    return true;
}

// Decodes the next `count` rows.
bool readband(jpeghandle& handle, jpegstate& state, std::uint8_t* pixels, std::size_t count, std::size_t rowbytes) {
    j_decompress_ptr cinfo = &handle.cinfo;
    if (setjmp(state.jump)) return false;
    for (std::size_t done = 0; done < count;) {
        JSAMPROW rows[16];
        const std::size_t asked = count - done < 16 ? count - done : 16;
        for (std::size_t i = 0; i < asked; ++i) rows[i] = pixels + (done + i) * rowbytes;
        done += jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(asked));
    }
    return true;
}

// Reads on from the last row to the end of the image.
bool readend(jpeghandle& handle, jpegstate& state) {
    if (setjmp(state.jump)) return false;
    jpeg_finish_decompress(&handle.cinfo);
    return true;
}

const char* layoutname(J_COLOR_SPACE space, int components) {
    switch (space) {
        case JCS_GRAYSCALE: return "greyscale";
        case JCS_CMYK: return "CMYK";
        case JCS_UNKNOWN: return components == 2 ? "two-component" : "unknown colour space";
        default: return "colour";
    }
}

// What ended a failed read, told by libjpeg's message code: lack of memory,
// a valid file of a kind libjpeg does not decode, or damage.
failure jpegfailure(const std::filesystem::path& filename, const jpegstate& state, const jpeg_decompress_struct& cinfo,
                    const memorybudget& memorylimit) {
    if (state.input->error() != 0) return failure(filename, systemcause(state.input->error()));
    if (state.scans != 0) return failure(filename, "damaged JPEG data: too many scans (" + std::to_string(state.scans) + ")");
    const std::string unsupported = "unsupported JPEG data: ";
    const int parameter = state.errors.msg_parm.i[0];
    char marker[8];
    switch (state.errors.msg_code) {
        case JERR_OUT_OF_MEMORY:
            // libjpeg's own code for where: 0, 2 and 4 are allocations that
            // failed; the others are requests larger than it ever makes.
            if (parameter == 0 || parameter == 2 || parameter == 4)
                return failure(filename, "not enough memory to decode the image");
            [[fallthrough]];
        case JERR_NO_BACKING_STORE:  // more than the memory limit given to libjpeg
            return failure(filename, "image too large: decoding it needs more than " + budgettext(memorylimit));
        case JERR_IMAGE_TOO_BIG:
            checksize(filename, cinfo.image_width, cinfo.image_height, jpegmostpixels);
            break;
        case JERR_EMPTY_IMAGE:
            // A height of 0 defers it to a DNL marker after the first scan; a
            // width or component count of 0 is damage.
            if (cinfo.image_height == 0 && cinfo.image_width != 0 && cinfo.num_components != 0)
                return failure(filename, unsupported + "the height is given in a DNL marker");
            break;
        case JERR_BAD_PRECISION:
            return failure(filename, unsupported + std::to_string(parameter) + "-bit samples; only 8-bit samples are read");
        case JERR_SOF_UNSUPPORTED:
            std::snprintf(marker, sizeof marker, "0x%02X", static_cast<unsigned>(parameter) & 0xFF);
            return failure(filename, unsupported + "lossless or hierarchical coding (frame marker " + marker + ")");
        case JERR_COMPONENT_COUNT:
        case JERR_ARITH_NOTIMPL:
        case JERR_CCIR601_NOTIMPL:
        case JERR_FRACT_SAMPLE_NOTIMPL:
        case JERR_NOTIMPL:
        case JERR_NOT_COMPILED:
            return failure(filename, unsupported + state.message);
        default:
            break;
    }
    return failure(filename, std::string("damaged JPEG data: ") + state.message);
}

// What libjpeg holds of a file of several scans: every block of every
// component, 64 coefficients of 2 bytes each, in rows of blocks rounded up to
// the component's sampling factor, as its coefficient controller lays them out.
std::uint64_t coefficientbytes(const jpeg_decompress_struct& cinfo) {
    std::uint64_t total = 0;
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
        const jpeg_component_info& component = cinfo.comp_info[ci];
        const auto roundup = [](std::uint64_t value, std::uint64_t multiple) {
            return multiple == 0 ? value : (value + multiple - 1) / multiple * multiple;
        };
        total += roundup(component.width_in_blocks, component.h_samp_factor) *
                 roundup(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2 * sizeof(JCOEF);
    }
    return total;
}

// Adobe's CMYK and YCCK JPEGs store every sample inverted (255 is no ink);
// other readers deliver the ink amounts, and so does this one.
void uninvert(std::uint8_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint8_t>(255 - samples[i]);
}

// Rows as libjpeg decodes them. libjpeg holds what it needs of the image
// itself: a few rows of blocks, or all the coefficients of a progressive one,
// within the memory limit.
class jpegsource final : public imagesource {
public:
    jpegsource(bytesource bytes, const std::filesystem::path& name, const memorybudget& memorylimit)
        : input(std::move(bytes)), filename(name), budget(memorylimit), state{}, handle(state) {
        state.input = &input;
        const jpeg_decompress_struct& cinfo = handle.cinfo;
        if (!readheader(handle, state)) throw jpegfailure(filename, state, cinfo, budget);
        shape = {cinfo.output_width, cinfo.output_height, static_cast<std::size_t>(cinfo.output_components),
                 layoutname(cinfo.out_color_space, cinfo.output_components)};
        handle.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(memorylimit.bytes, LONG_MAX));
        // libjpeg holds a row of MCUs of samples, and as much again for
        // the rows around it that smooth upsampling reads.
        shape.held = 2 * shape.rowbytes() * std::uint64_t(cinfo.max_v_samp_factor) * DCTSIZE;
        // A file of several scans (progressive, or a scan per component)
        // has libjpeg hold every coefficient of the image until its last
        // scan: judged now, before the output is touched.
        if (jpeg_has_multiple_scans(&handle.cinfo)) {
            checkheld(filename, "its coefficients, held while its scans are read, need", coefficientbytes(cinfo), memorylimit);
            shape.held += coefficientbytes(cinfo);
        }
    }

    void readrows(std::uint8_t* pixels, std::size_t count) override {
        start();
        if (!readband(handle, state, pixels, count, shape.rowbytes())) throw jpegfailure(filename, state, handle.cinfo, budget);
        if (inverted) uninvert(pixels, count * shape.rowbytes());
    }

    void finish() override {
        start();
        if (!readend(handle, state)) throw jpegfailure(filename, state, handle.cinfo, budget);
    }

private:
    void start() {
        if (started) return;
        if (!startrows(handle, state)) throw jpegfailure(filename, state, handle.cinfo, budget);
        started = true;
        // The Adobe segment may follow the first scan: a file of several scans
        // (progressive, or one scan per component) has been read to its end
        // by now. After the only scan of a single-scan file, it would come
        // after the rows it concerns, too late for a reader that streams.
        const jpeg_decompress_struct& cinfo = handle.cinfo;
        inverted = cinfo.out_color_space == JCS_CMYK && cinfo.saw_Adobe_marker;
    }

    bytesource input;
    std::filesystem::path filename;
    const memorybudget budget;
    jpegstate state;
    jpeghandle handle;
    bool inverted = false;  // Adobe CMYK: samples stored inverted
    bool started = false;
};

}  // namespace

std::unique_ptr<imagesource> openjpeg(bytesource input, const std::filesystem::path& filename,
                                      const memorybudget& memorylimit) {
    return std::make_unique<jpegsource>(std::move(input), filename, memorylimit);
}

std::optional<jpegstreamheader> readjpegstreamheader(std::span<const std::uint8_t> stream) {
    bytesource input(stream);
    jpegstate state{};
    state.input = &input;
    jpeghandle handle(state);
    if (!readheader(handle, state)) {
        if (state.errors.msg_code == JWRN_JPEG_EOF) return std::nullopt;
        return jpegstreamheader{};
    }
    const jpeg_decompress_struct& cinfo = handle.cinfo;
    return jpegstreamheader{jpeg_has_multiple_scans(&handle.cinfo) ? coefficientbytes(cinfo) : 0, cinfo.image_width,
                            cinfo.image_height};
}

}  // namespace imagetotxtlib
