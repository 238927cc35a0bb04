/* tallowmerescale against the library: each pad's buffers hold the bytes
 * that fused_scaler_run (I420) or fused_hdr_run (10-bit) makes of the same
 * frames, with the input's timestamps; the pads' caps; caps changes,
 * end-of-stream, refusals and rejections. The
 * whole suite runs in one process under the leak tracer, which must find no
 * buffer, event, pad or element alive at the end. */
#include <gst/check/gstcheck.h>
#include <gst/video/video.h>
#include <string.h>

#include "tallowmere.h"

/* ------------------------------------------------------------------ */
/* Where each pad's output sits in the library's record                */
/* ------------------------------------------------------------------ */

typedef struct {
    /* Compared whole with strcmp, so it must match the requested pad's name exactly. The HDR
       lookup strips a pad's _sdr suffix before it searches here. */
    const char *name;
    int upscale; /* 0: outputs[index], 1: upscale_outputs[index] */
    /* Counts from 0 in each of the two arrays, so the same number means different outputs: index 1
       is down_2x when upscale is 0 and up_4x when it is 1. */
    int index;
} pad_output;

/* Downscales follow the order of the library's outputs array. The five upscale levels come first
   in upscale_outputs and the 1.5x tail takes slot 5 behind them. The HDR record's arrays are read
   through the same indices, so a changed index here moves both lookups. */
static const pad_output pad_outputs[] = {
    {"down_1_5x", 0, 0}, {"down_2x", 0, 1}, {"down_3x", 0, 2},  {"down_4x", 0, 3},
    {"down_6x", 0, 4},   {"down_8x", 0, 5}, {"down_12x", 0, 6}, {"down_16x", 0, 7},
    {"up_2x", 1, 0},     {"up_4x", 1, 1},   {"up_8x", 1, 2},    {"up_16x", 1, 3},
    {"up_32x", 1, 4},    {"tail", 1, 5},
};

/* Searches the table by name and returns a pointer into the record, valid only until the record is
   freed. NULL means the name is not in the table. An output the library did not produce still
   gives a descriptor, with a null y, so callers test the two cases separately. */
static const fused_output *reference_output(const fused_scaler *s, const char *pad) {
    for (size_t i = 0; i < G_N_ELEMENTS(pad_outputs); ++i)
        if (strcmp(pad_outputs[i].name, pad) == 0)
            return pad_outputs[i].upscale ? &s->upscale_outputs[pad_outputs[i].index]
                                          : &s->outputs[pad_outputs[i].index];
    return NULL;
}

/* ------------------------------------------------------------------ */
/* A downstream peer per pad, collecting what it receives              */
/* ------------------------------------------------------------------ */

typedef struct {
    /* Holds the reference that the request returned. probe_release drops it and sets the field to
       NULL, which tells fixture_stop that nothing is left to release. */
    GstPad *element_pad; /* the requested pad */
    /* NULL when the pad was requested without a link, and again after probe_release.
       push_and_check skips a probe in that state, which also keeps it from reading the name of a
       released pad. */
    GstPad *peer;        /* our sink pad linked to it */
    /* Owns one reference to each buffer, in arrival order. The queue is emptied in fixture_stop
       and not in probe_release, so a test can still count what a released pad received. */
    GQueue buffers;
    GQueue events;
    /* Set by a test before it sends caps, and owned by the probe from then on. While it is NULL,
       allocation queries get GStreamer's default handling. */
    GstBufferPool *proposed_pool; /* answered to the element's allocation query */
} probe;

/* A chain function is handed ownership of its buffer, so the queue keeps it without taking another
   reference. GST_FLOW_OK comes back every time, so a flow error seen by a test does not come from
   this peer. */
static GstFlowReturn probe_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer) {
    (void)parent;
    probe *p = gst_pad_get_element_private(pad);
    g_queue_push_tail(&p->buffers, buffer);
    return GST_FLOW_OK;
}

/* Takes ownership of the event and stores it instead of passing it to the default handler. The
   queue therefore shows the exact order and number of events on this pad, which the tests check. */
static gboolean probe_event(GstPad *pad, GstObject *parent, GstEvent *event) {
    (void)parent;
    probe *p = gst_pad_get_element_private(pad);
    g_queue_push_tail(&p->events, event);
    return TRUE;
}

/* Answers caps queries openly and, if the test set a pool, allocation queries with that pool.
   Everything else goes to the default handler. */
static gboolean probe_query(GstPad *pad, GstObject *parent, GstQuery *query) {
    probe *p = gst_pad_get_element_private(pad);
    if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) { /* any caps, also after the first */
        GstCaps *filter = NULL;
        gst_query_parse_caps(query, &filter);
        /* Either branch yields a reference that belongs to this function, so the single unref
           below is right for both. Returning the filter itself accepts whatever the element
           offers. */
        GstCaps *caps = filter ? gst_caps_ref(filter) : gst_caps_new_any();
        gst_query_set_caps_result(query, caps);
        gst_caps_unref(caps);
        return TRUE;
    }
    if (GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION && p->proposed_pool) {
        GstCaps *caps = NULL;
        gst_query_parse_allocation(query, &caps, NULL);
        GstVideoInfo info;
        fail_unless(gst_video_info_from_caps(&info, caps));
        /* The pool is offered with a minimum of 2 buffers and a maximum of 0, which means no
           limit. The probe keeps its buffers until fixture_stop, so a low maximum could leave the
           element waiting for a free one. */
        gst_query_add_allocation_pool(query, p->proposed_pool, (guint)info.size, 2, 0);
        return TRUE;
    }
    return gst_pad_query_default(pad, parent, query);
}

/* One element with a hand-made source pad above it and a probe below each requested pad. The pads
   store pointers to this struct and to its probes as private data, so it must stay at one address
   from fixture_start to fixture_stop. */
typedef struct {
    GstElement *element;
    GstPad *src; /* our source pad, linked to the element's sink */
    GstBus *bus;
    /* Slots are handed out in request order and not reused after a release. A test may request at
       most 8 pads. The before arrays in the two push functions have the same size and must grow
       with this one. */
    probe probes[8];
    int n_probes;
    /* What the element sent upstream, which is how the seek test counts the seeks that got
       through. */
    GQueue upstream_events;
} fixture;

/* Keeps the event and reports it as handled, but does not act on it. A test that pushes a seek
   must send the resulting flush events itself. */
static gboolean upstream_event(GstPad *pad, GstObject *parent, GstEvent *event) {
    (void)parent;
    fixture *f = gst_pad_get_element_private(pad);
    g_queue_push_tail(&f->upstream_events, event);
    return TRUE;
}

/* The element with the properties that match `options` (FUSED_OPT_*). */
static void fixture_start(fixture *f, guint32 options) {
    /* Zero bytes are also a valid empty GQueue, so the queues of the fixture and its probes need
       no further setup, and every pointer starts as NULL. */
    memset(f, 0, sizeof *f);
    f->element = gst_check_setup_element("tallowmerescale");
    /* The crop property has the opposite sense of the option bit: options 0 gives crop TRUE, and
       FUSED_OPT_NO_CROP gives FALSE. The request handed to the reference run must carry the same
       options, or the expected sizes differ from the element's. */
    g_object_set(f->element, "crop", (options & FUSED_OPT_NO_CROP) == 0, "strict-chroma",
                 (options & FUSED_OPT_STRICT_CHROMA) != 0, NULL);
    f->bus = gst_bus_new();
    /* With a bus of its own the fixture can pop messages directly after a push, without a main
       loop. */
    gst_element_set_bus(f->element, f->bus);
    f->src = gst_pad_new("src", GST_PAD_SRC);
    gst_pad_set_element_private(f->src, f);
    gst_pad_set_event_function(f->src, upstream_event);
    GstPad *sink = gst_element_get_static_pad(f->element, "sink");
    fail_unless(gst_pad_link(f->src, sink) == GST_PAD_LINK_OK);
    gst_object_unref(sink);
    /* An inactive pad is flushing and refuses events and buffers, so this has to come before the
       first push. */
    gst_pad_set_active(f->src, TRUE);
}

/* Requests `name` and, when `link` is set, links a probe to it. */
static probe *fixture_pad(fixture *f, const char *name, gboolean link) {
    /* Takes the next slot and links a sink pad to the granted element pad. The returned pointer
       stays usable after probe_release, since slots do not move. */
    probe *p = &f->probes[f->n_probes++];
    p->element_pad = gst_element_request_pad_simple(f->element, name);
    fail_unless(p->element_pad != NULL, "pad %s not granted", name);
    /* Leaves peer NULL, which is how the rest of the code recognises an unlinked pad. */
    if (!link) return p;
    p->peer = gst_pad_new(name, GST_PAD_SINK);
    /* The callbacks read this pointer without testing it, so it is set before the pad is activated
       and linked, when the first event may arrive. */
    gst_pad_set_element_private(p->peer, p);
    gst_pad_set_chain_function(p->peer, probe_chain);
    gst_pad_set_event_function(p->peer, probe_event);
    gst_pad_set_query_function(p->peer, probe_query);
    /* Must precede the link, because an inactive sink pad would refuse what the element sends.
       That matters for pads added while the stream is already running. */
    gst_pad_set_active(p->peer, TRUE);
    fail_unless(gst_pad_link(p->element_pad, p->peer) == GST_PAD_LINK_OK);
    return p;
}

