/* The GStreamer plugin "tallowmere": registers tallowmerescale. */
#include <gst/gst.h>

#include "tallowmerescale.h"

/* Hands registration of the element to gst_tallowmere_scale_register when GStreamer loads the
   plugin and returns its result, so a failed registration fails the load. */
static gboolean plugin_init(GstPlugin *plugin) {
    return gst_tallowmere_scale_register(plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tallowmere,
                  "Every resized copy of a video frame in one pass (libtallowmere)", plugin_init,
                  TALLOWMERE_PLUGIN_VERSION, TALLOWMERE_PLUGIN_LICENSE, "libtallowmere",
                  TALLOWMERE_PLUGIN_ORIGIN)
