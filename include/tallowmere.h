/*
 * libtallowmere: one pass over a decoded 4:2:0 frame, every resized copy out.
 *
 * Two pipelines on one design. The SDR scaler (fused_scaler) takes 8-bit
 * planar 4:2:0; the HDR pipeline (fused_hdr) takes 10-bit sources in 16-bit
 * samples and makes 16-bit outputs, 8-bit tone-mapped outputs, or both.
 * The caller zero-fills the record, sets the source description and the
 * wanted outputs, calls init once, run once per frame and free at the end.
 * Every output plane is allocated by init and described in the record.
 *
 * The filters, so that callers can decide with the facts in hand. Every
 * plane (Y, U, V) is filtered alone, at its own resolution, with the same
 * filter.
 * - pow2 downscales (2x..16x): box filter. 2^L rows are averaged in pairs L
 *   times, then 2^L columns likewise; every pair mean rounds half up,
 *   (p + q + 1) >> 1, so the mean level rises by about half a code value per
 *   halving (+0.5 at 2x, +2.0 at 16x on noise). Output samples sit at the
 *   centres of their blocks: centred chroma (Y4M C420jpeg) stays exact,
 *   left-sited chroma (C420mpeg2) ends up (1 - 2^-L)/2 output pixels right.
 * - thirds downscales (1.5x..12x): strips of six rows give pair means A, B, C
 *   (rows 0-1, 2-3, 4-5); the 1.5x rows are A, 2/3 A + 1/3 B, 2/3 B + 1/3 C
 *   and C (blends round to nearest), at 0.5, 1.17, 3.17 and 4.5 source rows
 *   into the strip, unevenly spaced where an even 6-to-4 resampling has 0.25,
 *   1.75, 3.25, 4.75. Columns: 171/85 blends of groups of three (1.5x) or the
 *   truncated mean of three (3x and deeper), then pair means.
 * - upscales (2x levels, 1.5x tail): linear interpolation on a grid aligned
 *   to the top-left sample: 2x keeps every source sample and puts a pair mean
 *   (rounding half up) between, the tail puts 2/3-1/3 blends between; the
 *   right column and bottom row repeat. An upscale by F therefore sits
 *   (1 - 1/F)/2 source pixels up and left of a centre-aligned upscale (a
 *   quarter pixel at 2x, towards half a pixel for deep levels), and its
 *   chroma is exact for top-left-sited chroma only.
 *
 * This header compiles as C99 and as C++17.
 */
#ifndef TALLOWMERE_H
#define TALLOWMERE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define TALLOWMERE_VERSION_MAJOR 1
#define TALLOWMERE_VERSION_MINOR 0
#define TALLOWMERE_VERSION_PATCH 0

#if defined(_WIN32)
#define FUSED_API
#else
#define FUSED_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Log sinks                                                           */
/* ------------------------------------------------------------------ */

#define FUSED_LOG_STDERR 0   /* standard error (a zero-filled sink)       */
#define FUSED_LOG_STDOUT 1   /* standard output                           */
#define FUSED_LOG_FILE 2     /* the sink's stream; nothing when it is null */
#define FUSED_LOG_SILENT 3   /* nothing                                   */
#define FUSED_LOG_CALLBACK 4 /* formatted into 1024 bytes, then callback  */

#define FUSED_LOG_ERROR 0   /* configuration errors, init failures      */
#define FUSED_LOG_WARNING 1 /* rejected outputs, scratch allocation notes */

typedef void (*fused_log_callback)(int32_t level, const char *message, void *user_data);

typedef struct fused_log_sink {
    int32_t mode;
    FILE *stream;
    fused_log_callback callback;
    void *user_data;
} fused_log_sink;

/* ------------------------------------------------------------------ */
/* Scale steps                                                         */
/* ------------------------------------------------------------------ */

