/* The table of outputs and the mapping from requested pads to the library's
 * request fields. */
#include "outputs.h"

#include <string.h>

/* Ties pad names to library outputs through one constant table. A pad name finds its row, the rows
   of the requested pads are folded one after another into a tm_request, and after init the same
   row's flag and entry pick the planes out of the library's record. Folding only sets bits and
   booleans, so a request must start zeroed and the order of pads does not matter. */
#define TM_OUTPUT_FORMS(suffix, sdr)                                  \
    {"down_1_5x" suffix, TM_OUTPUT_DOWN, FUSED_SCALE_1_5X, 0, sdr},   \
        {"down_2x" suffix, TM_OUTPUT_DOWN, FUSED_SCALE_2X, 1, sdr},   \
        {"down_3x" suffix, TM_OUTPUT_DOWN, FUSED_SCALE_3X, 2, sdr},   \
        {"down_4x" suffix, TM_OUTPUT_DOWN, FUSED_SCALE_4X, 3, sdr},   \
        {"down_6x" suffix, TM_OUTPUT_DOWN, FUSED_SCALE_6X, 4, sdr},   \
        {"down_8x" suffix, TM_OUTPUT_DOWN, FUSED_SCALE_8X, 5, sdr},   \
        {"down_12x" suffix, TM_OUTPUT_DOWN, FUSED_SCALE_12X, 6, sdr}, \
        {"down_16x" suffix, TM_OUTPUT_DOWN, FUSED_SCALE_16X, 7, sdr}, \
        {"up_2x" suffix, TM_OUTPUT_UP, FUSED_UPSCALE_2X, 0, sdr},     \
        {"up_4x" suffix, TM_OUTPUT_UP, FUSED_UPSCALE_4X, 1, sdr},     \
        {"up_8x" suffix, TM_OUTPUT_UP, FUSED_UPSCALE_8X, 2, sdr},     \
        {"up_16x" suffix, TM_OUTPUT_UP, FUSED_UPSCALE_16X, 3, sdr},   \
        {"up_32x" suffix, TM_OUTPUT_UP, FUSED_UPSCALE_32X, 4, sdr}, { \
        "tail" suffix, TM_OUTPUT_TAIL, 0, 5, sdr                      \
    }

/* Two runs of 14 forms and the tone-map row make up the 29 of TM_OUTPUT_COUNT. With fewer rows the
   rest would have a NULL pad_name, which tm_output_find would hand to strcmp. */
const tm_output tm_outputs[TM_OUTPUT_COUNT] = {
    TM_OUTPUT_FORMS("", FALSE),
    TM_OUTPUT_FORMS("_sdr", TRUE),
    {"tonemap_1x", TM_OUTPUT_TONEMAP, 0, 0, TRUE},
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
            /* The union is kept beside the two per-form masks, so a step asked for in both forms
               appears once here and once in each of them. */
            request->down_flags |= output->flag;
            if (output->sdr)
                request->down_sdr_flags |= output->flag;
            else
                request->down_hdr_flags |= output->flag;
            break;
        case TM_OUTPUT_UP:
            /* Every level up to this one: the flag's bit and all below it. */
            request->upscale_flags |= output->flag | (output->flag - 1u);
            /* Only the level asked for enters this mask, unlike the prefix above: a flag of 4 adds
               4 | 3 = 7 there and just 4 here. */
            if (output->sdr) request->upscale_sdr_flags |= output->flag;
            break;
        case TM_OUTPUT_TAIL:
            request->tail = TRUE;
            if (output->sdr) request->tail_sdr = TRUE;
            break;
        case TM_OUTPUT_TONEMAP:
            request->tonemap_1x = TRUE;
            break;
    }
}

/* The per-form fields need no test, because tm_request_add sets them only together with
   down_flags, upscale_flags or tail. */
gboolean tm_request_empty(const tm_request *request) {
    return !request->down_flags && !request->upscale_flags && !request->tail &&
           !request->tonemap_1x;
}

const char *tm_output_family(const tm_output *output) {
    if (output->kind != TM_OUTPUT_DOWN) return NULL;
    return (output->flag & FUSED_FAMILY_POW2) ? "pow2" : "thirds";
}

/* The tone-mapped rows are turned away first: they share flag and entry with the plain rows, so
   without this test down_2x_sdr would return the planes of down_2x. */
const fused_output *tm_output_planes(const fused_scaler *scaler, const tm_output *output) {
    if (output->sdr) return NULL;
    switch (output->kind) {
        case TM_OUTPUT_DOWN:
            return (scaler->produced_flags & output->flag) ? &scaler->outputs[output->entry] : NULL;
        case TM_OUTPUT_UP:
            return (scaler->upscale_produced_flags & output->flag)
                       ? &scaler->upscale_outputs[output->entry]
                       : NULL;
        case TM_OUTPUT_TAIL:
            /* The tail's flag is 0 and could match no mask, so a boolean of its own decides. Its
               entry 5 follows the five levels, 0 to 4, in the same array. */
            return scaler->upscale_tail_produced ? &scaler->upscale_outputs[output->entry] : NULL;
        case TM_OUTPUT_TONEMAP:
            return NULL;
    }
    return NULL;
}

/* Plain and tone-mapped forms sit in parallel arrays with the same index, each with its own record
   of what was produced, so one form can be present while the other gives NULL. */
const fused_output *tm_output_planes_hdr(const fused_hdr *hdr, const tm_output *output) {
    switch (output->kind) {
        case TM_OUTPUT_DOWN:
            if (output->sdr)
                return (hdr->sdr_produced_flags & output->flag) ? &hdr->sdr_outputs[output->entry]
                                                                : NULL;
            return (hdr->hdr_produced_flags & output->flag) ? &hdr->hdr_outputs[output->entry]
                                                            : NULL;
        case TM_OUTPUT_UP:
            if (output->sdr)
                return (hdr->upscale_sdr_produced_flags & output->flag)
                           ? &hdr->upscale_sdr_outputs[output->entry]
                           : NULL;
            return (hdr->upscale_produced_flags & output->flag)
                       ? &hdr->upscale_outputs[output->entry]
                       : NULL;
        case TM_OUTPUT_TAIL:
            if (output->sdr)
                return hdr->upscale_sdr_tail_produced ? &hdr->upscale_sdr_outputs[output->entry]
                                                      : NULL;
            return hdr->upscale_tail_produced ? &hdr->upscale_outputs[output->entry] : NULL;
        case TM_OUTPUT_TONEMAP:
            /* This output has no produced flag; a luma pointer that is not NULL stands for it. */
            return hdr->tonemap_1x_output.y ? &hdr->tonemap_1x_output : NULL;
    }
    return NULL;
}
