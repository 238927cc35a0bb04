/* The sink side: a pool proposed upstream that gives the library 32-byte
 * aligned planes, and the planes of each input frame in the layout the
 * library was set up with (copied when the frame's layout differs, and
 * always for P010, whose samples move to the low 10 bits on the copy). */
#ifndef GST_TALLOWMERE_INPUT_H
#define GST_TALLOWMERE_INPUT_H

#include <gst/gst.h>
#include <gst/video/video.h>

G_BEGIN_DECLS

typedef struct {
    gint32 y_stride; /* the library's source strides in bytes: multiples of 32 */
    gint32 uv_stride;
    gint32 width; /* luma size; chroma is half the width, rounded up */
    gint32 height;
    gint32 sample_bytes;  /* 1 for I420, 2 for the 10-bit formats */
    gint32 chroma_planes; /* 2 planar (U, V), 1 semi-planar (interleaved U,V) */
    gint32 chroma_rows;   /* rows of a chroma plane: half the height for 4:2:0 */
    gint32 shift;         /* right shift of every sample on the copy: 6 for P010 */
    guint8 *staging;      /* one 32-byte aligned block holding the planes; NULL until needed */
    gsize staging_size;
} tm_input;

/* Chooses the strides for frames described by `info`: its own when they
 * are multiples of 32, else the rows rounded up to 32 bytes. */
void tm_input_setup(tm_input *input, const GstVideoInfo *info);
void tm_input_free(tm_input *input);

/* Planes of `frame` for the library (the third NULL for a semi-planar
 * format): the frame's own when their strides match, they are 32-byte
 * aligned and need no shift, else a copy in the staging block. FALSE when
 * the staging block cannot be allocated. */
gboolean tm_input_planes(tm_input *input, const GstVideoFrame *frame, const guint8 *planes[3]);

/* Answers an ALLOCATION query on the sink pad. */
gboolean tm_input_propose_allocation(GstQuery *query);

G_END_DECLS

#endif
