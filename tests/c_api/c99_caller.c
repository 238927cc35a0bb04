/* A C99 caller of the public header: compiled with -std=c99 -Wall -Wextra
 * -pedantic -Werror, linked against the shared library. */
/* The header comes first: it must compile on its own. */
#include <stdlib.h>
#include <string.h>

#include "tallowmere.h"

/* Counts failed checks and becomes the exit status. A failed CHECK prints and carries on, so the
   early returns after the allocations are what stop a null plane from being written. */
static int failures = 0;
/* The do/while wrapper makes the macro one statement, so it takes a semicolon and fits an unbraced
   if. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

int main(void) {
    enum { W = 256, H = 64 };
    fused_scaler s = {0};
    uint8_t *y = NULL, *u = NULL, *v = NULL;
    int32_t result;
    CHECK(posix_memalign((void **)&y, 32, W * H) == 0);
    /* Evaluated left to right: 256 / 2 * 64 / 2 = 4096 bytes, a 128x32 chroma plane. */
    CHECK(posix_memalign((void **)&u, 32, W / 2 * H / 2) == 0);
    CHECK(posix_memalign((void **)&v, 32, W / 2 * H / 2) == 0);
    if (failures) return 1;
    memset(y, 200, W * H);
    memset(u, 100, W / 2 * H / 2);
    memset(v, 50, W / 2 * H / 2);

    s.src_width = W;
    s.src_height = H;
    s.src_y_stride = W;
    s.src_uv_stride = W / 2;
    s.requested_flags = FUSED_SCALE_2X | FUSED_SCALE_4X;
    s.warning_sink.mode = FUSED_LOG_SILENT;
    result = fused_scaler_init(&s);
    CHECK(result >= 0);
    CHECK(s.produced_flags == (FUSED_SCALE_2X | FUSED_SCALE_4X));
    /* Outputs are indexed by table row, not by request order: 2x is row 1 and 4x is row 3, hence
       outputs[1] and outputs[3] below. */
    CHECK(fused_scale_steps[3].flag == FUSED_SCALE_4X);
    fused_scaler_run(&s, y, u, v);
    CHECK(s.outputs[1].width == 128 && s.outputs[1].height == 32);
    /* A flat plane must stay flat after scaling, and the three different fill values would expose
       swapped planes. */
    CHECK(s.outputs[3].y[0] == 200 && s.outputs[3].u[5] == 100 && s.outputs[3].v[7] == 50);
    CHECK(fused_detect_cpu() != NULL);
    CHECK(fused_avx512_compiled() == 1);
    fused_scaler_free(&s);
    CHECK(s.plan == NULL);
    free(y);
    free(u);
    free(v);

    {
        /* The HDR pipeline from C: a P010 source, 16-bit and 8-bit 2x, the 1:1 copy. */
        fused_hdr h = {0};
        uint16_t *py = NULL, *puv = NULL;
        int i;
        CHECK(posix_memalign((void **)&py, 32, 2 * W * H) == 0);
        /* Interleaved chroma has 128 pairs, or 256 samples, in each of 32 rows: 16384 bytes. */
        CHECK(posix_memalign((void **)&puv, 32, 2 * W * H / 2) == 0);
        if (failures) return 1;
        for (i = 0; i < W * H; ++i) py[i] = 512;
        for (i = 0; i < W * H / 2; ++i) puv[i] = 512;
        h.src_width = W;
        h.src_height = H;
        /* Strides are in bytes. A luma row is 256 two-byte samples and a chroma row 128 four-byte
           pairs, so both take 512. */
        h.src_y_stride = 2 * W;
        h.src_uv_stride = 2 * W;
        h.src_format = FUSED_FMT_SEMIPLANAR_420;
        h.requested_flags = FUSED_SCALE_2X;
        h.hdr_flags = FUSED_SCALE_2X;
        h.sdr_flags = FUSED_SCALE_2X;
        h.tonemap_1x = 1;
        h.warning_sink.mode = FUSED_LOG_SILENT;
        result = fused_hdr_init(&h);
        CHECK(result >= 0);
        CHECK(fused_hdr_tier(&h) != NULL);
        /* The V argument is null because the semiplanar source carries both chroma components in
           puv. */
        fused_hdr_run(&h, py, puv, NULL);
        CHECK(((const uint16_t *)h.hdr_outputs[1].y)[3] == 512);
        /* Grey 512 (PQ, limited range, Hable 1000 -> 100 cd/m2) maps to 170, chroma to 128. */
        CHECK(h.sdr_outputs[1].y[3] == 170 && h.sdr_outputs[1].u[2] == 128);
        /* Index W - 1 is the last sample of the first row, so the end of a row is covered as well
           as its start. */
        CHECK(h.tonemap_1x_output.y[W - 1] == 170 && h.tonemap_1x_output.v[0] == 128);
        fused_hdr_free(&h);
        CHECK(h.plan == NULL);
        free(py);
        free(puv);
    }
    if (failures == 0) printf("c99 caller: ok\n");
    return failures ? 1 : 0;
}
