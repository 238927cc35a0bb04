/* The sink side: a pool proposed upstream that gives the scaler 32-byte
 * aligned planes, and the planes of each input frame in the layout the
 * scaler was set up with (copied when the frame's layout differs). */
#ifndef GST_TALLOWMERE_INPUT_H
#define GST_TALLOWMERE_INPUT_H

#include <gst/gst.h>
#include <gst/video/video.h>

G_BEGIN_DECLS

typedef struct {
    gint32 y_stride; /* the scaler's source strides: multiples of 32 */
    gint32 uv_stride;
    gint32 width; /* luma size; chroma is half of each, rounded up */
    gint32 height;
    guint8 *staging; /* one 32-byte aligned block holding Y, U, V; NULL until needed */
    gsize staging_size;
} tm_input;

/* Chooses the strides for frames described by `info`: its own when they
 * are multiples of 32, else the widths rounded up to 32. */
void tm_input_setup(tm_input *input, const GstVideoInfo *info);
void tm_input_free(tm_input *input);

/* Planes of `frame` for the scaler: the frame's own when their strides
 * match and they are 32-byte aligned, else a copy in the staging block.
 * FALSE when the staging block cannot be allocated. */
gboolean tm_input_planes(tm_input *input, const GstVideoFrame *frame, const guint8 *planes[3]);

/* Answers an ALLOCATION query on the sink pad. */
gboolean tm_input_propose_allocation(GstQuery *query);

G_END_DECLS

#endif