static void fixture_play(fixture *f) {
    /* Demands SUCCESS, so an element that changed state asynchronously would fail here. Pads may
       be requested before this call or after it. */
    fail_unless(gst_element_set_state(f->element, GST_STATE_PLAYING) == GST_STATE_CHANGE_SUCCESS);
}

/* Unlinks the probe and gives its pad back to the element. */
static void probe_release(fixture *f, probe *p) {
    if (p->peer) {
        /* The link goes first, then the peer, which has no parent and is freed by this unref. The
           queues stay untouched, so earlier buffers and events can still be examined. */
        gst_pad_unlink(p->element_pad, p->peer);
        gst_pad_set_active(p->peer, FALSE);
        gst_object_unref(p->peer);
        p->peer = NULL;
    }
    /* Two references end here: releasing the request pad removes it from the element, and the
       unref drops the one obtained from the request. Leaving out the second would show up in the
       leak report. */
    gst_element_release_request_pad(f->element, p->element_pad);
    gst_object_unref(p->element_pad);
    p->element_pad = NULL;
}

static void fixture_stop(fixture *f) {
    /* Stopping the element first means it has let go of its stream resources before the pads and
       queues around it are taken apart. The remaining steps drop all references the fixture holds,
       because the leak tracer reports whatever survives. */
    fail_unless(gst_element_set_state(f->element, GST_STATE_NULL) == GST_STATE_CHANGE_SUCCESS);
    for (int i = 0; i < f->n_probes; ++i) {
        probe *p = &f->probes[i];
        g_queue_clear_full(&p->buffers, (GDestroyNotify)gst_buffer_unref);
        g_queue_clear_full(&p->events, (GDestroyNotify)gst_event_unref);
        /* Skips probes that the test released itself, whose element_pad is already NULL. */
        if (p->element_pad) probe_release(f, p);
        /* Comes after the buffer queue is cleared, since buffers acquired from this pool have to
           go back to it first. */
        if (p->proposed_pool) gst_object_unref(p->proposed_pool);
    }
    g_queue_clear_full(&f->upstream_events, (GDestroyNotify)gst_event_unref);
    gst_pad_set_active(f->src, FALSE);
    gst_object_unref(f->src);
    /* Flushing discards messages that the test did not pop. Each holds a reference to the element
       that posted it, and the teardown below expects the element to have just one reference left. */
    gst_bus_set_flushing(f->bus, TRUE);
    gst_element_set_bus(f->element, NULL);
    gst_object_unref(f->bus);
    gst_check_teardown_element(f->element);
}

static GstCaps *i420_caps(int width, int height) {
    /* The frame rate and the 1:1 pixel aspect ratio are fixed. check_output expects the rate of 30
       on each pad, and random_frame spaces its timestamps to match it. The caller owns the caps. */
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                               width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                               30, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, NULL);
}

/* stream-start, `caps` (taken), segment; FALSE when the element refuses
 * the caps. */
static gboolean fixture_start_stream_caps(fixture *f, GstCaps *caps) {
    /* GStreamer requires this order on a pad: stream-start, caps, segment, and only then buffers. */
    fail_unless(gst_pad_push_event(f->src, gst_event_new_stream_start("test-stream")));
    /* The result is returned and not asserted, because the refused-size test sends caps that the
       element cannot use. */
    const gboolean accepted = gst_pad_push_event(f->src, gst_event_new_caps(caps));
    /* The event holds its own reference, so the caller's can go now, whether or not the caps were
       accepted. */
    gst_caps_unref(caps);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    fail_unless(gst_pad_push_event(f->src, gst_event_new_segment(&segment)));
    return accepted;
}

static gboolean fixture_start_stream(fixture *f, int width, int height) {
    /* The new caps pass straight to the callee, which releases them. */
    return fixture_start_stream_caps(f, i420_caps(width, height));
}

/* Sends caps alone within the running stream, with no new stream-start or segment. Tests use it to
   see a format change apart from a new stream. */
static gboolean fixture_set_caps(fixture *f, int width, int height) {
    GstCaps *caps = i420_caps(width, height);
    const gboolean accepted = gst_pad_push_event(f->src, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    return accepted;
}

/* ------------------------------------------------------------------ */
/* Frames and the library's direct output                              */
/* ------------------------------------------------------------------ */

static guint32 test_seed(void) {
    /* The frames depend on this value, so a failing run can be repeated exactly. An unset or empty
       variable selects the constant; text without leading digits parses as 0. */
    const char *text = g_getenv("TALLOWMERE_TEST_SEED");
    return text && *text ? (guint32)g_ascii_strtoull(text, NULL, 10) : 20261218u;
}

/* A random frame in GStreamer's default I420 layout (rows not padded to
 * 32, so the element copies it into aligned planes), or in a buffer from
 * `pool`. */
static GstBuffer *random_frame(GRand *rand, int width, int height, GstBufferPool *pool,
                               int number) {
    GstVideoInfo info;
    /* Describes the default layout. When the buffer comes from a pool and carries video metadata,
       mapping the frame takes the strides from that metadata instead, so the loops below work for
       padded rows as well. */
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height);
    GstBuffer *buffer = NULL;
    if (pool)
        fail_unless(gst_buffer_pool_acquire_buffer(pool, &buffer, NULL) == GST_FLOW_OK);
    else
        buffer = gst_buffer_new_allocate(NULL, info.size, NULL);
    GstVideoFrame frame;
    fail_unless(gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE));
    for (guint plane = 0; plane < 3; ++plane) {
        guint8 *data = GST_VIDEO_FRAME_PLANE_DATA(&frame, plane);
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
        const int columns = GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane);
        /* Only the visible columns are written. Row padding in a pool buffer keeps whatever it
           had, and the later copy and comparisons do not read it. */
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) data[y * stride + x] = (guint8)g_rand_int(rand);
    }
    gst_video_frame_unmap(&frame);
    /* Multiplies before dividing, so rounding does not build up: frame 3 is at 100000000 ns, while
       three rounded durations of 33333333 ns would give 99999999. */
    GST_BUFFER_PTS(buffer) = number * GST_SECOND / 30;
    /* Differs from the presentation time, so an element that copied one field into the other would
       fail check_timestamps. */
    GST_BUFFER_DTS(buffer) = number * GST_SECOND / 30 - GST_MSECOND;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    GST_BUFFER_OFFSET(buffer) = (guint64)number;
    GST_BUFFER_OFFSET_END(buffer) = (guint64)number + 1;
    /* The flags depend on the number alone. Frame 0 is marked as a discontinuity, and callers that
       continue a stream pass a first number above 0 so that later frames count as delta units. */
    GST_BUFFER_FLAG_SET(buffer, number == 0 ? GST_BUFFER_FLAG_DISCONT : GST_BUFFER_FLAG_DELTA_UNIT);
    return buffer;
}

/* Tests fill this by position, so the order of the fields must stay. The request has to describe
   the same outputs as the pads requested from the element, because the expected pictures are made
   from it. */
typedef struct {
    guint32 down_flags;
    /* Bit i asks for the level at upscale_outputs[i]: 0x01 is up_2x, and 0x03 is up_2x and up_4x. */
    guint32 upscale_flags;
    int tail;
    guint32 options;
} request;

typedef struct {
    fused_scaler scaler;
    /* The aligned copy of the input, freed in reference_free. The output planes are not in it;
       they belong to the scaler record. */
    guint8 *block;
} reference;

/* The library run directly on an aligned copy of `buffer`. */
static void reference_run(reference *r, const request *req, GstBuffer *buffer, int width,
                          int height) {
    memset(r, 0, sizeof *r);
    fused_scaler *s = &r->scaler;
    s->src_width = width;
    s->src_height = height;
    /* Rounds up to a multiple of 32: a width of 720 gives a luma stride of 736, and its chroma
       width of 360 gives 384. */
    s->src_y_stride = (width + 31) & ~31;
    s->src_uv_stride = (width / 2 + 31) & ~31;
    s->requested_flags = req->down_flags;
    s->upscale_flags = req->upscale_flags;
    s->upscale_tail_1_5x = req->tail;
    s->options = req->options;
    /* The library's messages are tested on the element's bus, so the same ones from this direct
       run are kept quiet. */
    s->error_sink.mode = FUSED_LOG_SILENT;
    s->warning_sink.mode = FUSED_LOG_SILENT;
    /* Only a negative result is a refusal. Zero or a positive result lets the test go on, since
       some steps may have been rejected while others were planned. */
    fail_unless(fused_scaler_init(s) >= 0);

    const gsize y_size = (gsize)s->src_y_stride * height;
    const gsize uv_size = (gsize)s->src_uv_stride * (height / 2);
    /* One block holds all three planes. Each plane size is a multiple of a stride, and so of 32,
       which means the planes packed behind the first also start on a 32-byte boundary. */
    r->block = g_aligned_alloc(y_size + 2 * uv_size, 1, 32);
    guint8 *dst[3] = {r->block, r->block + y_size, r->block + y_size + uv_size};
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height);
    GstVideoFrame frame;
    fail_unless(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
    for (guint plane = 0; plane < 3; ++plane) {
        const int dst_stride = plane == 0 ? s->src_y_stride : s->src_uv_stride;
        const int rows = plane == 0 ? height : height / 2;
        const int columns = plane == 0 ? width : width / 2;
        const guint8 *src = GST_VIDEO_FRAME_PLANE_DATA(&frame, plane);
        /* Copies row by row because the strides can differ: a 360-wide luma row takes 360 bytes in
           the default layout and 384 here. The padding bytes of the copy are left unset. */
        for (int y = 0; y < rows; ++y)
            memcpy(dst[plane] + y * dst_stride,
                   src + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane), columns);
    }
    gst_video_frame_unmap(&frame);
    fused_scaler_run(s, dst[0], dst[1], dst[2]);
}