#define FUSED_SCALE_1_5X 0x01u
#define FUSED_SCALE_2X 0x02u
#define FUSED_SCALE_3X 0x04u
#define FUSED_SCALE_4X 0x08u
#define FUSED_SCALE_6X 0x10u
#define FUSED_SCALE_8X 0x20u
#define FUSED_SCALE_12X 0x40u
#define FUSED_SCALE_16X 0x80u

/* One request uses one family only. */
#define FUSED_FAMILY_POW2 0xAAu   /* 2x, 4x, 8x, 16x    */
#define FUSED_FAMILY_THIRDS 0x55u /* 1.5x, 3x, 6x, 12x  */

/* upscale_flags: a contiguous prefix of these (0x01, 0x03, 0x07, 0x0F, 0x1F). */
#define FUSED_UPSCALE_2X 0x01u
#define FUSED_UPSCALE_4X 0x02u
#define FUSED_UPSCALE_8X 0x04u
#define FUSED_UPSCALE_16X 0x08u
#define FUSED_UPSCALE_32X 0x10u
#define FUSED_UPSCALE_TAIL 0x20u /* the tail's bit in a plan's upscale_mask */

typedef struct fused_scale_step {
    uint32_t flag;    /* the step's bit in requested_flags              */
    uint32_t index;   /* row position 0..7, index into per-step arrays  */
    uint32_t num;     /* output/source ratio numerator                  */
    uint32_t den;     /* output/source ratio denominator                */
    const char *name; /* "FUSED_SCALE_2X" etc.                          */
} fused_scale_step;

/* The eight steps in table order: 1.5x, 2x, 3x, 4x, 6x, 8x, 12x, 16x. */
FUSED_API extern const fused_scale_step fused_scale_steps[8];

/* ------------------------------------------------------------------ */
/* CPU tiers                                                           */
/* ------------------------------------------------------------------ */

typedef struct fused_cpu_info {
    int32_t avx2;         /* the AVX2 tier may be used                   */
    int32_t avx512;       /* the AVX-512 tier may be used (implies avx2) */
    uint64_t cache_bytes; /* largest data or unified cache; 0 if unknown */
} fused_cpu_info;

/* Environment switches, read at the first detection (and after a reset):
 *   TALLOWMERE_FORCE_SCALAR  non-empty: no vector tier
 *   TALLOWMERE_NO_AVX512     non-empty: no AVX-512 tier                  */

/* ------------------------------------------------------------------ */
/* SDR scaler                                                          */
/* ------------------------------------------------------------------ */

/* options: FUSED_OPT_NO_CROP processes the source size as given;
 * FUSED_OPT_STRICT_CHROMA rejects, under a SIMD tier, a step whose chroma
 * width is not a multiple of 32 instead of accepting it on the slower path. */
#define FUSED_OPT_NO_CROP 0x1u
#define FUSED_OPT_STRICT_CHROMA 0x2u

typedef struct fused_output {
    int32_t width;
    int32_t height;
    int32_t y_stride;  /* width rounded up to a multiple of 32   */
    int32_t uv_stride; /* width/2 rounded up to a multiple of 32 */
    uint8_t *y;        /* y_stride * height bytes, 32-byte aligned */
    uint8_t *u;        /* uv_stride * height/2 bytes               */
    uint8_t *v;
    int32_t scalar_fallback; /* informational: this output takes the slower path */
} fused_output;

/* One plane set of the internal plan. */
typedef struct fused_plane_set {
    int32_t width;
    int32_t height;
    int32_t y_stride;
    int32_t uv_stride;
    uint8_t *y;
    uint8_t *u;
    uint8_t *v;
} fused_plane_set;

struct fused_kernel_plan;

/* Every SDR kernel entry has this shape: plan, then source Y, U, V. */
typedef void (*fused_kernel_fn)(const struct fused_kernel_plan *plan, const uint8_t *y,
                                const uint8_t *u, const uint8_t *v);

