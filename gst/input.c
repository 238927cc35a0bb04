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
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(info);
    input->width = GST_VIDEO_INFO_WIDTH(info);
    input->height = GST_VIDEO_INFO_HEIGHT(info);
    input->sample_bytes = GST_VIDEO_INFO_COMP_PSTRIDE(info, 0);
    input->chroma_planes = GST_VIDEO_INFO_N_PLANES(info) == 2 ? 1 : 2;
    input->chroma_rows = GST_VIDEO_INFO_COMP_HEIGHT(info, 1);
    input->shift = format == GST_VIDEO_FORMAT_P010_10LE ? 6 : 0;
    GstVideoInfo layout = *info;
    const gint y_stride = GST_VIDEO_INFO_PLANE_STRIDE(info, 0);
    const gint u_stride = GST_VIDEO_INFO_PLANE_STRIDE(info, 1);
    const gint v_stride =
        input->chroma_planes == 2 ? GST_VIDEO_INFO_PLANE_STRIDE(info, 2) : u_stride;
    /* The caps' own strides when they suit the library, else those of the
     * proposed pool, so that frames from it need no copy. */
    if (!(multiple_of_32(y_stride) && multiple_of_32(u_stride) && u_stride == v_stride)) {
        GstVideoAlignment alignment = row_alignment();
        if (!gst_video_info_align(&layout, &alignment)) layout = *info;
    }
    input->y_stride = GST_VIDEO_INFO_PLANE_STRIDE(&layout, 0);
    input->uv_stride = GST_VIDEO_INFO_PLANE_STRIDE(&layout, 1);
    const gint32 layout_v_stride =
        input->chroma_planes == 2 ? GST_VIDEO_INFO_PLANE_STRIDE(&layout, 2) : input->uv_stride;
    if (!multiple_of_32(input->y_stride) || !multiple_of_32(input->uv_stride) ||
        input->uv_stride != layout_v_stride) {
        input->y_stride = round_up_32(input->width * input->sample_bytes);
        input->uv_stride = round_up_32((input->width + 1) / 2 * input->sample_bytes *
                                       (input->chroma_planes == 1 ? 2 : 1));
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

/* Copies `bytes` of each row; with a shift, 16-bit samples are moved down
 * on the way (P010 keeps its value in the high 10 bits, the library reads
 * the low 10). */
static void copy_plane(guint8 *destination, gint32 destination_stride, const guint8 *source,
                       gint source_stride, gint32 bytes, gint32 rows, gint32 shift) {
    for (gint32 row = 0; row < rows; ++row) {
        guint8 *to = destination + (gsize)row * destination_stride;
        const guint8 *from = source + (gsize)row * source_stride;
        if (!shift) {
            memcpy(to, from, (gsize)bytes);
            continue;
        }
        guint16 *to16 = (guint16 *)to;
        const guint16 *from16 = (const guint16 *)from;
        for (gint32 x = 0; x < bytes / 2; ++x)
            to16[x] = (guint16)(GUINT16_FROM_LE(from16[x]) >> shift);
    }
}

gboolean tm_input_planes(tm_input *input, const GstVideoFrame *frame, const guint8 *planes[3]) {
    const guint n_planes = 1 + (guint)input->chroma_planes;
    gboolean direct = input->shift == 0;
    planes[2] = NULL;
    for (guint plane = 0; plane < n_planes; ++plane) {
        planes[plane] = GST_VIDEO_FRAME_PLANE_DATA(frame, plane);
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
        const gint wanted = plane == 0 ? input->y_stride : input->uv_stride;
        if (stride != wanted || !aligned(planes[plane])) direct = FALSE;
    }
    if (direct) return TRUE;

    const gint32 chroma_width = (input->width + 1) / 2;
    const gsize y_size = (gsize)input->y_stride * (gsize)input->height;
    const gsize uv_size = (gsize)input->uv_stride * (gsize)input->chroma_rows;
    if (!input->staging) {
        /* y_size is a multiple of 32 (its stride is), so U and V stay aligned. */
        input->staging_size = y_size + (gsize)input->chroma_planes * uv_size;
        input->staging = g_aligned_alloc(input->staging_size, 1, TM_ALIGN);
        if (!input->staging) return FALSE;
    }
    guint8 *staged[3] = {input->staging, input->staging + y_size, NULL};
    if (input->chroma_planes == 2) staged[2] = staged[1] + uv_size;
    const gint32 chroma_bytes = chroma_width * input->sample_bytes * (3 - input->chroma_planes);
    for (guint plane = 0; plane < n_planes; ++plane) {
        copy_plane(staged[plane], plane == 0 ? input->y_stride : input->uv_stride, planes[plane],
                   GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane),
                   plane == 0 ? input->width * input->sample_bytes : chroma_bytes,
                   plane == 0 ? input->height : input->chroma_rows, input->shift);
        planes[plane] = staged[plane];
    }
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
