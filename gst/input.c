/* Input planes for the scaler, and the pool proposed to upstream. */
#include "input.h"

#include <string.h>

#define TM_ALIGN 32

static gint32 round_up_32(gint32 value) {
    return (value + TM_ALIGN - 1) & ~(TM_ALIGN - 1);
}

static gboolean multiple_of_32(gint value) {
    return value > 0 && value % TM_ALIGN == 0;
}

/* The layout of the pool proposed upstream: rows padded until every plane's
 * stride is a multiple of 32 (the padding the video pool applies). */
static GstVideoAlignment row_alignment(void) {
    GstVideoAlignment alignment;
    gst_video_alignment_reset(&alignment);
    for (guint plane = 0; plane < GST_VIDEO_MAX_PLANES; ++plane)
        alignment.stride_align[plane] = TM_ALIGN - 1;
    return alignment;
}

void tm_input_setup(tm_input *input, const GstVideoInfo *info) {
    tm_input_free(input);
    input->width = GST_VIDEO_INFO_WIDTH(info);
    input->height = GST_VIDEO_INFO_HEIGHT(info);
    GstVideoInfo layout = *info;
    const gint y_stride = GST_VIDEO_INFO_PLANE_STRIDE(info, 0);
    const gint u_stride = GST_VIDEO_INFO_PLANE_STRIDE(info, 1);
    const gint v_stride = GST_VIDEO_INFO_PLANE_STRIDE(info, 2);
    /* The caps' own strides when they suit the scaler, else those of the
     * proposed pool, so that frames from it need no copy. */
    if (!(multiple_of_32(y_stride) && multiple_of_32(u_stride) && u_stride == v_stride)) {
        GstVideoAlignment alignment = row_alignment();
        if (!gst_video_info_align(&layout, &alignment)) layout = *info;
    }
    input->y_stride = GST_VIDEO_INFO_PLANE_STRIDE(&layout, 0);
    input->uv_stride = GST_VIDEO_INFO_PLANE_STRIDE(&layout, 1);
    if (!multiple_of_32(input->y_stride) || !multiple_of_32(input->uv_stride) ||
        input->uv_stride != GST_VIDEO_INFO_PLANE_STRIDE(&layout, 2)) {
        input->y_stride = round_up_32(input->width);
        input->uv_stride = round_up_32((input->width + 1) / 2);
    }
}

void tm_input_free(tm_input *input) {
    g_aligned_free(input->staging);
    input->staging = NULL;
    input->staging_size = 0;
}

static gboolean aligned(const void *pointer) {
    return ((guintptr)pointer & (TM_ALIGN - 1)) == 0;
}

static void copy_plane(guint8 *destination, gint32 destination_stride, const guint8 *source,
                       gint source_stride, gint32 width, gint32 height) {
    for (gint32 row = 0; row < height; ++row)
        memcpy(destination + (gsize)row * destination_stride, source + (gsize)row * source_stride,
               (gsize)width);
}

gboolean tm_input_planes(tm_input *input, const GstVideoFrame *frame, const guint8 *planes[3]) {
    gboolean direct = TRUE;
    for (guint plane = 0; plane < 3; ++plane) {
        planes[plane] = GST_VIDEO_FRAME_PLANE_DATA(frame, plane);
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
        const gint wanted = plane == 0 ? input->y_stride : input->uv_stride;
        if (stride != wanted || !aligned(planes[plane])) direct = FALSE;
    }
    if (direct) return TRUE;

    const gint32 chroma_width = (input->width + 1) / 2, chroma_height = (input->height + 1) / 2;
    const gsize y_size = (gsize)input->y_stride * (gsize)input->height;
    const gsize uv_size = (gsize)input->uv_stride * (gsize)chroma_height;
    if (!input->staging) {
        /* y_size is a multiple of 32 (its stride is), so U and V stay aligned. */
        input->staging_size = y_size + 2 * uv_size;
        input->staging = g_aligned_alloc(input->staging_size, 1, TM_ALIGN);
        if (!input->staging) return FALSE;
    }
    guint8 *y = input->staging, *u = y + y_size, *v = u + uv_size;
    copy_plane(y, input->y_stride, planes[0], GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), input->width,
               input->height);
    copy_plane(u, input->uv_stride, planes[1], GST_VIDEO_FRAME_PLANE_STRIDE(frame, 1), chroma_width,
               chroma_height);
    copy_plane(v, input->uv_stride, planes[2], GST_VIDEO_FRAME_PLANE_STRIDE(frame, 2), chroma_width,
               chroma_height);
    planes[0] = y;
    planes[1] = u;
    planes[2] = v;
    return TRUE;
}

gboolean tm_input_propose_allocation(GstQuery *query) {
    GstCaps *caps = NULL;
    gboolean need_pool = FALSE;
    gst_query_parse_allocation(query, &caps, &need_pool);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps)) return FALSE;

    /* 32-byte aligned memory for every producer; 32-byte strides for those
     * that understand video meta (the pool pads rows only when its user
     * enables the video meta option, so no other producer is misled). */
    GstAllocationParams params;
    gst_allocation_params_init(&params);
    params.align = TM_ALIGN - 1;
    GstVideoAlignment alignment = row_alignment();
    GstVideoInfo padded = info;
    if (!gst_video_info_align(&padded, &alignment)) padded = info;
    const guint size = (guint)MAX(GST_VIDEO_INFO_SIZE(&info), GST_VIDEO_INFO_SIZE(&padded));

    if (need_pool) {
        GstBufferPool *pool = gst_video_buffer_pool_new();
        GstStructure *config = gst_buffer_pool_get_config(pool);
        gst_buffer_pool_config_set_params(config, caps, size, 0, 0);
        gst_buffer_pool_config_set_allocator(config, NULL, &params);
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_ALIGNMENT);
        gst_buffer_pool_config_set_video_alignment(config, &alignment);
        if (gst_buffer_pool_set_config(pool, config))
            gst_query_add_allocation_pool(query, pool, size, 0, 0);
        gst_object_unref(pool);
    }
    gst_query_add_allocation_param(query, NULL, &params);
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, NULL);
    return TRUE;
}
