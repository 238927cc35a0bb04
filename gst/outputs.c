/* The table of outputs and the mapping from requested pads to the scaler's
 * request fields. */
#include "outputs.h"

#include <string.h>

const tm_output tm_outputs[TM_OUTPUT_COUNT] = {
    {"down_1_5x", TM_OUTPUT_DOWN, FUSED_SCALE_1_5X, 0},
    {"down_2x", TM_OUTPUT_DOWN, FUSED_SCALE_2X, 1},
    {"down_3x", TM_OUTPUT_DOWN, FUSED_SCALE_3X, 2},
    {"down_4x", TM_OUTPUT_DOWN, FUSED_SCALE_4X, 3},
    {"down_6x", TM_OUTPUT_DOWN, FUSED_SCALE_6X, 4},
    {"down_8x", TM_OUTPUT_DOWN, FUSED_SCALE_8X, 5},
    {"down_12x", TM_OUTPUT_DOWN, FUSED_SCALE_12X, 6},
    {"down_16x", TM_OUTPUT_DOWN, FUSED_SCALE_16X, 7},
    {"up_2x", TM_OUTPUT_UP, FUSED_UPSCALE_2X, 0},
    {"up_4x", TM_OUTPUT_UP, FUSED_UPSCALE_4X, 1},
    {"up_8x", TM_OUTPUT_UP, FUSED_UPSCALE_8X, 2},
    {"up_16x", TM_OUTPUT_UP, FUSED_UPSCALE_16X, 3},
    {"up_32x", TM_OUTPUT_UP, FUSED_UPSCALE_32X, 4},
    {"tail", TM_OUTPUT_TAIL, 0, 5},
};

const tm_output *tm_output_find(const char *pad_name) {
    if (!pad_name) return NULL;
    for (int i = 0; i < TM_OUTPUT_COUNT; ++i)
        if (strcmp(tm_outputs[i].pad_name, pad_name) == 0) return &tm_outputs[i];
    return NULL;
}

void tm_request_add(tm_request *request, const tm_output *output) {
    switch (output->kind) {
        case TM_OUTPUT_DOWN:
            request->down_flags |= output->flag;
            break;
        case TM_OUTPUT_UP:
            /* Every level up to this one: the flag's bit and all below it. */
            request->upscale_flags |= output->flag | (output->flag - 1u);
            break;
        case TM_OUTPUT_TAIL:
            request->tail = TRUE;
            break;
    }
}

const char *tm_output_family(const tm_output *output) {
    if (output->kind != TM_OUTPUT_DOWN) return NULL;
    return (output->flag & FUSED_FAMILY_POW2) ? "pow2" : "thirds";
}

const fused_output *tm_output_planes(const fused_scaler *scaler, const tm_output *output) {
    switch (output->kind) {
        case TM_OUTPUT_DOWN:
            return (scaler->produced_flags & output->flag) ? &scaler->outputs[output->entry] : NULL;
        case TM_OUTPUT_UP:
            return (scaler->upscale_produced_flags & output->flag)
                       ? &scaler->upscale_outputs[output->entry]
                       : NULL;
        case TM_OUTPUT_TAIL:
            return scaler->upscale_tail_produced ? &scaler->upscale_outputs[output->entry] : NULL;
    }
    return NULL;
}