static void reference_free(reference *r) {
    /* The output planes go with the record, so every comparison that uses a descriptor from
       reference_output must be finished by now. */
    fused_scaler_free(&r->scaler);
    g_aligned_free(r->block);
}

/* The last caps event a probe received. */
static GstCaps *probe_caps(probe *p) {
    /* Walks back from the newest event. The caps are borrowed from the event and stay valid while
       it is in the queue. After a format change the older caps are out of reach, so buffers must
       be checked before the next change. */
    for (GList *l = p->events.tail; l; l = l->prev) {
        GstEvent *event = l->data;
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps *caps = NULL;
            gst_event_parse_caps(event, &caps);
            return caps;
        }
    }
    return NULL;
}

static int count_events(probe *p, GstEventType type) {
    /* Counts from the moment the probe was linked. Nothing resets the queue, so tests compare
       against running totals, such as 2 caps events after one change. */
    int count = 0;
    for (GList *l = p->events.head; l; l = l->next)
        if (GST_EVENT_TYPE(l->data) == type) ++count;
    return count;
}

/* Checks that the planes of `buffer` (as `info`) hold `want`'s samples,
 * 8-bit or 16-bit as the format has them. */
static void check_planes(const char *pad, guint index, GstBuffer *buffer, GstVideoInfo *info,
                         const fused_output *want) {
    /* Bytes from one luma sample to the next: 1 for I420 and 2 for I420_10LE. It scales the row
       lengths below, while the library's strides are already in bytes. */
    const int sample_bytes = GST_VIDEO_INFO_COMP_PSTRIDE(info, 0);
    GstVideoFrame frame;
    fail_unless(gst_video_frame_map(&frame, info, buffer, GST_MAP_READ));
    const guint8 *planes[3] = {want->y, want->u, want->v};
    for (guint plane = 0; plane < 3; ++plane) {
        const int stride = plane == 0 ? want->y_stride : want->uv_stride;
        const int rows = plane == 0 ? want->height : want->height / 2;
        /* Compares the visible samples only, so the element's buffers may have other strides and
           other padding than the library's planes. */
        const int columns = (plane == 0 ? want->width : want->width / 2) * sample_bytes;
        const guint8 *got = GST_VIDEO_FRAME_PLANE_DATA(&frame, plane);
        const int got_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        for (int y = 0; y < rows; ++y) {
            const guint8 *a = got + y * got_stride, *b = planes[plane] + y * stride;
            if (memcmp(a, b, columns) == 0) continue;
            /* memcmp has found a difference in this row, so the search needs no bound of its own. */
            int x = 0;
            while (a[x] == b[x]) ++x;
            /* Moves back to the start of the sample. With 2-byte samples, a first difference at
               byte 7 becomes byte 6, reported as x=3. */
            x -= x % sample_bytes;
            const int got_sample = sample_bytes == 2 ? a[x] | a[x + 1] << 8 : a[x];
            const int want_sample = sample_bytes == 2 ? b[x] | b[x + 1] << 8 : b[x];
            /* fail does not return, so the frame is unmapped first. Both sample values were read
               above, because the mapped row may no longer be accessed after this. */
            gst_video_frame_unmap(&frame);
            fail("%s buffer %u plane %u differs at x=%d y=%d: %d, library %d", pad, index, plane,
                 x / sample_bytes, y, got_sample, want_sample);
        }
    }
    gst_video_frame_unmap(&frame);
}

/* Checks that `buffer` carries `input`'s timestamps, offsets and flags. */
static void check_timestamps(GstBuffer *buffer, GstBuffer *input) {
    fail_unless_equals_uint64(GST_BUFFER_PTS(buffer), GST_BUFFER_PTS(input));
    fail_unless_equals_uint64(GST_BUFFER_DTS(buffer), GST_BUFFER_DTS(input));
    fail_unless_equals_uint64(GST_BUFFER_DURATION(buffer), GST_BUFFER_DURATION(input));
    fail_unless_equals_uint64(GST_BUFFER_OFFSET(buffer), GST_BUFFER_OFFSET(input));
    /* Only these two flags are compared. GStreamer sets others for its own use, for example on
       pooled buffers, and they may differ from the input's. */
    const guint flags = GST_BUFFER_FLAG_DISCONT | GST_BUFFER_FLAG_DELTA_UNIT;
    fail_unless_equals_int(GST_BUFFER_FLAGS(buffer) & flags, GST_BUFFER_FLAGS(input) & flags);
}

/* Checks that buffer `index` of the probe equals the reference output of
 * the pad and carries `input`'s timestamps and flags. */
static void check_output(probe *p, guint index, const reference *r, GstBuffer *input) {
    const char *pad = GST_PAD_NAME(p->element_pad);
    /* Finds the expected plane set by the pad's own name, so the order in which a test requested
       its pads does not matter. */
    const fused_output *want = reference_output(&r->scaler, pad);
    fail_unless(want && want->y, "%s: the library produced no output", pad);
    fail_unless(index < p->buffers.length, "%s: %u buffers, wanted at least %u", pad,
                p->buffers.length, index + 1);
    GstBuffer *buffer = g_queue_peek_nth(&p->buffers, index);
    /* These are the newest caps, not necessarily those in force when the buffer arrived. The
       result is right only when the check directly follows the push. */
    GstCaps *caps = probe_caps(p);
    fail_unless(caps != NULL, "%s: no caps", pad);
    GstVideoInfo info;
    fail_unless(gst_video_info_from_caps(&info, caps));
    fail_unless_equals_int(GST_VIDEO_INFO_WIDTH(&info), want->width);
    fail_unless_equals_int(GST_VIDEO_INFO_HEIGHT(&info), want->height);
    fail_unless_equals_string(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)), "I420");
    fail_unless_equals_int(GST_VIDEO_INFO_FPS_N(&info), 30);

    check_planes(pad, index, buffer, &info, want);
    check_timestamps(buffer, input);
}

/* Pushes `frames` random frames and checks every linked pad against the
 * library after each: a buffer equal to the output the library made, or,
 * for an output it rejected, end-of-stream and no buffer. Returns the
 * number of rejected outputs among the linked pads. */
static int push_and_check(fixture *f, const request *req, int width, int height, int frames,
                          GstBufferPool *pool, int first_number) {
    /* Mixing in the width and the first number gives successive calls in one test different
       pictures, so a stale buffer from an earlier call would not compare equal. */
    GRand *rand = g_rand_new_with_seed(test_seed() + (guint32)width * 7u + (guint32)first_number);
    int rejected = 0;
    for (int n = 0; n < frames; ++n) {
        GstBuffer *input = random_frame(rand, width, height, pool, first_number + n);
        guint before[8];
        /* Noted before each push, so that the checks below see exactly what this one frame added. */
        for (int i = 0; i < f->n_probes; ++i) before[i] = f->probes[i].buffers.length;
        reference r;
        /* Sets up a new library record for every frame, while the element may keep its own. State
           that wrongly carried over in the element from one frame to the next would therefore show
           as a difference. */
        reference_run(&r, req, input, width, height);
        /* The push consumes one reference; the other keeps the input alive for check_timestamps.
           The checks start as soon as the push returns, so they rely on the element delivering its
           output within this call. */
        fail_unless_equals_int(gst_pad_push(f->src, gst_buffer_ref(input)), GST_FLOW_OK);
        /* Starts again for each frame, so the return value is the count for the last frame and not
           a sum: two frames with the same rejected output return 1. */
        rejected = 0;
        for (int i = 0; i < f->n_probes; ++i) {
            probe *p = &f->probes[i];
            if (!p->peer) continue;
            const fused_output *want = reference_output(&r.scaler, GST_PAD_NAME(p->element_pad));
            if (!want->y) {
                ++rejected;
                /* A rejected output must add no buffer. The end-of-stream below may date from an
                   earlier frame or from the caps, so at least one is asked for, not one per frame. */
                fail_unless_equals_int(p->buffers.length, before[i]);
                fail_unless(count_events(p, GST_EVENT_EOS) >= 1, "%s: rejected, but no EOS",
                            GST_PAD_NAME(p->element_pad));
                continue;
            }
            fail_unless_equals_int(p->buffers.length, before[i] + 1);
            check_output(p, before[i], &r, input);
        }
        reference_free(&r);
        gst_buffer_unref(input);
    }
    g_rand_free(rand);
    return rejected;
}

/* The text of the first bus message of `type`, or NULL; its debug detail
 * in `detail` when that is not NULL. */
