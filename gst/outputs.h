/* The element's outputs: one request pad per library output, and how a set
 * of requested pads becomes one request to the scaler or the HDR pipeline. */
#ifndef GST_TALLOWMERE_OUTPUTS_H
#define GST_TALLOWMERE_OUTPUTS_H

#include <glib.h>

#include "tallowmere.h"

G_BEGIN_DECLS

typedef enum {
    TM_OUTPUT_DOWN,   /* a downscale step: outputs[entry]             */
    TM_OUTPUT_UP,     /* an upscale level: upscale_outputs[entry]     */
    TM_OUTPUT_TAIL,   /* the 1.5x upscale tail: upscale_outputs[5]    */
    TM_OUTPUT_TONEMAP /* the 1:1 tone-mapped copy (10-bit input only) */
} tm_output_kind;

typedef struct {
    const char *pad_name; /* "down_2x", "up_4x_sdr", "tail", "tonemap_1x" */
    tm_output_kind kind;
    guint32 flag; /* FUSED_SCALE_* of a step, FUSED_UPSCALE_* of a level, 0 otherwise */
    int entry;    /* index into the record's outputs or upscale_outputs */
    gboolean sdr; /* the tone-mapped 8-bit form: only from 10-bit input */
} tm_output;

#define TM_OUTPUT_COUNT 29
extern const tm_output tm_outputs[TM_OUTPUT_COUNT];

/* The output whose pad is called `pad_name`, or NULL. */
const tm_output *tm_output_find(const char *pad_name);

/* What a set of outputs asks of the library. Upscale levels are a
 * contiguous prefix in the library, so asking for up_8x also computes 2x
 * and 4x; an 8-bit form of an output also computes its 16-bit form inside
 * the library, which pushes only what was asked for. */
typedef struct {
    guint32 down_flags;     /* every step asked for, in either form */
    guint32 down_hdr_flags; /* steps asked for in 16-bit form (the 8-bit scaler's outputs) */
    guint32 down_sdr_flags; /* steps asked for in tone-mapped form */
    guint32 upscale_flags;  /* the prefix of levels to compute */
    guint32 upscale_sdr_flags;
    gboolean tail;
    gboolean tail_sdr;
    gboolean tonemap_1x;
} tm_request;

void tm_request_add(tm_request *request, const tm_output *output);
gboolean tm_request_empty(const tm_request *request);

/* "pow2" or "thirds" for a downscale step, NULL for the others. */
const char *tm_output_family(const tm_output *output);

/* The record's planes of `output` after init, or NULL when the library did
 * not produce it (or, for the 8-bit scaler, an output only 10-bit input has). */
const fused_output *tm_output_planes(const fused_scaler *scaler, const tm_output *output);
const fused_output *tm_output_planes_hdr(const fused_hdr *hdr, const tm_output *output);

G_END_DECLS

#endif
