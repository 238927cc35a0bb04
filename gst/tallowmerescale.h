/* tallowmerescale: an I420 stream (fused_scaler) or a 10-bit stream
 * (fused_hdr) in, one source pad per requested output, every output made in
 * one library call per frame. */
#ifndef GST_TALLOWMERE_SCALE_H
#define GST_TALLOWMERE_SCALE_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include "input.h"
#include "library_log.h"
#include "tallowmere.h"

G_BEGIN_DECLS

#define GST_TYPE_TALLOWMERE_SCALE (gst_tallowmere_scale_get_type())
G_DECLARE_FINAL_TYPE(GstTallowmereScale, gst_tallowmere_scale, GST, TALLOWMERE_SCALE, GstElement)

struct _GstTallowmereScale {
    GstElement parent;
    GstPad *sinkpad;

    /* Under the object lock: properties, and whether the pads or the
     * properties changed since the scaler was set up. */
    gboolean crop;
    gboolean strict_chroma;
    gint transfer;  /* TM_TRANSFER_AUTO or FUSED_TRANSFER_* */
    gint curve;     /* FUSED_TONEMAP_* */
    gint peak_nits; /* tone map: source peak and SDR reference white */
    gint target_nits;
    gint src_range; /* TM_RANGE_AUTO or FUSED_RANGE_* */
    gint dst_range; /* FUSED_RANGE_* */
    gboolean reconfigure;
    gboolean seek_seen;
    guint32 seek_seqnum; /* the last seek sent upstream: the others of it are duplicates */

    /* Streaming thread only. */
    GstCaps *in_caps; /* NULL until caps arrive */
    GstVideoInfo in_info;
    gboolean configured;    /* the scaler is set up for in_caps and the pads */
    gboolean config_failed; /* the library refused them; wait for new caps or pads */
    gboolean hdr_input;     /* in_caps are 10-bit: the HDR pipeline runs */
    fused_scaler scaler;    /* for I420 */
    fused_hdr hdr;          /* for I420_10LE, I422_10LE, P010_10LE */
    tm_input input;
    tm_log_capture log;
    GstEvent *stream_start; /* upstream's, each pad gets a copy with its own id */
};

/* The transfer and source range properties' "from the caps" value. */
#define TM_TRANSFER_AUTO (-1)
#define TM_RANGE_AUTO (-1)

gboolean gst_tallowmere_scale_register(GstPlugin *plugin);

G_END_DECLS

#endif