static gchar *bus_text(fixture *f, GstMessageType type, gchar **detail) {
    /* Pops the message, so a second call finds the next one. Messages of other types that stand
       before it on the bus are thrown away: asking for an error loses an earlier warning. The
       caller frees the returned text, and the detail if it asked for one. */
    GstMessage *message = gst_bus_pop_filtered(f->bus, type);
    if (!message) return NULL;
    GError *error = NULL;
    gchar *debug = NULL;
    /* Only errors and warnings are parsed, so the type passed in must be exactly one of these two. */
    if (type == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else
        gst_message_parse_warning(message, &error, &debug);
    gchar *text = g_strdup(error->message);
    g_error_free(error);
    if (detail)
        *detail = debug;
    else
        g_free(debug);
    gst_message_unref(message);
    return text;
}

static gboolean bus_has_problem(fixture *f) {
    /* Also consumes what it finds. Tests first pop the warnings they expect and then call this to
       show that no others were posted. */
    GstMessage *message = gst_bus_pop_filtered(f->bus, GST_MESSAGE_ERROR | GST_MESSAGE_WARNING);
    if (!message) return FALSE;
    gst_message_unref(message);
    return TRUE;
}

/* ------------------------------------------------------------------ */
/* Tests                                                               */
/* ------------------------------------------------------------------ */

typedef struct {
    const char *what;
    int width, height;
    /* Unused slots are NULL and end the list; with six names the loop's bound ends it. These names
       and the flags in req must agree. */
    const char *pads[6];
    request req;
} ladder_case;

/* clang-format off */
static const ladder_case ladder_cases[] = {
    {"pow2 ladder, cropped, unpadded rows", 720, 404,
     {"down_2x", "down_4x", "down_8x", "down_16x"},
     {FUSED_SCALE_2X | FUSED_SCALE_4X | FUSED_SCALE_8X | FUSED_SCALE_16X, 0, 0, 0}},
    {"thirds ladder with an upscale", 768, 432,
     {"down_1_5x", "down_3x", "down_6x", "down_12x", "up_2x"},
     {FUSED_SCALE_1_5X | FUSED_SCALE_3X | FUSED_SCALE_6X | FUSED_SCALE_12X, 0x01, 0, 0}},
    {"4x upscale and the tail (2x computed, not pushed)", 160, 90,
     {"up_4x", "tail"}, {0, 0x03, 1, 0}},
    {"no crop", 644, 364,
     {"down_2x", "up_2x"}, {FUSED_SCALE_2X, 0x01, 0, FUSED_OPT_NO_CROP}},
    /* Under a SIMD tier 4x and 16x (chroma 80 and 20) are rejected, under
     * the scalar tier produced: the pads follow the library either way. */
    {"strict chroma", 640, 360,
     {"down_2x", "down_4x", "down_16x"},
     {FUSED_SCALE_2X | FUSED_SCALE_4X | FUSED_SCALE_16X, 0, 0, FUSED_OPT_STRICT_CHROMA}},
};
/* clang-format on */

GST_START_TEST(test_pads_equal_library) {
    /* Check supplies __i__ to a loop test. The range registered in tallowmerescale_suite comes
       from the size of the table, so a new row is run without further changes. */
    const ladder_case *c = &ladder_cases[__i__];
    GST_INFO("case: %s", c->what);
    fixture f;
    fixture_start(&f, c->req.options);
    for (int i = 0; i < 6 && c->pads[i]; ++i) fixture_pad(&f, c->pads[i], TRUE);
    fixture_play(&f);
    fail_unless(fixture_start_stream(&f, c->width, c->height));
    /* Without a pool the frames have GStreamer's default row length, which for 720 and 644 is not
       a multiple of 32. */
    const int rejected = push_and_check(&f, &c->req, c->width, c->height, 3, NULL, 0);
    /* Three frames were pushed, yet the stream may start only once on each pad, rejected pads
       included. */
    for (int i = 0; i < f.n_probes; ++i)
        fail_unless_equals_int(count_events(&f.probes[i], GST_EVENT_STREAM_START), 1);
    /* Expects one warning for each rejected output. The count comes from the library's own run, so
       the loop does nothing when all steps were produced. */
    for (int i = 0; i < rejected; ++i) {
        gchar *text = bus_text(&f, GST_MESSAGE_WARNING, NULL);
        fail_unless(text && g_str_has_prefix(text, "tallowmere: FUSED_SCALE_") &&
                        strstr(text, "rejected: chroma output width"),
                    "warning: %s", text);
        g_free(text);
    }
    fail_if(bus_has_problem(&f), "unexpected error or warning on the bus");
    fixture_stop(&f);
}
GST_END_TEST;

/* Upstream writes into the pool the element proposes (rows padded to 32,
 * aligned memory: no copy in the element); downstream's pool is used. */
GST_START_TEST(test_negotiated_pools) {
    fixture f;
    fixture_start(&f, 0);
    probe *p = fixture_pad(&f, "down_2x", TRUE);
    /* probe_query reads this field when the element asks, so it must be in place before the caps
       start the negotiation. down_4x gets no pool and covers the other path. */
    p->proposed_pool = gst_video_buffer_pool_new();
    fixture_pad(&f, "down_4x", TRUE);
    fixture_play(&f);
    fail_unless(fixture_start_stream(&f, 360, 200));

    GstCaps *caps = i420_caps(360, 200);
    /* Plays the part of an upstream element that asks for a pool before it allocates its frames. */
    GstQuery *query = gst_query_new_allocation(caps, TRUE);
    fail_unless(gst_pad_peer_query(f.src, query));
    fail_unless(gst_query_get_n_allocation_pools(query) > 0);
    GstBufferPool *pool = NULL;
    guint size = 0;
    gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, NULL, NULL);
    fail_unless(pool != NULL);
    /* Padded rows can only be described by video metadata. If the element did not announce support
       for it, upstream could not use the wider strides. */
    fail_unless(gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, NULL));
    /* Returns a copy of the settings. The changes take effect through gst_buffer_pool_set_config,
       which also takes the structure over, so it is not freed here. */
    GstStructure *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, 0, 0);
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    fail_unless(gst_buffer_pool_set_config(pool, config));
    fail_unless(gst_buffer_pool_set_active(pool, TRUE));
    GstBuffer *probe_buffer = NULL;
    fail_unless(gst_buffer_pool_acquire_buffer(pool, &probe_buffer, NULL) == GST_FLOW_OK);
    GstVideoMeta *meta = gst_buffer_get_video_meta(probe_buffer);
    fail_unless(meta != NULL);
    /* The default strides for this size are 360 and 180, which leave remainders of 8 and 20. A
       remainder of zero shows that the pool pads its rows. */
    fail_unless_equals_int(meta->stride[0] % 32, 0);
    fail_unless_equals_int(meta->stride[1] % 32, 0);
    gst_buffer_unref(probe_buffer);

    const request req = {FUSED_SCALE_2X | FUSED_SCALE_4X, 0, 0, 0};
    push_and_check(&f, &req, 360, 200, 2, pool, 0);
    GstBuffer *out = g_queue_peek_head(&p->buffers);
    /* A buffer from a pool points back to it while in use, and the probe's queue still holds this
       one, so the field can be trusted to name its origin. */
    fail_unless(out->pool == p->proposed_pool, "down_2x did not use downstream's pool");

    /* Both input frames were released in push_and_check, so the pool has all its buffers back and
       can free them before the last references go. */
    gst_buffer_pool_set_active(pool, FALSE);
    gst_object_unref(pool);
    gst_query_unref(query);
    gst_caps_unref(caps);
    fixture_stop(&f);
}
GST_END_TEST;

GST_START_TEST(test_caps_change_reinitialises) {
    fixture f;
    fixture_start(&f, 0);
    fixture_pad(&f, "down_2x", TRUE);
    fixture_pad(&f, "down_4x", TRUE);
    fixture_play(&f);
    const request req = {FUSED_SCALE_2X | FUSED_SCALE_4X, 0, 0, 0};
    fail_unless(fixture_start_stream(&f, 640, 360));
    push_and_check(&f, &req, 640, 360, 2, NULL, 0);
    fail_unless(fixture_set_caps(&f, 320, 176));
    /* Starting at frame 2 continues the timestamps and sends no new discontinuity, so the size is
       the only thing that changes. */
    push_and_check(&f, &req, 320, 176, 2, NULL, 2);
    /* Two frames went out at each size, so a total of 2 also shows that caps are sent once per
       size and not with every buffer. */
    for (int i = 0; i < f.n_probes; ++i)
        fail_unless_equals_int(count_events(&f.probes[i], GST_EVENT_CAPS), 2);
    fixture_stop(&f);
}
GST_END_TEST;

/* A second stream with the same caps: every pad starts it again, with
 * caps, before its buffers. */
GST_START_TEST(test_new_stream_same_caps) {
    fixture f;
    fixture_start(&f, 0);
    fixture_pad(&f, "down_2x", TRUE);
    fixture_pad(&f, "up_2x", TRUE);
    fixture_play(&f);
    const request req = {FUSED_SCALE_2X, 0x01, 0, 0};
    fail_unless(fixture_start_stream(&f, 320, 180));
    push_and_check(&f, &req, 320, 180, 1, NULL, 0);
    /* No end-of-stream comes in between. The repeated stream-start alone must make the element
       announce the stream again, although size and format are the same. */
    fail_unless(fixture_start_stream(&f, 320, 180));
    push_and_check(&f, &req, 320, 180, 1, NULL, 1);
    for (int i = 0; i < f.n_probes; ++i) {
        fail_unless_equals_int(count_events(&f.probes[i], GST_EVENT_STREAM_START), 2);
        fail_unless_equals_int(count_events(&f.probes[i], GST_EVENT_CAPS), 2);
    }
    fixture_stop(&f);
}
GST_END_TEST;

/* A pad requested while streaming gets stream-start, caps and segment in
 * that order before its first buffer; a changed property also sets the
 * scaler up again before the next buffer. */
