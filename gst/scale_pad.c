/* Output buffers of one source pad: the allocation query downstream, the
 * pool it yields (or one of our own) and the copy of the library's planes. */
#include "scale_pad.h"

#include <string.h>

/* Turns one library output into a buffer and pushes it downstream. Each push takes a buffer from
   the pad's pool, copies three planes into it, adds the input's flags and timestamps and passes it
   on. The pool is negotiated on the first push and again after it was dropped or downstream asked
   to reconfigure, so the pad's caps and info must be set before a push. The pad owns the pool;
   finalize and reset both release it through the same drop. */
GST_DEBUG_CATEGORY_EXTERN(gst_tallowmere_scale_debug);
#define GST_CAT_DEFAULT gst_tallowmere_scale_debug

G_DEFINE_TYPE(GstTallowmereScalePad, gst_tallowmere_scale_pad, GST_TYPE_PAD)

static void gst_tallowmere_scale_pad_finalize(GObject *object) {
    gst_tallowmere_scale_pad_drop_pool(GST_TALLOWMERE_SCALE_PAD(object));
    G_OBJECT_CLASS(gst_tallowmere_scale_pad_parent_class)->finalize(object);
}

static void gst_tallowmere_scale_pad_class_init(GstTallowmereScalePadClass *klass) {
    G_OBJECT_CLASS(klass)->finalize = gst_tallowmere_scale_pad_finalize;
}

static void gst_tallowmere_scale_pad_init(GstTallowmereScalePad *pad) {
    gst_video_info_init(&pad->info);
}

void gst_tallowmere_scale_pad_drop_pool(GstTallowmereScalePad *pad) {
    if (!pad->pool) return;
    /* Deactivating lets the pool free its idle buffers. Buffers still downstream hold their own
       reference to the pool, so the unref below does not pull it away from them. */
    gst_buffer_pool_set_active(pad->pool, FALSE);
    gst_object_unref(pad->pool);
    pad->pool = NULL;
}

void gst_tallowmere_scale_pad_reset(GstTallowmereScalePad *pad) {
    gst_tallowmere_scale_pad_drop_pool(pad);
    pad->stream_started = FALSE;
    pad->has_caps = FALSE;
    pad->ended = FALSE;
    gst_video_info_init(&pad->info);
}

/* Configures and activates `pool` for the pad's caps; FALSE when the pool
 * refuses even the parameters it suggests itself. */
static gboolean configure_pool(GstTallowmereScalePad *pad, GstBufferPool *pool, GstCaps *caps,
                               guint size, guint min, guint max, GstAllocator *allocator,
                               const GstAllocationParams *params, gboolean video_meta) {
    GstStructure *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    gst_buffer_pool_config_set_allocator(config, allocator, params);
    if (video_meta) gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    if (!gst_buffer_pool_set_config(pool, config)) {
        /* The failed call took ownership of the first structure, so the configuration is read
           again, now with any changes the pool made. It is accepted only if the caps still match
           and neither the size nor the minimum fell below what was asked. */
        config = gst_buffer_pool_get_config(pool);
        if (!gst_buffer_pool_config_validate_params(config, caps, size, min, max) ||
            !gst_buffer_pool_set_config(pool, config)) {
            GST_WARNING_OBJECT(pad, "pool %" GST_PTR_FORMAT " refuses the configuration", pool);
            return FALSE;
        }
    }
    return gst_buffer_pool_set_active(pool, TRUE);
}

/* Asks downstream for a pool (ALLOCATION query) and activates it, or makes
 * a video pool of our own when downstream offers none or it cannot be used. */
