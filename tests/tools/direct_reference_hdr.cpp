// The HDR pipeline called directly, for the tool's end-to-end tests: reads
// raw packed frames (as ffmpeg's rawvideo writes yuv420p10le, yuv422p10le,
// p010le or p210le), runs one fused_hdr on each and appends every produced
// output, packed (16-bit little-endian or 8-bit), to OUTDIR/<name>.yuv.
//
// usage: direct_reference_hdr IN.raw OUTDIR KEY=VALUE...
//   format=yuv420p10|yuv422p10|p010|p210  size=WxH  steps= hdr= sdr= (masks)
//   up=N up_sdr=MASK tail=0|1 tail_sdr=0|1 tonemap_1x=0|1 transfer=0|1
//   curve=0..3 curve_file=PATH peak= target= src_range= dst_range= options=
//
// It shares no code with the tool: wider strides, its own reading and
// naming, and the p010 shift done here on its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "reference_planes.h"
#include "tallowmere.h"

namespace {

// Turns the KEY=VALUE arguments into a fused_hdr record, initialises it, and feeds it one frame at
// a time until the input runs short. Planes, strides and chroma row counts all follow from the
// format name and size, and must be settled before init. The produced flags are read only after
// init, to build a list of pointers into the record's own output entries. A list of open files
// runs parallel to it, so index i names both an output and its file. The record therefore has to
// stay in place until the last frame is written, and is freed after that.
struct named_output {
    const fused_output *out;
    std::string name;
    int bytes;  // per sample
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: direct_reference_hdr IN.raw OUTDIR KEY=VALUE...\n");
        return 1;
    }
    std::map<std::string, std::string> kv;
    for (int i = 3; i < argc; ++i) {
        const char *eq = strchr(argv[i], '=');
        if (!eq) return 1;
        // Splits at the first '=', so a value may itself contain one; when a key is repeated the
        // last value wins.
        kv[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = eq + 1;
    }
    // Base 0 lets masks be given in hex (0x2A) as well as decimal. The fallback applies only when
    // the key is absent.
    auto num = [&](const char *key, long fallback) {
        return kv.count(key) ? strtol(kv[key].c_str(), nullptr, 0) : fallback;
    };
    const std::string format = kv.count("format") ? kv["format"] : "yuv420p10";
    int32_t width = 0, height = 0;
    // A missing size gives sscanf nothing to convert, so it ends the program here like a malformed
    // one.
    if (sscanf(kv["size"].c_str(), "%dx%d", &width, &height) != 2) return 1;
    const bool interleaved = format == "p010" || format == "p210";
    const bool full_rows = format == "yuv422p10" || format == "p210";
    const int32_t chroma_rows = full_rows ? height : height / 2;
    // Bytes in one chroma row: two per sample, and twice that when U and V share a row. At width
    // 1920 this is 1920 for the planar formats and 3840 for p010 or p210.
    const int32_t chroma_bytes = (width / 2) * 2 * (interleaved ? 2 : 1);
    // Strides are in bytes: rounded up to 32, then widened by 64. Width 1920 has 3840-byte luma
    // rows, giving a stride of 3904.
    const int32_t y_stride = (2 * width + 31) / 32 * 32 + 64;
    const int32_t uv_stride = (chroma_bytes + 31) / 32 * 32 + 64;

    // Declared at this level because custom_lut may point into it for as long as h is in use.
    std::vector<uint8_t> curve(1024);
    fused_hdr h = {};
    h.src_width = width;
    h.src_height = height;
    h.src_y_stride = y_stride;
    h.src_uv_stride = uv_stride;
    // Bit 0 marks interleaved chroma and bit 1 full-height chroma, so yuv420p10 is 0, p010 is 1,
    // yuv422p10 is 2 and p210 is 3.
    h.src_format = (interleaved ? 1u : 0u) | (full_rows ? 2u : 0u);
    h.src_transfer = static_cast<uint32_t>(num("transfer", 0));
    h.requested_flags = static_cast<uint32_t>(num("steps", 0));
    // Without hdr= or sdr=, every requested step is asked for in both forms.
    h.hdr_flags = static_cast<uint32_t>(num("hdr", static_cast<long>(h.requested_flags)));
    h.sdr_flags = static_cast<uint32_t>(num("sdr", static_cast<long>(h.requested_flags)));
    h.options = static_cast<uint32_t>(num("options", 0));
    h.tonemap_1x = static_cast<int32_t>(num("tonemap_1x", 0));
    h.tonemap.curve = static_cast<uint32_t>(num("curve", 0));
    h.tonemap.peak_nits = static_cast<int32_t>(num("peak", 0));
    h.tonemap.target_nits = static_cast<int32_t>(num("target", 0));
    h.tonemap.src_range = static_cast<uint32_t>(num("src_range", 0));
    h.tonemap.dst_range = static_cast<uint32_t>(num("dst_range", 0));
    if (kv.count("curve_file")) {
        FILE *f = fopen(kv["curve_file"].c_str(), "rb");
        // The file must supply at least 1024 bytes; anything after them is ignored.
        if (!f || fread(curve.data(), 1, curve.size(), f) != curve.size()) return 1;
        fclose(f);
        h.tonemap.custom_lut = curve.data();
    }
    const int levels = static_cast<int>(num("up", 0));
    // Sets one low bit per doubling: up=3 gives 7 (2x, 4x and 8x), up=0 gives 0.
    h.upscale_flags = (1u << levels) - 1u;
    h.upscale_tail_1_5x = static_cast<int32_t>(num("tail", 0));
    h.upscale_sdr_flags = static_cast<uint32_t>(num("up_sdr", 0));
    h.upscale_sdr_tail_1_5x = static_cast<int32_t>(num("tail_sdr", 0));
    h.warning_sink.mode = FUSED_LOG_SILENT;
    const int32_t result = fused_hdr_init(&h);
    // Only negative results are failures; others go on to the produced flags, which tell what was
    // really made.
    if (result < 0) {
        fprintf(stderr, "direct_reference_hdr: init returned %d\n", result);
        return 2;
    }

    std::vector<named_output> outputs;
    static const char *const step_names[8] = {"1.5x", "2x", "3x", "4x", "6x", "8x", "12x", "16x"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = std::string("down-") + step_names[i];
        if (h.hdr_produced_flags & (1u << i))
            outputs.push_back({&h.hdr_outputs[i], name + ".hdr", 2});
        if (h.sdr_produced_flags & (1u << i))
            outputs.push_back({&h.sdr_outputs[i], name + ".sdr", 1});
    }
    static const char *const tail_names[6] = {"1.5x", "3x", "6x", "12x", "24x", "48x"};
    // Entries 0 to 4 are the doublings 2x to 32x, and entry 5 is the 1.5x tail, which has its own
    // produced fields instead of a bit. With up=2 the tail is named 6x, from 1.5 x 4.
    for (int i = 0; i < 6; ++i) {
        const std::string name =
            i == 5 ? std::string("up-") + tail_names[levels] : "up-" + std::to_string(2 << i) + "x";
        const bool made =
            i == 5 ? h.upscale_tail_produced != 0 : (h.upscale_produced_flags >> i) & 1u;
        const bool copy =
            i == 5 ? h.upscale_sdr_tail_produced != 0 : (h.upscale_sdr_produced_flags >> i) & 1u;
        if (made) outputs.push_back({&h.upscale_outputs[i], name + ".hdr", 2});
        if (copy) outputs.push_back({&h.upscale_sdr_outputs[i], name + ".sdr", 1});
    }
    if (h.tonemap_1x) outputs.push_back({&h.tonemap_1x_output, "tonemap-1x", 1});

    std::vector<FILE *> files;
    for (const named_output &o : outputs) {
        const std::string path = std::string(argv[2]) + "/" + o.name + ".yuv";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) {
            perror(path.c_str());
            return 1;
        }
        files.push_back(f);
    }