GST_START_TEST(test_pad_added_while_streaming) {
    fixture f;
    fixture_start(&f, 0);
    fixture_pad(&f, "down_2x", TRUE);
    fixture_play(&f);
    fail_unless(fixture_start_stream(&f, 648, 360));
    request req = {FUSED_SCALE_2X, 0, 0, 0};
    push_and_check(&f, &req, 648, 360, 1, NULL, 0);
    /* The element is already playing and has passed a buffer, so its earlier stream-start, caps
       and segment events went out before this pad existed. */
    probe *late = fixture_pad(&f, "down_8x", TRUE);
    req.down_flags |= FUSED_SCALE_8X; /* crops 648x360 to 640x352: down_2x changes too */
    push_and_check(&f, &req, 648, 360, 1, NULL, 1);
    fail_unless_equals_int(late->events.length, 3);
    fail_unless_equals_int(GST_EVENT_TYPE(g_queue_peek_nth(&late->events, 0)),
                           GST_EVENT_STREAM_START);
    fail_unless_equals_int(GST_EVENT_TYPE(g_queue_peek_nth(&late->events, 1)), GST_EVENT_CAPS);
    fail_unless_equals_int(GST_EVENT_TYPE(g_queue_peek_nth(&late->events, 2)), GST_EVENT_SEGMENT);
    /* The first caps were for 324x180. The 8x step needs the crop to 640x352, which makes the 2x
       output 320x176 and needs new caps. */
    fail_unless_equals_int(count_events(&f.probes[0], GST_EVENT_CAPS), 2);

    /* Uncropped, 648x360 gives an 81x45 8x output: rejected, that pad ends. */
    g_object_set(f.element, "crop", FALSE, NULL);
    req.options = FUSED_OPT_NO_CROP;
    /* The one rejected output is down_8x. Its probe must still hold just the buffer from before
       the property changed, which the next check confirms. */
    fail_unless_equals_int(push_and_check(&f, &req, 648, 360, 1, NULL, 2), 1);
    fail_unless_equals_int(late->buffers.length, 1);
    gchar *text = bus_text(&f, GST_MESSAGE_WARNING, NULL);
    fail_unless_equals_string(text,
                              "tallowmere: FUSED_SCALE_8X rejected: output luma 81x45 has "
                              "odd dimension");
    g_free(text);
    fixture_stop(&f);
}
GST_END_TEST;

/* Releasing a pad while streaming sets the scaler up without it: the
 * crop that 16x needed goes, and the other pad's caps follow. */
GST_START_TEST(test_pad_released_while_streaming) {
    fixture f;
    fixture_start(&f, 0);
    probe *two = fixture_pad(&f, "down_2x", TRUE);
    probe *sixteen = fixture_pad(&f, "down_16x", TRUE);
    fixture_play(&f);
    fail_unless(fixture_start_stream(&f, 648, 360));
    request req = {FUSED_SCALE_2X | FUSED_SCALE_16X, 0, 0, 0};
    push_and_check(&f, &req, 648, 360, 1, NULL, 0); /* 640x352: 2x is 320x176 */
    probe_release(&f, sixteen);
    req.down_flags = FUSED_SCALE_2X;
    push_and_check(&f, &req, 648, 360, 1, NULL, 1); /* 648x360: 2x is 324x180 */
    fail_unless_equals_int(count_events(two, GST_EVENT_CAPS), 2);
    /* The probe's queue outlives the pad, so this shows that the frame pushed after the release
       did not reach it. */
    fail_unless_equals_int(sixteen->buffers.length, 1);
    fixture_stop(&f);
}
GST_END_TEST;

GST_START_TEST(test_eos_reaches_every_pad) {
    fixture f;
    fixture_start(&f, 0);
    fixture_pad(&f, "down_2x", TRUE);
    fixture_pad(&f, "up_2x", TRUE);
    fixture_pad(&f, "tail", TRUE);
    fixture_play(&f);
    fail_unless(fixture_start_stream(&f, 128, 72));
    push_and_check(&f, &(request){FUSED_SCALE_2X, 0x01, 1, 0}, 128, 72, 1, NULL, 0);
    fail_unless(gst_pad_push_event(f.src, gst_event_new_eos()));
    /* One event at the sink must come out once on each pad, whether it carries a downscale, an
       upscale or the tail. */
    for (int i = 0; i < f.n_probes; ++i)
        fail_unless_equals_int(count_events(&f.probes[i], GST_EVENT_EOS), 1);
    fixture_stop(&f);
}
GST_END_TEST;

/* 360 is not a multiple of 16: without crop the 16x step is rejected; its
 * pad ends, the other keeps its buffers. */
GST_START_TEST(test_rejected_output_posts_library_warning) {
    fixture f;
    fixture_start(&f, FUSED_OPT_NO_CROP);
    fixture_pad(&f, "down_2x", TRUE);
    probe *rejected = fixture_pad(&f, "down_16x", TRUE);
    fixture_play(&f);
    fail_unless(fixture_start_stream(&f, 640, 360));
    /* Read before any frame is pushed: the element must run the library's setup when the caps
       arrive, and not wait for the first buffer. */
    gchar *text = bus_text(&f, GST_MESSAGE_WARNING, NULL);
    fail_unless_equals_string(text,
                              "tallowmere: FUSED_SCALE_16X rejected: output dimensions "
                              "40x22 not exact (source 640x360 ratio 1/16)");
    g_free(text);
    fail_unless_equals_int(count_events(rejected, GST_EVENT_EOS), 1);
    const request req = {FUSED_SCALE_2X | FUSED_SCALE_16X, 0, 0, FUSED_OPT_NO_CROP};
    /* 360/16 is 22.5, so the step fails for both frames. The expected 1 is the count for the last
       frame, and the check after it shows that the pad was not ended again. */
    fail_unless_equals_int(push_and_check(&f, &req, 640, 360, 2, NULL, 0), 1);
    fail_unless_equals_int(count_events(rejected, GST_EVENT_EOS), 1); /* once */
    fixture_stop(&f);
}
GST_END_TEST;

GST_START_TEST(test_one_family_per_element) {
    fixture f;
    fixture_start(&f, 0);
    fixture_pad(&f, "down_2x", TRUE);
    fixture_pad(&f, "up_2x", TRUE); /* upscales go with either family */
    /* Refused at the request itself, so the test needs neither caps nor a running element. No
       probe slot is used, which leaves just the two granted pads to tear down. */
    GstPad *thirds = gst_element_request_pad_simple(f.element, "down_3x");
    fail_unless(thirds == NULL);
    gchar *text = bus_text(&f, GST_MESSAGE_ERROR, NULL);
    fail_unless(
        text && strstr(text, "down_3x") && strstr(text, "down_2x") && strstr(text, "one family"),
        "unclear error: %s", text);
    g_free(text);
    /* No such ratio exists among the outputs, so the name must be refused like a pad from the
       other family. */
    fail_unless(gst_element_request_pad_simple(f.element, "down_5x") == NULL);
    fixture_stop(&f);
}
GST_END_TEST;

GST_START_TEST(test_unlinked_pad_is_not_an_error) {
    fixture f;
    fixture_start(&f, 0);
    fixture_pad(&f, "down_2x", TRUE);
    fixture_pad(&f, "down_4x", FALSE);
    fixture_play(&f);
    fail_unless(fixture_start_stream(&f, 320, 184));
    /* The request still names 4x, because the element asks the library for it. push_and_check
       requires GST_FLOW_OK from the push, so the unlinked pad must not turn the result into a
       not-linked error. */
    push_and_check(&f, &(request){FUSED_SCALE_2X | FUSED_SCALE_4X, 0, 0, 0}, 320, 184, 2, NULL, 0);
    fail_if(bus_has_problem(&f), "unexpected error or warning on the bus");
    fixture_stop(&f);
}
GST_END_TEST;

/* A pipeline seek comes back from every sink: it goes upstream once. */
GST_START_TEST(test_seek_goes_upstream_once) {
    fixture f;
    fixture_start(&f, 0);
    probe *a = fixture_pad(&f, "down_2x", TRUE);
    probe *b = fixture_pad(&f, "down_4x", TRUE);
    fixture_play(&f);
    fail_unless(fixture_start_stream(&f, 320, 184));
    GstEvent *seek = gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
                                        GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, 0);
    /* The extra reference lets one event be pushed twice, since each push consumes one. Both
       pushes therefore carry the same sequence number, as when several sinks pass on one pipeline
       seek. The second must also report success although it goes no further. */
    fail_unless(gst_pad_push_event(a->peer, gst_event_ref(seek)));
    fail_unless(gst_pad_push_event(b->peer, seek));
    fail_unless_equals_int(f.upstream_events.length, 1);
    /* upstream_event only stores the seek, so the test sends the flush that a real source would
       answer with. Each pad must get it once. */
    fail_unless(gst_pad_push_event(f.src, gst_event_new_flush_start()));
    fail_unless(gst_pad_push_event(f.src, gst_event_new_flush_stop(TRUE)));
    fail_unless_equals_int(count_events(a, GST_EVENT_FLUSH_STOP), 1);
    fail_unless_equals_int(count_events(b, GST_EVENT_FLUSH_STOP), 1);
    fixture_stop(&f);
}
GST_END_TEST;

/* ------------------------------------------------------------------ */
/* 10-bit input: the HDR pipeline                                      */
/* ------------------------------------------------------------------ */

/* The HDR record's output behind a pad: the 16-bit form, the _sdr form or
 * the 1:1 copy. */