/*
 * The plan that init builds and the kernels read. It is defined here so that
 * kernel entries can be called and tested directly; its layout is internal to
 * the library and may change between versions.
 */
typedef struct fused_kernel_plan {
    int32_t width; /* effective luma size */
    int32_t height;
    int32_t y_stride; /* source strides */
    int32_t uv_stride;
    int32_t pow2;        /* 1: pow2 family (or no downscale), 0: thirds */
    uint32_t steps_mask; /* produced downscale steps */
    fused_plane_set steps[8];
    int32_t upscale_levels;     /* requested upscale level count, 0..5 */
    int32_t upscale_tail;       /* 1 when the 1.5x tail was produced   */
    uint32_t upscale_mask;      /* produced levels, plus 0x20 for the tail */
    fused_plane_set upscale[6]; /* 2x, 4x, 8x, 16x, 32x, tail */
    uint8_t *up_line0;
    uint8_t *up_line1;
    uint8_t *pool;
    size_t pool_size;
    fused_kernel_fn kernel;
} fused_kernel_plan;

typedef struct fused_scaler {
    /* in */
    int32_t src_width;        /* positive, even */
    int32_t src_height;       /* positive, even */
    int32_t src_y_stride;     /* >= src_width, multiple of 32   */
    int32_t src_uv_stride;    /* >= src_width/2, multiple of 32 */
    uint32_t requested_flags; /* OR of FUSED_SCALE_*, one family only */
    uint32_t options;         /* FUSED_OPT_* */
    fused_log_sink error_sink;
    fused_log_sink warning_sink;
    uint32_t upscale_flags;    /* 0x01 2x, 0x02 4x, ... 0x10 32x; a contiguous prefix */
    int32_t upscale_tail_1_5x; /* nonzero: 1.5x upscale of the deepest level */
    /* out */
    uint32_t produced_flags;
    uint32_t rejected_flags;
    int32_t effective_width;
    int32_t effective_height;
    fused_output outputs[8]; /* in scale-step table order */
    uint32_t upscale_produced_flags;
    int32_t upscale_tail_produced;
    fused_output upscale_outputs[6]; /* 2x, 4x, 8x, 16x, 32x, then the 1.5x tail */
    fused_kernel_plan *plan;
} fused_scaler;

/* ------------------------------------------------------------------ */
/* HDR pipeline: 10-bit sources in 16-bit samples                      */
/* ------------------------------------------------------------------ */

/* src_format: every sample is a 16-bit unit with the code value in its low
 * 10 bits. The 4:2:2 layouts carry one chroma row per luma row; only the
 * even rows are read. For the semi-planar layouts (interleaved U,V pairs,
 * the plane arrangement of P010) the V pointer given to fused_hdr_run is
 * ignored. */
#define FUSED_FMT_PLANAR_420 0u
#define FUSED_FMT_SEMIPLANAR_420 1u
#define FUSED_FMT_PLANAR_422 2u
#define FUSED_FMT_SEMIPLANAR_422 3u

#define FUSED_TRANSFER_PQ 0u  /* SMPTE ST 2084 */
#define FUSED_TRANSFER_HLG 1u /* ARIB STD-B67 / BT.2100 */

#define FUSED_RANGE_LIMITED 0u
#define FUSED_RANGE_FULL 1u

/* Tone curves; any value other than 1, 2 and 3 means Hable. */
#define FUSED_TONEMAP_HABLE 0u
#define FUSED_TONEMAP_REINHARD 1u
#define FUSED_TONEMAP_BT2390 2u
#define FUSED_TONEMAP_CUSTOM 3u /* the caller's 1024-entry luma table */

typedef struct fused_tonemap_settings {
    uint32_t curve;
    int32_t peak_nits;         /* source peak in cd/m2; below 1 means 1000 */
    int32_t target_nits;       /* SDR reference white; below 1 means 100   */
    const uint8_t *custom_lut; /* 1024 bytes for FUSED_TONEMAP_CUSTOM, copied at init */
    uint32_t src_range;        /* FUSED_RANGE_* of the source code values */
    uint32_t dst_range;        /* FUSED_RANGE_* of the 8-bit outputs      */
} fused_tonemap_settings;

