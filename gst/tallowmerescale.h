/* tallowmerescale: an I420 stream in, one source pad per requested output
 * of the scaler, every output made in one library call per frame. */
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
    gboolean reconfigure;
    gboolean seek_seen;
    guint32 seek_seqnum; /* the last seek sent upstream: the others of it are duplicates */

    /* Streaming thread only. */
    GstCaps *in_caps; /* NULL until caps arrive */
    GstVideoInfo in_info;
    gboolean configured;    /* the scaler is set up for in_caps and the pads */
    gboolean config_failed; /* the library refused them; wait for new caps or pads */
    fused_scaler scaler;
    tm_input input;
    tm_log_capture log;
    GstEvent *stream_start; /* upstream's, each pad gets a copy with its own id */
};

gboolean gst_tallowmere_scale_register(GstPlugin *plugin);

G_END_DECLS

#endif