static const fused_output *hdr_reference_output(const fused_hdr *h, const char *pad) {
    /* Handled first because the 1:1 copy has a descriptor of its own and no entry in pad_outputs. */
    if (strcmp(pad, "tonemap_1x") == 0) return &h->tonemap_1x_output;
    gchar *base = g_strdup(pad);
    const gboolean sdr = g_str_has_suffix(base, "_sdr");
    /* Cuts the four characters of the suffix: down_2x_sdr has 11, so the end moves to position 7
       and leaves down_2x. This is done on a copy, since the pad's name is not ours to change. */
    if (sdr) base[strlen(base) - 4] = '\0';
    const fused_output *want = NULL;
    for (size_t i = 0; i < G_N_ELEMENTS(pad_outputs); ++i) {
        if (strcmp(pad_outputs[i].name, base) != 0) continue;
        const int at = pad_outputs[i].index;
        if (pad_outputs[i].upscale)
            want = sdr ? &h->upscale_sdr_outputs[at] : &h->upscale_outputs[at];
        else
            want = sdr ? &h->sdr_outputs[at] : &h->hdr_outputs[at];
    }
    g_free(base);
    return want;
}

/* Filled by position in the cases. down_flags holds every step that is needed, while hdr_flags and
   sdr_flags choose the form: down_2x with down_4x_sdr needs both steps in down_flags, 2x in
   hdr_flags and 4x in sdr_flags. */
typedef struct {
    guint32 down_flags, hdr_flags, sdr_flags;
    guint32 upscale_flags, upscale_sdr_flags;
    int tail, tail_sdr, tonemap_1x;
    guint32 transfer; /* what the element should take from the caps */
    guint32 curve, src_range, dst_range;
} hdr_request;

typedef struct {
    const char *what;
    GstVideoFormat format;
    const char *colorimetry; /* of the input caps */
    int width, height;
    const char *pads[6];
    /* When one of these is set, the matching value in req must be set as well: the strings
       configure the element, and req configures the direct library run. */
    const char *transfer, *curve, *dst_range; /* properties set, NULL for the default */
    hdr_request req;
} hdr_case;

static GstCaps *hdr_caps(GstVideoFormat format, const char *colorimetry, int width, int height) {
    GstCaps *caps = gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, gst_video_format_to_string(format), "width",
        G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 30, 1,
        "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, NULL);
    /* NULL leaves the field out of the caps altogether, which the refused-size test uses. */
    if (colorimetry) gst_caps_set_simple(caps, "colorimetry", G_TYPE_STRING, colorimetry, NULL);
    return caps;
}

/* A random 10-bit frame in GStreamer's layout of `format`: codes in the low
 * 10 bits, except P010, which keeps them in the high 10. */
static GstBuffer *random_hdr_frame(GRand *rand, GstVideoFormat format, int width, int height,
                                   int number) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, width, height);
    GstBuffer *buffer = gst_buffer_new_allocate(NULL, info.size, NULL);
    /* P010 keeps the code in the upper bits, so the largest code 1023 is stored as 65472.
       hdr_reference_run shifts it back by the same 6. */
    const int shift = format == GST_VIDEO_FORMAT_P010_10LE ? 6 : 0;
    GstVideoFrame frame;
    fail_unless(gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE));
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
        guint8 *data = GST_VIDEO_FRAME_PLANE_DATA(&frame, plane);
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
        /* In a two-plane format the second plane holds U and V in pairs. A 480-wide P010 frame has
           240 pairs per chroma row, which makes 480 samples to fill. */
        const int samples = GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane) *
                            (GST_VIDEO_FRAME_N_PLANES(&frame) == 2 && plane == 1 ? 2 : 1);
        for (int y = 0; y < rows; ++y) {
            guint16 *row = (guint16 *)(data + y * stride);
            for (int x = 0; x < samples; ++x)
                row[x] = GUINT16_TO_LE((guint16)(g_rand_int_range(rand, 0, 1024) << shift));
        }
    }
    gst_video_frame_unmap(&frame);
    GST_BUFFER_PTS(buffer) = number * GST_SECOND / 30;
    GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    GST_BUFFER_OFFSET(buffer) = (guint64)number;
    GST_BUFFER_FLAG_SET(buffer, number == 0 ? GST_BUFFER_FLAG_DISCONT : GST_BUFFER_FLAG_DELTA_UNIT);
    return buffer;
}

typedef struct {
    fused_hdr hdr;
    guint8 *block;
} hdr_reference;

/* fused_hdr run directly on a copy of `buffer` in the library's layout:
 * 32-byte strides, codes in the low 10 bits. */
static void hdr_reference_run(hdr_reference *r, const hdr_request *req, GstVideoFormat format,
                              GstBuffer *buffer, int width, int height) {
    memset(r, 0, sizeof *r);
    fused_hdr *h = &r->hdr;
    const gboolean interleaved = format == GST_VIDEO_FORMAT_P010_10LE;
    /* 4:2:2 halves the chroma width only. Taking half the rows there would leave the lower half of
       both chroma planes out of the copy. */
    const int chroma_rows = format == GST_VIDEO_FORMAT_I422_10LE ? height : height / 2;
    h->src_width = width;
    h->src_height = height;
    /* Strides are in bytes and samples take two. For a width of 360, luma needs 720 bytes and gets
       736; planar chroma needs 360 and gets 384. */
    h->src_y_stride = (2 * width + 31) & ~31;
    h->src_uv_stride = ((interleaved ? 4 : 2) * (width / 2) + 31) & ~31;
    h->src_format = interleaved                            ? FUSED_FMT_SEMIPLANAR_420
                    : format == GST_VIDEO_FORMAT_I422_10LE ? FUSED_FMT_PLANAR_422
                                                           : FUSED_FMT_PLANAR_420;
    h->src_transfer = req->transfer;
    h->requested_flags = req->down_flags;
    h->hdr_flags = req->hdr_flags;
    h->sdr_flags = req->sdr_flags;
    h->tonemap_1x = req->tonemap_1x;
    h->tonemap.curve = req->curve;
    h->tonemap.src_range = req->src_range;
    h->tonemap.dst_range = req->dst_range;
    h->upscale_flags = req->upscale_flags;
    h->upscale_sdr_flags = req->upscale_sdr_flags;
    h->upscale_tail_1_5x = req->tail;
    h->upscale_sdr_tail_1_5x = req->tail_sdr;
    h->error_sink.mode = FUSED_LOG_SILENT;
    h->warning_sink.mode = FUSED_LOG_SILENT;
    fail_unless(fused_hdr_init(h) >= 0);

    const gsize y_size = (gsize)h->src_y_stride * height;
    const gsize uv_size = (gsize)h->src_uv_stride * chroma_rows;
    /* The size allows for two chroma planes in every format. With interleaved chroma the second
       one is simply not used. */
    r->block = g_aligned_alloc(y_size + 2 * uv_size, 1, 32);
    guint8 *dst[3] = {r->block, r->block + y_size, r->block + y_size + uv_size};
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, width, height);
    GstVideoFrame frame;
    fail_unless(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
        const int dst_stride = plane == 0 ? h->src_y_stride : h->src_uv_stride;
        const int rows = plane == 0 ? height : chroma_rows;
        const int samples = plane == 0 ? width : (interleaved ? 2 : 1) * (width / 2);
        const guint8 *src = GST_VIDEO_FRAME_PLANE_DATA(&frame, plane);
        for (int y = 0; y < rows; ++y) {
            const guint16 *from =
                (const guint16 *)(src + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane));
            guint16 *to = (guint16 *)(dst[plane] + y * dst_stride);
            /* Brings both storage forms to codes in the low 10 bits: a P010 sample of 65472
               becomes 1023 again, and planar samples are copied as they are. */
            for (int x = 0; x < samples; ++x)
                to[x] = (guint16)(GUINT16_FROM_LE(from[x]) >> (interleaved ? 6 : 0));
        }
    }
    gst_video_frame_unmap(&frame);
    /* Interleaved input has U and V together in the second plane, so there is no third plane to
       pass. */
    fused_hdr_run(h, (const uint16_t *)dst[0], (const uint16_t *)dst[1],
                  interleaved ? NULL : (const uint16_t *)dst[2]);
}

static void hdr_reference_free(hdr_reference *r) {
    fused_hdr_free(&r->hdr);
    g_aligned_free(r->block);
}

/* A pad's caps: I420_10LE with the input's colorimetry for a 16-bit
 * output, I420 BT.709 in the output range for a tone-mapped one. */