/* A plan's 16-bit plane set: strides in bytes, as in fused_plane_set. */
typedef struct fused_plane_set16 {
    int32_t width;
    int32_t height;
    int32_t y_stride;
    int32_t uv_stride;
    uint16_t *y;
    uint16_t *u;
    uint16_t *v;
} fused_plane_set16;

/* Tables built once at init; the per-pixel tone map is integer-only. Every
 * table is indexed by a 10-bit code value. */
typedef struct fused_tonemap_luts {
    uint8_t luma_lut[1024];  /* the custom table, or a copy of curve_lut */
    uint8_t curve_lut[1024]; /* R', G' or B' code -> 8-bit output code   */
    int16_t v_to_r[1024];    /* chroma contributions, in 10-bit code units */
    int16_t u_to_b[1024];
    int16_t v_to_g[1024];
    int16_t u_to_g[1024];
    int32_t coef_v_to_r; /* the Q10 coefficients the four tables come from */
    int32_t coef_u_to_b;
    int32_t coef_v_to_g;
    int32_t coef_u_to_g;
    int32_t cb_scale;   /* Q8, (B' - Y') -> Cb: 138 full range, 141 limited */
    int32_t cr_scale;   /* Q8, (R' - Y') -> Cr: 163 full range, 166 limited */
    int32_t chroma_min; /* 0 full range, 16 limited   */
    int32_t chroma_max; /* 255 full range, 240 limited */
} fused_tonemap_luts;

struct fused_hdr_kernel_plan;

/* Every HDR kernel entry has this shape: plan, then 16-bit source Y, U, V. */
typedef void (*fused_hdr_kernel_fn)(const struct fused_hdr_kernel_plan *plan, const uint16_t *y,
                                    const uint16_t *u, const uint16_t *v);

/*
 * The HDR plan that init builds and the kernels read. Like fused_kernel_plan
 * it is defined here so that entries can be called and tested directly; its
 * layout is internal to the library and may change between versions.
 */
typedef struct fused_hdr_kernel_plan {
    int32_t width; /* effective luma size */
    int32_t height;
    int32_t y_stride;    /* source luma stride, bytes */
    int32_t uv_stride;   /* source chroma stride as read: doubled for the 4:2:2 layouts */
    int32_t pow2;        /* 1: pow2 family (or no downscale), 0: thirds */
    uint32_t steps_mask; /* steps the kernel produces (16-bit or 8-bit output) */
    fused_plane_set16 steps[8];
    int32_t y_pitch;        /* y_stride / 2, in samples  */
    int32_t uv_pitch;       /* uv_stride / 2, in samples */
    int32_t interleaved_uv; /* 1 for the semi-planar layouts */
    uint16_t *deint_u;      /* de-interleaved chroma scratch; null when absent */
    uint16_t *deint_v;
    int32_t deint_stride; /* bytes; 0 when the buffers are absent */
    int32_t upscale_levels;
    int32_t upscale_tail;
    uint32_t upscale_mask; /* produced levels, plus FUSED_UPSCALE_TAIL */
    fused_plane_set16 upscale[6];
    uint16_t *up_line0;
    uint16_t *up_line1;
    uint8_t *pool;
    size_t pool_size;
    fused_hdr_kernel_fn kernel;
    fused_tonemap_luts luts;
    uint16_t *temp[8][3]; /* hidden y, u, v of a step with only an 8-bit output */
    uint32_t sdr_steps;   /* steps the run tone-maps */
    int32_t tonemap_1x;
    uint32_t up_sdr_mask; /* upscale outputs with an 8-bit copy, plus FUSED_UPSCALE_TAIL */
    int32_t custom_curve; /* 1 for FUSED_TONEMAP_CUSTOM */
} fused_hdr_kernel_plan;

