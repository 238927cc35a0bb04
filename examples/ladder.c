/*
 * ladder: the smallest complete caller of libtallowmere.
 *
 * Makes one synthetic 1920x1080 frame, asks for the 2x, 4x, 8x and 16x
 * downscales in one scaler, runs it on the frame a number of times and
 * prints each output's size, a checksum of its samples and the time per
 * frame. Build: cc -std=c99 ladder.c -ltallowmere
 */
#define _POSIX_C_SOURCE 200112L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tallowmere.h"

enum { WIDTH = 1920, HEIGHT = 1080, FRAMES = 200 };

/* Row stride for the library: a multiple of 32. */
static int32_t stride_for(int32_t width) {
    return (width + 31) / 32 * 32;
}

static uint8_t *alloc_plane(int32_t stride, int32_t rows) {
    void *plane = NULL;
    /* fused_scaler_run needs 32-byte aligned planes for its vector kernels. */
    if (posix_memalign(&plane, 32, (size_t)stride * (size_t)rows) != 0) return NULL;
    return (uint8_t *)plane;
}

/* Diagonal gradients plus a little noise, so every output has detail. */
static void make_frame(uint8_t *y, uint8_t *u, uint8_t *v, int32_t y_stride, int32_t uv_stride) {
    uint32_t noise = 12345u;
    int32_t row, col;
    for (row = 0; row < HEIGHT; ++row)
        for (col = 0; col < WIDTH; ++col) {
            noise = noise * 1664525u + 1013904223u;
            y[row * y_stride + col] = (uint8_t)(((col + 2 * row) & 255) ^ (noise >> 29));
        }
    for (row = 0; row < HEIGHT / 2; ++row)
        for (col = 0; col < WIDTH / 2; ++col) {
            u[row * uv_stride + col] = (uint8_t)(64 + (col & 127));
            v[row * uv_stride + col] = (uint8_t)(64 + (row & 127));
        }
}

/* FNV-1a over the samples of each row (not the padding up to the stride). */
static uint32_t plane_checksum(uint32_t hash, const uint8_t *plane, int32_t stride, int32_t width,
                               int32_t height) {
    int32_t row, col;
    for (row = 0; row < height; ++row)
        for (col = 0; col < width; ++col) {
            hash ^= plane[row * stride + col];
            hash *= 16777619u;
        }
    return hash;
}

static double seconds_now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(void) {
    const int32_t y_stride = stride_for(WIDTH), uv_stride = stride_for(WIDTH / 2);
    uint8_t *y = alloc_plane(y_stride, HEIGHT);
    uint8_t *u = alloc_plane(uv_stride, HEIGHT / 2);
    uint8_t *v = alloc_plane(uv_stride, HEIGHT / 2);
    fused_scaler scaler;
    int32_t result, i, frame;
    double start, elapsed;

    if (!y || !u || !v) {
        fprintf(stderr, "ladder: out of memory\n");
        return 1;
    }
    make_frame(y, u, v, y_stride, uv_stride);

    /* A zero-filled record: both log sinks go to standard error. */
    memset(&scaler, 0, sizeof scaler);
    scaler.src_width = WIDTH;
    scaler.src_height = HEIGHT;
    scaler.src_y_stride = y_stride;
    scaler.src_uv_stride = uv_stride;
    scaler.requested_flags = FUSED_SCALE_2X | FUSED_SCALE_4X | FUSED_SCALE_8X | FUSED_SCALE_16X;
    result = fused_scaler_init(&scaler);
    if (result < 0) {
        fprintf(stderr, "ladder: fused_scaler_init failed (%d)\n", (int)result);
        return 1;
    }
    /* 1080 is not a multiple of 32: crop-to-fit (result bit 4) keeps 1056 rows. */
    printf("source %dx%d, processed %dx%d, init result %d\n", WIDTH, HEIGHT,
           (int)scaler.effective_width, (int)scaler.effective_height, (int)result);

    start = seconds_now();
    for (frame = 0; frame < FRAMES; ++frame) fused_scaler_run(&scaler, y, u, v);
    elapsed = seconds_now() - start;

    for (i = 0; i < 8; ++i) {
        const fused_output *out = &scaler.outputs[i];
        uint32_t hash = 2166136261u;
        if (!(scaler.produced_flags & fused_scale_steps[i].flag)) continue;
        hash = plane_checksum(hash, out->y, out->y_stride, out->width, out->height);
        hash = plane_checksum(hash, out->u, out->uv_stride, out->width / 2, out->height / 2);
        hash = plane_checksum(hash, out->v, out->uv_stride, out->width / 2, out->height / 2);
        printf("%-16s %4dx%-4d checksum %08x%s\n", fused_scale_steps[i].name, (int)out->width,
               (int)out->height, (unsigned)hash, out->scalar_fallback ? "  (scalar path)" : "");
    }
    printf("%.3f ms per frame over %d frames\n", elapsed * 1000.0 / FRAMES, FRAMES);

    fused_scaler_free(&scaler);
    free(y);
    free(u);
    free(v);
    return 0;
}