static void check_hdr_caps(probe *p, const fused_output *want, const char *in_colorimetry,
                           guint32 dst_range, GstVideoInfo *info) {
    /* Fills info for the caller, which uses it to map the buffer in check_planes. This check must
       therefore come before the samples are compared. */
    const char *pad = GST_PAD_NAME(p->element_pad);
    const gboolean tone_mapped = g_str_has_suffix(pad, "_sdr") || strcmp(pad, "tonemap_1x") == 0;
    GstCaps *caps = probe_caps(p);
    fail_unless(caps != NULL, "%s: no caps", pad);
    fail_unless(gst_video_info_from_caps(info, caps));
    fail_unless_equals_int(GST_VIDEO_INFO_WIDTH(info), want->width);
    fail_unless_equals_int(GST_VIDEO_INFO_HEIGHT(info), want->height);
    fail_unless_equals_int(GST_VIDEO_INFO_FPS_N(info), 30);
    fail_unless_equals_string(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(info)),
                              tone_mapped ? "I420" : "I420_10LE");
    const char *colorimetry =
        gst_structure_get_string(gst_caps_get_structure(caps, 0), "colorimetry");
    if (!tone_mapped) {
        /* Compared as text: a 16-bit output must repeat the input's string unchanged, including
           numeric forms such as 1:6:14:7. */
        fail_unless_equals_string(colorimetry, in_colorimetry);
        return;
    }
    fail_unless(colorimetry != NULL, "%s: no colorimetry", pad);
    GstVideoColorimetry got;
    /* Parsed before comparing, so the element is free to write the same colorimetry by name or by
       numbers. */
    fail_unless(gst_video_colorimetry_from_string(&got, colorimetry));
    fail_unless_equals_int(got.matrix, GST_VIDEO_COLOR_MATRIX_BT709);
    fail_unless_equals_int(got.transfer, GST_VIDEO_TRANSFER_BT709);
    fail_unless_equals_int(got.primaries, GST_VIDEO_COLOR_PRIMARIES_BT709);
    fail_unless_equals_int(got.range, dst_range == FUSED_RANGE_FULL ? GST_VIDEO_COLOR_RANGE_0_255
                                                                    : GST_VIDEO_COLOR_RANGE_16_235);
}

/* Pushes `frames` random frames of `c` and checks every linked pad's
 * buffer and caps against fused_hdr run on the same frame. */
static void hdr_push_and_check(fixture *f, const hdr_case *c, int frames) {
    GRand *rand = g_rand_new_with_seed(test_seed() + (guint32)c->format);
    guint before[8];
    /* Taken once before the loop, unlike in push_and_check, so frame n is expected at before + n.
       This also lets the call follow 8-bit buffers already in the queues. */
    for (int i = 0; i < f->n_probes; ++i) before[i] = f->probes[i].buffers.length;
    for (int n = 0; n < frames; ++n) {
        GstBuffer *input = random_hdr_frame(rand, c->format, c->width, c->height, n);
        hdr_reference r;
        hdr_reference_run(&r, &c->req, c->format, input, c->width, c->height);
        fail_unless_equals_int(gst_pad_push(f->src, gst_buffer_ref(input)), GST_FLOW_OK);
        for (int i = 0; i < f->n_probes; ++i) {
            /* No probe is skipped here: every pad of the fixture must be linked, not released, and
               have an output in the library's record. */
            probe *p = &f->probes[i];
            const char *pad = GST_PAD_NAME(p->element_pad);
            const fused_output *want = hdr_reference_output(&r.hdr, pad);
            fail_unless(want && want->y, "%s: the library produced no output", pad);
            const guint index = before[i] + (guint)n;
            fail_unless_equals_int(p->buffers.length, index + 1);
            GstVideoInfo info;
            check_hdr_caps(p, want, c->colorimetry, c->req.dst_range, &info);
            GstBuffer *buffer = g_queue_peek_nth(&p->buffers, index);
            check_planes(pad, index, buffer, &info, want);
            check_timestamps(buffer, input);
        }
        hdr_reference_free(&r);
        gst_buffer_unref(input);
    }
    g_rand_free(rand);
}

/* clang-format off */
static const hdr_case hdr_cases[] = {
    {"I420_10LE pow2: 16-bit and tone-mapped forms of a step, an 8-bit-only step, the 1:1 copy",
     GST_VIDEO_FORMAT_I420_10LE, "bt2100-pq", 640, 360,
     {"down_2x", "down_2x_sdr", "down_4x_sdr", "tonemap_1x"}, NULL, NULL, NULL,
     {FUSED_SCALE_2X | FUSED_SCALE_4X, FUSED_SCALE_2X, FUSED_SCALE_2X | FUSED_SCALE_4X,
      0, 0, 0, 0, 1, FUSED_TRANSFER_PQ, FUSED_TONEMAP_HABLE, FUSED_RANGE_LIMITED,
      FUSED_RANGE_LIMITED}},
    {"P010 thirds with upscale forms, HLG from the caps, Reinhard",
     GST_VIDEO_FORMAT_P010_10LE, "bt2100-hlg", 480, 270,
     {"down_1_5x", "down_3x_sdr", "up_2x", "up_2x_sdr", "tail_sdr"}, NULL, "reinhard", NULL,
     {FUSED_SCALE_1_5X | FUSED_SCALE_3X, FUSED_SCALE_1_5X, FUSED_SCALE_3X,
      0x01, 0x01, 1, 1, 0, FUSED_TRANSFER_HLG, FUSED_TONEMAP_REINHARD, FUSED_RANGE_LIMITED,
      FUSED_RANGE_LIMITED}},
    {"I422_10LE cropped, tail in 16 bits, BT.2390 into full range",
     GST_VIDEO_FORMAT_I422_10LE, "bt2100-pq", 320, 180,
     {"down_2x", "down_8x_sdr", "tail", "tonemap_1x"}, NULL, "bt2390", "full",
     {FUSED_SCALE_2X | FUSED_SCALE_8X, FUSED_SCALE_2X, FUSED_SCALE_8X,
      0, 0, 1, 0, 1, FUSED_TRANSFER_PQ, FUSED_TONEMAP_BT2390, FUSED_RANGE_LIMITED,
      FUSED_RANGE_FULL}},
    {"transfer=pq over HLG caps", GST_VIDEO_FORMAT_I420_10LE, "bt2100-hlg", 320, 180,
     {"down_2x_sdr", "tonemap_1x"}, "pq", NULL, NULL,
     {FUSED_SCALE_2X, 0, FUSED_SCALE_2X, 0, 0, 0, 0, 1, FUSED_TRANSFER_PQ, FUSED_TONEMAP_HABLE,
      FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED}},
    {"full-range source from the caps (BT.2020 PQ, 0-255)", GST_VIDEO_FORMAT_P010_10LE,
     "1:6:14:7", 320, 180, {"down_2x", "down_2x_sdr"}, NULL, NULL, NULL,
     {FUSED_SCALE_2X, FUSED_SCALE_2X, FUSED_SCALE_2X, 0, 0, 0, 0, 0, FUSED_TRANSFER_PQ,
      FUSED_TONEMAP_HABLE, FUSED_RANGE_FULL, FUSED_RANGE_LIMITED}},
};
/* clang-format on */

GST_START_TEST(test_hdr_pads_equal_library) {
    const hdr_case *c = &hdr_cases[__i__];
    GST_INFO("case: %s", c->what);
    fixture f;
    fixture_start(&f, 0);
    /* Parses the text into the property's own type, so enum values can be given by their short
       names. NULL entries leave the element's defaults in place, which req must then match. */
    if (c->transfer) gst_util_set_object_arg(G_OBJECT(f.element), "transfer", c->transfer);
    if (c->curve) gst_util_set_object_arg(G_OBJECT(f.element), "curve", c->curve);
    if (c->dst_range) gst_util_set_object_arg(G_OBJECT(f.element), "dst-range", c->dst_range);
    for (int i = 0; i < 6 && c->pads[i]; ++i) fixture_pad(&f, c->pads[i], TRUE);
    fixture_play(&f);
    fail_unless(
        fixture_start_stream_caps(&f, hdr_caps(c->format, c->colorimetry, c->width, c->height)));
    hdr_push_and_check(&f, c, 2);
    fail_if(bus_has_problem(&f), "unexpected error or warning on the bus");
    fixture_stop(&f);
}
GST_END_TEST;

/* I420 caps, then P010 caps in the same stream: the element moves from the
 * scaler to the HDR pipeline between buffers, the pad's caps follow. */
GST_START_TEST(test_caps_change_to_10_bit) {
    fixture f;
    fixture_start(&f, 0);
    probe *p = fixture_pad(&f, "down_2x", TRUE);
    fixture_play(&f);
    fail_unless(fixture_start_stream(&f, 320, 180));
    push_and_check(&f, &(request){FUSED_SCALE_2X, 0, 0, 0}, 320, 180, 1, NULL, 0);
    /* Unlike on I420, the plain down_2x pad gives 16-bit samples here, so the step appears in
       hdr_flags and sdr_flags stays 0. */
    const hdr_case c = {"down_2x from P010",
                        GST_VIDEO_FORMAT_P010_10LE,
                        "bt2100-pq",
                        320,
                        180,
                        {"down_2x"},
                        NULL,
                        NULL,
                        NULL,
                        {FUSED_SCALE_2X, FUSED_SCALE_2X, 0, 0, 0, 0, 0, 0, FUSED_TRANSFER_PQ,
                         FUSED_TONEMAP_HABLE, FUSED_RANGE_LIMITED, FUSED_RANGE_LIMITED}};
    GstCaps *caps = hdr_caps(c.format, c.colorimetry, c.width, c.height);
    fail_unless(gst_pad_push_event(f.src, gst_event_new_caps(caps)));
    gst_caps_unref(caps);
    /* The numbering begins at 0 again, so this frame is marked as a discontinuity and its
       timestamps repeat those of the first. Only input and output of the same push are compared. */
    hdr_push_and_check(&f, &c, 1);
    /* Once for the 8-bit format and once for the 10-bit one. The size is 160x90 both times, so the
       format alone must trigger the second event. */
    fail_unless_equals_int(count_events(p, GST_EVENT_CAPS), 2);
    fixture_stop(&f);
}
GST_END_TEST;

/* A size the library refuses posts its message (the scaler's for I420, the
 * HDR pipeline's for 10-bit); no buffer goes out. */