static gboolean negotiate_pool(GstTallowmereScalePad *pad) {
    GstCaps *caps = gst_pad_get_current_caps(GST_PAD(pad));
    if (!caps) return FALSE;
    GstQuery *query = gst_query_new_allocation(caps, TRUE);
    /* An unanswered query is no failure: it then lists no pools or parameters, and the defaults
       below lead to a pool of our own. */
    if (!gst_pad_peer_query(GST_PAD(pad), query))
        GST_DEBUG_OBJECT(pad, "downstream answered no allocation query");

    GstBufferPool *pool = NULL;
    guint size = 0, min = 0, max = 0;
    if (gst_query_get_n_allocation_pools(query) > 0)
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
    GstAllocator *allocator = NULL;
    GstAllocationParams params;
    gst_allocation_params_init(&params);
    if (gst_query_get_n_allocation_params(query) > 0)
        gst_query_parse_nth_allocation_param(query, 0, &allocator, &params);
    /* Only a downstream that reads video meta can follow strides other than the caps' defaults, so
       the pool gets that option only on its word. */
    const gboolean video_meta =
        gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, NULL);
    /* Downstream may suggest less than a frame needs: a suggestion of 0 for 1920x1080 I420 becomes
       3110400 bytes. */
    size = MAX(size, (guint)GST_VIDEO_INFO_SIZE(&pad->info));

    gboolean ok = FALSE;
    if (pool) {
        ok = configure_pool(pad, pool, caps, size, min, max, allocator, &params, video_meta);
        if (!ok) gst_clear_object(&pool);
    }
    /* The fallback keeps downstream's size, limits and allocator and changes only the pool. If it
       fails too, pool is NULL, so the next push negotiates afresh. */
    if (!ok) {
        pool = gst_video_buffer_pool_new();
        ok = configure_pool(pad, pool, caps, size, min, max, allocator, &params, video_meta);
        if (!ok) gst_clear_object(&pool);
    }
    if (allocator) gst_object_unref(allocator);
    gst_query_unref(query);
    gst_caps_unref(caps);
    pad->pool = pool;
    return ok;
}

static void copy_plane(GstVideoFrame *frame, guint plane, const guint8 *source,
                       gint32 source_stride, gint32 bytes, gint32 height) {
    guint8 *destination = GST_VIDEO_FRAME_PLANE_DATA(frame, plane);
    /* The stride comes from the mapped frame, since a pool may pad its rows. Only the sample bytes
       are copied, and the casts keep the row offsets out of 32-bit arithmetic. */
    const gint destination_stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
    for (gint32 row = 0; row < height; ++row)
        memcpy(destination + (gsize)row * destination_stride, source + (gsize)row * source_stride,
               (gsize)bytes);
}

GstFlowReturn gst_tallowmere_scale_pad_push_output(GstTallowmereScalePad *pad,
                                                   const fused_output *planes, GstBuffer *input) {
    /* The check also clears the pad's reconfigure mark, so one request from downstream costs one
       new negotiation. */
    if (gst_pad_check_reconfigure(GST_PAD(pad))) gst_tallowmere_scale_pad_drop_pool(pad);
    if (!pad->pool && !negotiate_pool(pad)) {
        GST_ELEMENT_ERROR(
            GST_PAD_PARENT(pad), RESOURCE, SETTINGS,
            ("no buffer pool for pad %s", GST_PAD_NAME(pad)),
            ("neither downstream's pool nor a video pool accepts %dx%d %s", planes->width,
             planes->height, gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&pad->info))));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    GstBuffer *buffer = NULL;
    GstFlowReturn result = gst_buffer_pool_acquire_buffer(pad->pool, &buffer, NULL);
    if (result != GST_FLOW_OK) return result;

    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &pad->info, buffer, GST_MAP_WRITE)) {
        /* The buffer is still ours here, and the unref hands it back to the pool. */
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(GST_PAD_PARENT(pad), RESOURCE, WRITE,
                          ("cannot map an output buffer of pad %s", GST_PAD_NAME(pad)), (NULL));
        return GST_FLOW_ERROR;
    }
    /* Rows in bytes: 16-bit outputs (I420_10LE) have two per sample. */
    const gint32 sample_bytes = GST_VIDEO_INFO_COMP_PSTRIDE(&pad->info, 0);
    /* A 960x540 output with 16-bit samples copies 1920 bytes per luma row and 480 * 2 = 960 per
       chroma row, over 270 chroma rows. */
    const gint32 chroma_bytes = planes->width / 2 * sample_bytes,
                 chroma_height = planes->height / 2;
    copy_plane(&frame, 0, planes->y, planes->y_stride, planes->width * sample_bytes,
               planes->height);
    copy_plane(&frame, 1, planes->u, planes->uv_stride, chroma_bytes, chroma_height);
    copy_plane(&frame, 2, planes->v, planes->uv_stride, chroma_bytes, chroma_height);
    gst_video_frame_unmap(&frame);

    /* Offset 0 and size -1 name the whole input, so its duration carries over along with its start
       time; no memory flag is given, so the pixels stay those copied above. */
    gst_buffer_copy_into(buffer, input, GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS, 0, -1);
    /* The push takes over the buffer even when it fails, so it must not be touched afterwards. The
       input is only read and stays with the caller. */
    return gst_pad_push(GST_PAD(pad), buffer);
}
