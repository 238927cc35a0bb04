/* The element's outputs: one request pad per library output, and how a set
 * of requested pads becomes one request to the scaler. */
#ifndef GST_TALLOWMERE_OUTPUTS_H
#define GST_TALLOWMERE_OUTPUTS_H

#include <glib.h>

#include "tallowmere.h"

G_BEGIN_DECLS

typedef enum {
    TM_OUTPUT_DOWN, /* a downscale step: outputs[entry]           */
    TM_OUTPUT_UP,   /* an upscale level: upscale_outputs[entry]   */
    TM_OUTPUT_TAIL  /* the 1.5x upscale tail: upscale_outputs[5]  */
} tm_output_kind;

typedef struct {
    const char *pad_name; /* "down_2x", "up_4x", "tail" */
    tm_output_kind kind;
    guint32 flag; /* FUSED_SCALE_* of a step, FUSED_UPSCALE_* of a level, 0 for the tail */
    int entry;    /* index into the record's outputs or upscale_outputs */
} tm_output;

#define TM_OUTPUT_COUNT 14
extern const tm_output tm_outputs[TM_OUTPUT_COUNT];

/* The output whose pad is called `pad_name`, or NULL. */
const tm_output *tm_output_find(const char *pad_name);

/* What a set of outputs asks of the scaler. Upscale levels are a contiguous
 * prefix in the library, so asking for up_8x also computes 2x and 4x. */
typedef struct {
    guint32 down_flags;
    guint32 upscale_flags;
    gboolean tail;
} tm_request;

void tm_request_add(tm_request *request, const tm_output *output);

/* "pow2" or "thirds" for a downscale step, NULL for the others. */
const char *tm_output_family(const tm_output *output);

/* The record's planes of `output` after init, or NULL when the library did
 * not produce it. */
const fused_output *tm_output_planes(const fused_scaler *scaler, const tm_output *output);

G_END_DECLS

#endif