static const struct {
    GstVideoFormat format;
    const char *pad;
    const char *message;
} refused_cases[] = {
    {GST_VIDEO_FORMAT_I420, "down_2x",
     "tallowmere: src_width=642 src_height=361 must be positive and even"},
    {GST_VIDEO_FORMAT_P010_10LE, "down_2x_sdr",
     "tallowmere-hdr: src_width=642 src_height=361 must be positive and even"},
};

/* Runs once per row of refused_cases. The height of 361 is odd, so setup fails when the caps
   arrive, and the frame pushed afterwards must fail too. */
GST_START_TEST(test_refused_size_posts_library_error) {
    const GstVideoFormat format = refused_cases[__i__].format;
    fixture f;
    fixture_start(&f, 0);
    probe *p = fixture_pad(&f, refused_cases[__i__].pad, TRUE);
    fixture_play(&f);
    /* The caps are stored even when refused. */
    fixture_start_stream_caps(&f, format == GST_VIDEO_FORMAT_I420
                                      ? i420_caps(642, 361)
                                      : hdr_caps(format, NULL, 642, 361));
    gchar *text = bus_text(&f, GST_MESSAGE_ERROR, NULL);
    fail_unless_equals_string(text, refused_cases[__i__].message);
    g_free(text);
    /* Any seed will do, because the frame is never compared with an output. */
    GRand *rand = g_rand_new_with_seed(1);
    GstBuffer *frame = format == GST_VIDEO_FORMAT_I420
                           ? random_frame(rand, 642, 361, NULL, 0)
                           : random_hdr_frame(rand, format, 642, 361, 0);
    /* The push consumes the frame even when it fails, so there is no unref here. */
    fail_unless_equals_int(gst_pad_push(f.src, frame), GST_FLOW_NOT_NEGOTIATED);
    g_rand_free(rand);
    fail_unless_equals_int(p->buffers.length, 0);
    fixture_stop(&f);
}
GST_END_TEST;

/* Uncropped, 640x360 has no exact 16x: the library's warning names both
 * forms of the step, and both pads end. */
GST_START_TEST(test_hdr_rejected_output_posts_library_warning) {
    fixture f;
    fixture_start(&f, FUSED_OPT_NO_CROP);
    fixture_pad(&f, "down_2x_sdr", TRUE);
    /* Both forms of one step are requested, so that a single rejection has two pads to end. */
    probe *sixteen = fixture_pad(&f, "down_16x", TRUE);
    probe *sixteen_sdr = fixture_pad(&f, "down_16x_sdr", TRUE);
    fixture_play(&f);
    fail_unless(
        fixture_start_stream_caps(&f, hdr_caps(GST_VIDEO_FORMAT_I420_10LE, "bt2100-pq", 640, 360)));
    gchar *detail = NULL;
    gchar *text = bus_text(&f, GST_MESSAGE_WARNING, &detail);
    fail_unless_equals_string(text,
                              "tallowmere-hdr: FUSED_SCALE_16X rejected: output dimensions 40x22 "
                              "not exact (source 640x360 ratio 1/16)");
    /* One warning covers the step, and its debug detail must name each pad that ends because of
       it. */
    fail_unless(strstr(detail, "down_16x gets") && strstr(detail, "down_16x_sdr gets"),
                "detail: %s", detail);
    g_free(text);
    g_free(detail);
    fail_unless_equals_int(count_events(sixteen, GST_EVENT_EOS), 1);
    fail_unless_equals_int(count_events(sixteen_sdr, GST_EVENT_EOS), 1);
    fixture_stop(&f);
}
GST_END_TEST;

/* Tone-mapped pads on I420 input: a warning names them and they end; the
 * 8-bit pads go on as before. */
GST_START_TEST(test_sdr_pads_on_i420_input) {
    fixture f;
    fixture_start(&f, 0);
    fixture_pad(&f, "down_2x", TRUE);
    probe *sdr = fixture_pad(&f, "down_4x_sdr", TRUE);
    probe *copy = fixture_pad(&f, "tonemap_1x", TRUE);
    fixture_play(&f);
    fail_unless(fixture_start_stream(&f, 320, 184));
    gchar *text = bus_text(&f, GST_MESSAGE_WARNING, NULL);
    /* The wording may vary, but the message must give the reason and name both pads that end. */
    fail_unless(text && strstr(text, "10-bit input") && strstr(text, "down_4x_sdr") &&
                    strstr(text, "tonemap_1x"),
                "warning: %s", text);
    g_free(text);
    fail_unless_equals_int(count_events(sdr, GST_EVENT_EOS), 1);
    fail_unless_equals_int(count_events(copy, GST_EVENT_EOS), 1);
    /* push_and_check looks up every linked pad with reference_output, which knows no tone-mapped
       names and would return NULL for these two. They have to be released first. */
    probe_release(&f, sdr);
    probe_release(&f, copy);
    push_and_check(&f, &(request){FUSED_SCALE_2X, 0, 0, 0}, 320, 184, 1, NULL, 0);
    fixture_stop(&f);
}
GST_END_TEST;

static Suite *tallowmerescale_suite(void) {
    Suite *s = suite_create("tallowmerescale");
    TCase *tc = tcase_create("element");
    suite_add_tcase(s, tc);
    tcase_set_timeout(tc, 120);
    /* The end of the range is exclusive, so __i__ runs from 0 to the last row of the table, and
       each row is reported as a test run of its own. */
    tcase_add_loop_test(tc, test_pads_equal_library, 0, G_N_ELEMENTS(ladder_cases));
    tcase_add_test(tc, test_negotiated_pools);
    tcase_add_test(tc, test_caps_change_reinitialises);
    tcase_add_test(tc, test_new_stream_same_caps);
    tcase_add_test(tc, test_pad_added_while_streaming);
    tcase_add_test(tc, test_pad_released_while_streaming);
    tcase_add_test(tc, test_eos_reaches_every_pad);
    tcase_add_test(tc, test_rejected_output_posts_library_warning);
    tcase_add_test(tc, test_one_family_per_element);
    tcase_add_test(tc, test_unlinked_pad_is_not_an_error);
    tcase_add_test(tc, test_seek_goes_upstream_once);
    tcase_add_loop_test(tc, test_hdr_pads_equal_library, 0, G_N_ELEMENTS(hdr_cases));
    tcase_add_test(tc, test_caps_change_to_10_bit);
    tcase_add_loop_test(tc, test_refused_size_posts_library_error, 0, G_N_ELEMENTS(refused_cases));
    tcase_add_test(tc, test_hdr_rejected_output_posts_library_warning);
    tcase_add_test(tc, test_sdr_pads_on_i420_input);
    return s;
}

/* Objects the leak tracer still knows after every test; 0 when none. */
static int report_leaks(void) {
    int leaks = 0;
    gboolean traced = FALSE;
    /* Returns a list of references, which is why it is freed together with its elements at the
       end. */
    GList *tracers = gst_tracing_get_active_tracers();
    for (GList *l = tracers; l; l = l->next) {
        if (strcmp(G_OBJECT_TYPE_NAME(l->data), "GstLeaksTracer") != 0) continue;
        traced = TRUE;
        GstStructure *info = NULL;
        /* The signal hands back a structure that the caller owns. Its list has one entry per
           object still alive, and each is printed so that the leak can be traced. */
        g_signal_emit_by_name(l->data, "get-live-objects", &info);
        const GValue *list = gst_structure_get_value(info, "live-objects-list");
        for (guint i = 0; i < gst_value_list_get_size(list); ++i) {
            gchar *text =
                gst_structure_to_string(gst_value_get_structure(gst_value_list_get_value(list, i)));
            g_printerr("leaked: %s\n", text);
            g_free(text);
            ++leaks;
        }
        gst_structure_free(info);
    }
    g_list_free_full(tracers, gst_object_unref);
    /* Without the tracer there is nothing to count, and a plain 0 would look like a run without
       leaks. Returning 1 makes the program fail instead. */
    if (!traced) {
        g_printerr("the leaks tracer is not active (GST_TRACERS)\n");
        return 1;
    }
    return leaks;
}

int main(int argc, char **argv) {
    /* The objects this element and these tests make; caps and templates
     * that GStreamer keeps for the process are not among them. */
    g_setenv("GST_TRACERS",
             "leaks(filters=\"GstBuffer,GstBufferPool,GstEvent,GstMessage,GstQuery,GstPad,"
             "GstElement,GstBus,GstMemory\")",
             FALSE);
    /* GStreamer loads its tracers during this call, so the variable has to be set before it. A
       value already in the environment is kept, and must then name the leaks tracer itself. */
    gst_check_init(&argc, &argv);
    Suite *suite = tallowmerescale_suite();
    SRunner *runner = srunner_create(suite);
    srunner_set_fork_status(runner, CK_NOFORK); /* one process, so the tracer sees every test */
    srunner_run_all(runner, CK_NORMAL);
    const int failed = srunner_ntests_failed(runner);
    srunner_free(runner);
    /* Called after the runner has finished, when the fixtures have been torn down. A failed check
       leaves its test before fixture_stop, so objects listed after a test failure may belong to
       that unfinished test. */
    const int leaks = report_leaks();
    if (leaks) g_printerr("%d objects leaked\n", leaks);
    /* Either kind of failure gives a non-zero exit status, so a leak fails the run even when every
       test passed. */
    return failed != 0 || leaks != 0;
}
