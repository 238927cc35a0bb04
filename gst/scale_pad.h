/* A source pad of tallowmerescale: one library output, its caps and the
 * buffer pool negotiated with the element downstream. */
#ifndef GST_TALLOWMERE_SCALE_PAD_H
#define GST_TALLOWMERE_SCALE_PAD_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include "outputs.h"

G_BEGIN_DECLS

#define GST_TYPE_TALLOWMERE_SCALE_PAD (gst_tallowmere_scale_pad_get_type())
G_DECLARE_FINAL_TYPE(GstTallowmereScalePad, gst_tallowmere_scale_pad, GST, TALLOWMERE_SCALE_PAD,
                     GstPad)

struct _GstTallowmereScalePad {
    GstPad parent;
    const tm_output *output; /* set once, when the pad is requested */

    /* Streaming state, touched only by the streaming thread (and by state
     * changes while it is stopped). */
    gboolean stream_started; /* this stream's stream-start was pushed */
    gboolean has_caps;       /* caps of the current configuration were pushed */
    gboolean ended;          /* end-of-stream pushed because the output was rejected */
    GstVideoInfo info;       /* the output's format, valid with has_caps */
    GstBufferPool *pool;     /* active, or NULL until the next buffer negotiates one */

    gint released; /* atomic: the element released the pad */
};

/* Forgets the pool (deactivated and unreferenced); the next output buffer
 * asks downstream again. */
void gst_tallowmere_scale_pad_drop_pool(GstTallowmereScalePad *pad);

/* Resets the streaming state for a new stream (or after stopping). */
void gst_tallowmere_scale_pad_reset(GstTallowmereScalePad *pad);

/* Copies `planes` into a buffer of the pad's pool, gives it the timestamps,
 * duration, offsets and flags of `input`, and pushes it. */
GstFlowReturn gst_tallowmere_scale_pad_push_output(GstTallowmereScalePad *pad,
                                                   const fused_output *planes, GstBuffer *input);

G_END_DECLS

#endif
