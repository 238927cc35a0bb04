// The library called directly, for the tool's end-to-end tests: reads raw
// packed I420 frames (as ffmpeg's rawvideo writes them), runs one scaler on
// each and appends every produced output, packed, to OUTDIR/<name>.yuv.
//
// usage: direct_reference IN.yuv WIDTH HEIGHT DOWN_FLAGS UP_LEVELS TAIL OPTIONS OUTDIR
//
// It shares no code with the tool: its planes use wider strides than the
// tool's and its own output naming, so the comparison checks the tool's
// reading, stride handling and writing as well.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reference_planes.h"
#include "tallowmere.h"

namespace {

struct named_output {
    const fused_output *out;
    std::string name;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 9) {
        fprintf(stderr,
                "usage: direct_reference IN.yuv WIDTH HEIGHT DOWN_FLAGS UP_LEVELS TAIL OPTIONS "
                "OUTDIR\n");
        return 1;
    }
    const int32_t width = atoi(argv[2]), height = atoi(argv[3]);
    const std::string out_dir = argv[8];
    // Strides 64 bytes wider than the tool's, still multiples of 32.
    const int32_t y_stride = (width + 31) / 32 * 32 + 64;
    const int32_t uv_stride = (width / 2 + 31) / 32 * 32 + 64;

    fused_scaler s = {};
    s.src_width = width;
    s.src_height = height;
    s.src_y_stride = y_stride;
    s.src_uv_stride = uv_stride;
    s.requested_flags = static_cast<uint32_t>(strtoul(argv[4], nullptr, 0));
    s.upscale_flags = (1u << atoi(argv[5])) - 1u;
    s.upscale_tail_1_5x = atoi(argv[6]);
    s.options = static_cast<uint32_t>(strtoul(argv[7], nullptr, 0));
    s.warning_sink.mode = FUSED_LOG_SILENT;
    const int32_t result = fused_scaler_init(&s);
    if (result < 0) {
        fprintf(stderr, "direct_reference: init returned %d\n", result);
        return 2;
    }

    std::vector<named_output> outputs;
    static const char *const step_names[8] = {"1.5x", "2x", "3x", "4x", "6x", "8x", "12x", "16x"};
    for (int i = 0; i < 8; ++i)
        if (s.produced_flags & (1u << i))
            outputs.push_back({&s.outputs[i], std::string("down-") + step_names[i]});
    for (int i = 0; i < 5; ++i)
        if (s.upscale_produced_flags & (1u << i))
            outputs.push_back({&s.upscale_outputs[i], "up-" + std::to_string(2 << i) + "x"});
    // The tail is named by its factor relative to the source: 1.5 x 2^levels.
    static const char *const tail_names[6] = {"1.5x", "3x", "6x", "12x", "24x", "48x"};
    if (s.upscale_tail_produced)
        outputs.push_back({&s.upscale_outputs[5], std::string("up-") + tail_names[atoi(argv[5])]});

    std::vector<FILE *> files;
    for (const named_output &o : outputs) {
        const std::string path = out_dir + "/" + o.name + ".yuv";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) {
            perror(path.c_str());
            return 1;
        }
        files.push_back(f);
    }

    FILE *in = fopen(argv[1], "rb");
    uint8_t *y = alloc_plane(y_stride, height);
    uint8_t *u = alloc_plane(uv_stride, height / 2);
    uint8_t *v = alloc_plane(uv_stride, height / 2);
    if (!in || !y || !u || !v) {
        fprintf(stderr, "direct_reference: cannot open input or allocate\n");
        return 1;
    }
    std::vector<uint8_t> packed(static_cast<size_t>(width) * height * 3 / 2);
    while (fread(packed.data(), 1, packed.size(), in) == packed.size()) {
        const uint8_t *p = packed.data();
        for (int32_t row = 0; row < height; ++row, p += width)
            memcpy(y + static_cast<size_t>(row) * y_stride, p, width);
        for (uint8_t *plane : {u, v})
            for (int32_t row = 0; row < height / 2; ++row, p += width / 2)
                memcpy(plane + static_cast<size_t>(row) * uv_stride, p, width / 2);
        fused_scaler_run(&s, y, u, v);
        for (size_t i = 0; i < outputs.size(); ++i) {
            const fused_output &o = *outputs[i].out;
            if (!write_plane(files[i], o.y, o.y_stride, o.width, o.height) ||
                !write_plane(files[i], o.u, o.uv_stride, o.width / 2, o.height / 2) ||
                !write_plane(files[i], o.v, o.uv_stride, o.width / 2, o.height / 2)) {
                fprintf(stderr, "direct_reference: write failed\n");
                return 1;
            }
        }
    }
    for (FILE *f : files) fclose(f);
    fclose(in);
    fused_scaler_free(&s);
    free(y);
    free(u);
    free(v);
    return 0;
}