typedef struct fused_hdr {
    /* in */
    int32_t src_width;        /* positive, even */
    int32_t src_height;       /* positive, even */
    int32_t src_y_stride;     /* bytes, >= 2 * src_width, multiple of 32 */
    int32_t src_uv_stride;    /* bytes between stored chroma rows, multiple of 32 */
    uint32_t src_format;      /* FUSED_FMT_* */
    uint32_t src_transfer;    /* FUSED_TRANSFER_* */
    uint32_t requested_flags; /* OR of FUSED_SCALE_*, one family only */
    uint32_t hdr_flags;       /* steps with a 16-bit output; subset of requested_flags */
    uint32_t sdr_flags;       /* steps with an 8-bit tone-mapped output */
    uint32_t options;         /* FUSED_OPT_* */
    int32_t tonemap_1x;       /* nonzero: 8-bit tone-mapped copy at source size */
    fused_tonemap_settings tonemap;
    fused_log_sink error_sink;
    fused_log_sink warning_sink;
    /* out */
    uint32_t hdr_produced_flags;
    uint32_t sdr_produced_flags;
    uint32_t rejected_flags;
    int32_t effective_width;
    int32_t effective_height;
    fused_output hdr_outputs[8]; /* 16-bit planes, in scale-step table order */
    fused_output sdr_outputs[8]; /* 8-bit planes, same order */
    fused_output tonemap_1x_output;
    /* in */
    uint32_t upscale_flags;        /* 0x01 2x ... 0x10 32x; a contiguous prefix */
    int32_t upscale_tail_1_5x;     /* nonzero: 1.5x of the deepest level (or of the source) */
    uint32_t upscale_sdr_flags;    /* levels that also get an 8-bit copy */
    int32_t upscale_sdr_tail_1_5x; /* the tail also gets an 8-bit copy */
    /* out */
    uint32_t upscale_produced_flags;
    int32_t upscale_tail_produced;
    uint32_t upscale_sdr_produced_flags;
    int32_t upscale_sdr_tail_produced;
    fused_output upscale_outputs[6];     /* 16-bit: 2x, 4x, 8x, 16x, 32x, then the tail */
    fused_output upscale_sdr_outputs[6]; /* 8-bit copies, same order */
    fused_hdr_kernel_plan *plan;
} fused_hdr;

/* ------------------------------------------------------------------ */
/* Functions                                                           */
/* ------------------------------------------------------------------ */