    FILE *in = fopen(argv[1], "rb");
    uint8_t *y = alloc_plane(y_stride, height);
    uint8_t *u = alloc_plane(uv_stride, chroma_rows);
    uint8_t *v = alloc_plane(uv_stride, chroma_rows);
    if (!in || !y || !u || !v) {
        fprintf(stderr, "direct_reference_hdr: cannot open input or allocate\n");
        return 1;
    }
    // Interleaved chroma is one plane of double-length rows, planar chroma two planes. A 64x64
    // 4:2:0 frame is 8192 + 4096 = 12288 bytes either way.
    const size_t frame_bytes =
        static_cast<size_t>(2 * width) * height +
        static_cast<size_t>(chroma_bytes) * chroma_rows * (interleaved ? 1 : 2);
    std::vector<uint8_t> packed(frame_bytes);
    // A partial frame at the end of the input stops the loop and is not processed.
    while (fread(packed.data(), 1, packed.size(), in) == packed.size()) {
        if (interleaved)  // p010/p210 words carry the value in their high 10 bits
            for (size_t i = 0; i + 1 < packed.size(); i += 2) {
                // Assembles the little-endian word, moves the value down to the low 10 bits and
                // stores it back in place. For example 0xFFC0 becomes 0x03FF, stored as FF 03.
                const unsigned word = packed[i] | (packed[i + 1] << 8);
                packed[i] = static_cast<uint8_t>((word >> 6) & 0xFF);
                packed[i + 1] = static_cast<uint8_t>(word >> 14);
            }
        const uint8_t *p = packed.data();
        for (int32_t row = 0; row < height; ++row, p += 2 * width)
            memcpy(y + static_cast<size_t>(row) * y_stride, p, 2 * width);
        for (uint8_t *plane : {u, v}) {
            // Interleaved chroma has gone whole into u, so v gets no data and the run call
            // receives null in its place.
            if (interleaved && plane == v) break;
            for (int32_t row = 0; row < chroma_rows; ++row, p += chroma_bytes)
                memcpy(plane + static_cast<size_t>(row) * uv_stride, p, chroma_bytes);
        }
        fused_hdr_run(&h, reinterpret_cast<const uint16_t *>(y),
                      reinterpret_cast<const uint16_t *>(u),
                      interleaved ? nullptr : reinterpret_cast<const uint16_t *>(v));
        for (size_t i = 0; i < outputs.size(); ++i) {
            const fused_output &o = *outputs[i].out;
            const int b = outputs[i].bytes;
            // Row lengths are in bytes, hence the factor b. Chroma is written at half height even
            // for 4:2:2 input, since the outputs are 4:2:0.
            if (!write_plane(files[i], o.y, o.y_stride, o.width * b, o.height) ||
                !write_plane(files[i], o.u, o.uv_stride, o.width / 2 * b, o.height / 2) ||
                !write_plane(files[i], o.v, o.uv_stride, o.width / 2 * b, o.height / 2)) {
                fprintf(stderr, "direct_reference_hdr: write failed\n");
                return 1;
            }
        }
    }
    for (FILE *f : files) fclose(f);
    fclose(in);
    fused_hdr_free(&h);
    free(y);
    free(u);
    free(v);
    return 0;
}