FUSED_API void fused_log(const fused_log_sink *sink, int32_t level, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
FUSED_API void fused_scratch_exhausted_warn(void);
FUSED_API const fused_cpu_info *fused_detect_cpu(void);
FUSED_API void fused_detect_cpu_reset(void);
FUSED_API int32_t fused_simd_available(void);
FUSED_API int32_t fused_avx512_compiled(void);

/* fused_scaler_init results: a negative error, or a mask of warning bits. */
#define FUSED_ERR_FLAGS (-1)             /* bad or mixed flags, nothing requested       */
#define FUSED_ERR_NO_OUTPUT (-2)         /* nothing could be produced, or out of memory */
#define FUSED_ERR_SIZE (-3)              /* null record, bad size, empty after crop     */
#define FUSED_ERR_STRIDE (-4)            /* a source stride too small or not x32        */
#define FUSED_RESULT_SCALAR_FALLBACK 0x1 /* some output takes the slower path    */
#define FUSED_RESULT_REJECTED 0x2        /* some requested output was rejected   */
#define FUSED_RESULT_CROPPED 0x4         /* crop-to-fit changed the source size  */

FUSED_API int32_t fused_scaler_init(fused_scaler *s);
FUSED_API void fused_scaler_run(fused_scaler *s, const uint8_t *y, const uint8_t *u,
                                const uint8_t *v);
FUSED_API void fused_scaler_free(fused_scaler *s);

/* The library's version, "MAJOR.MINOR.PATCH" (the TALLOWMERE_VERSION_* of
 * the header the library was built with). */
FUSED_API const char *fused_version(void);

/* The kernel tier an initialised record runs on: "scalar", "avx2" or
 * "avx512"; NULL for a null record or one that holds no plan. A run whose
 * source planes are not 32-byte aligned still takes the scalar path for
 * that call. */
FUSED_API const char *fused_scaler_tier(const fused_scaler *s);
FUSED_API const char *fused_hdr_tier(const fused_hdr *h);

/* fused_hdr_init returns the same codes and warning bits as fused_scaler_init. */
FUSED_API int32_t fused_hdr_init(fused_hdr *h);
FUSED_API void fused_hdr_run(fused_hdr *h, const uint16_t *y, const uint16_t *u, const uint16_t *v);
FUSED_API void fused_hdr_free(fused_hdr *h);

/* Tone mapping: tables at init, integer-only apply per picture. The apply
 * members take 16-bit source planes (strides in bytes) and write 8-bit
 * planes; fused_tonemap_apply and fused_tonemap_apply_p010 pick the tier. */
FUSED_API void fused_tonemap_generate_luts(fused_hdr_kernel_plan *plan, int32_t transfer,
                                           const fused_tonemap_settings *settings,
                                           const fused_log_sink *sink);
FUSED_API void fused_tonemap_apply(const fused_hdr_kernel_plan *plan, const uint16_t *src_y,
                                   int32_t src_y_stride, const uint16_t *src_u,
                                   int32_t src_uv_stride, const uint16_t *src_v, uint8_t *dst_y,
                                   int32_t dst_y_stride, uint8_t *dst_u, int32_t dst_uv_stride,
                                   uint8_t *dst_v, int32_t width, int32_t height);
FUSED_API void fused_tonemap_apply_scalar(const fused_hdr_kernel_plan *plan, const uint16_t *src_y,
                                          int32_t src_y_stride, const uint16_t *src_u,
                                          int32_t src_uv_stride, const uint16_t *src_v,
                                          uint8_t *dst_y, int32_t dst_y_stride, uint8_t *dst_u,
                                          int32_t dst_uv_stride, uint8_t *dst_v, int32_t width,
                                          int32_t height);
FUSED_API void fused_tonemap_apply_avx2(const fused_hdr_kernel_plan *plan, const uint16_t *src_y,
                                        int32_t src_y_stride, const uint16_t *src_u,
                                        int32_t src_uv_stride, const uint16_t *src_v,
                                        uint8_t *dst_y, int32_t dst_y_stride, uint8_t *dst_u,
                                        int32_t dst_uv_stride, uint8_t *dst_v, int32_t width,
                                        int32_t height);
FUSED_API void fused_tonemap_apply_avx512(const fused_hdr_kernel_plan *plan, const uint16_t *src_y,
                                          int32_t src_y_stride, const uint16_t *src_u,
                                          int32_t src_uv_stride, const uint16_t *src_v,
                                          uint8_t *dst_y, int32_t dst_y_stride, uint8_t *dst_u,
                                          int32_t dst_uv_stride, uint8_t *dst_v, int32_t width,
                                          int32_t height);
FUSED_API void fused_tonemap_apply_p010(const fused_hdr_kernel_plan *plan, const uint16_t *src_y,
                                        int32_t src_y_stride, const uint16_t *src_uv,
                                        int32_t src_uv_stride, uint8_t *dst_y, int32_t dst_y_stride,
                                        uint8_t *dst_u, int32_t dst_uv_stride, uint8_t *dst_v,
                                        int32_t width, int32_t height);
FUSED_API void fused_tonemap_apply_p010_scalar(const fused_hdr_kernel_plan *plan,
                                               const uint16_t *src_y, int32_t src_y_stride,
                                               const uint16_t *src_uv, int32_t src_uv_stride,
                                               uint8_t *dst_y, int32_t dst_y_stride, uint8_t *dst_u,
                                               int32_t dst_uv_stride, uint8_t *dst_v, int32_t width,
                                               int32_t height);
FUSED_API void fused_tonemap_apply_p010_avx2(const fused_hdr_kernel_plan *plan,
                                             const uint16_t *src_y, int32_t src_y_stride,
                                             const uint16_t *src_uv, int32_t src_uv_stride,
                                             uint8_t *dst_y, int32_t dst_y_stride, uint8_t *dst_u,
                                             int32_t dst_uv_stride, uint8_t *dst_v, int32_t width,
                                             int32_t height);
FUSED_API void fused_tonemap_apply_p010_avx512(const fused_hdr_kernel_plan *plan,
                                               const uint16_t *src_y, int32_t src_y_stride,
                                               const uint16_t *src_uv, int32_t src_uv_stride,
                                               uint8_t *dst_y, int32_t dst_y_stride, uint8_t *dst_u,
                                               int32_t dst_uv_stride, uint8_t *dst_v, int32_t width,
                                               int32_t height);
FUSED_API int32_t fused_tonemap_avx512_compiled(void);

/* Kernel entries. */
FUSED_API void fused_kernel_pow2_scalar(const fused_kernel_plan *plan, const uint8_t *y,
                                        const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_pow2_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                      const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_pow2_avx512(const fused_kernel_plan *plan, const uint8_t *y,
                                        const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_thirds_scalar(const fused_kernel_plan *plan, const uint8_t *y,
                                          const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_thirds_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                        const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_thirds_avx512(const fused_kernel_plan *plan, const uint8_t *y,
                                          const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_upscale_scalar(const fused_kernel_plan *plan, const uint8_t *y,
                                           const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_upscale_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                         const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_upscale_avx512(const fused_kernel_plan *plan, const uint8_t *y,
                                           const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_pow2_up_scalar(const fused_kernel_plan *plan, const uint8_t *y,
                                           const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_pow2_up_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                         const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_pow2_up_avx512(const fused_kernel_plan *plan, const uint8_t *y,
                                           const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_thirds_up_scalar(const fused_kernel_plan *plan, const uint8_t *y,
                                             const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_thirds_up_avx2(const fused_kernel_plan *plan, const uint8_t *y,
                                           const uint8_t *u, const uint8_t *v);
FUSED_API void fused_kernel_thirds_up_avx512(const fused_kernel_plan *plan, const uint8_t *y,
                                             const uint8_t *u, const uint8_t *v);

/* HDR kernel entries. */
FUSED_API void fused_kernel_pow2_hdr_scalar(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                            const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_pow2_hdr_avx2(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                          const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_pow2_hdr_avx512(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                            const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_thirds_hdr_scalar(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                              const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_thirds_hdr_avx2(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                            const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_thirds_hdr_avx512(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                              const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_upscale_hdr_scalar(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                               const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_upscale_hdr_avx2(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                             const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_upscale_hdr_avx512(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                               const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_pow2_up_hdr_scalar(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                               const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_pow2_up_hdr_avx2(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                             const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_pow2_up_hdr_avx512(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                               const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_thirds_up_hdr_scalar(const fused_hdr_kernel_plan *plan,
                                                 const uint16_t *y, const uint16_t *u,
                                                 const uint16_t *v);
FUSED_API void fused_kernel_thirds_up_hdr_avx2(const fused_hdr_kernel_plan *plan, const uint16_t *y,
                                               const uint16_t *u, const uint16_t *v);
FUSED_API void fused_kernel_thirds_up_hdr_avx512(const fused_hdr_kernel_plan *plan,
                                                 const uint16_t *y, const uint16_t *u,
                                                 const uint16_t *v);

#ifdef __cplusplus
}
#endif

#endif /* TALLOWMERE_H */
