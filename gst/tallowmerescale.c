/* tallowmerescale: the element. The sink pad takes I420 (the 8-bit scaler)
 * or I420_10LE, I422_10LE and P010_10LE (the HDR pipeline); each request
 * source pad carries one output of the library. Caps (and changes of pads
 * or properties) set the library up between buffers; each input buffer is
 * one run, then one buffer per linked pad. */
#include "tallowmerescale.h"

#include <string.h>

#include "outputs.h"
#include "scale_pad.h"

GST_DEBUG_CATEGORY(gst_tallowmere_scale_debug);
#define GST_CAT_DEFAULT gst_tallowmere_scale_debug

/* GObject reserves property id 0, so PROP_0 holds that place and the real ids start at 1. Each id
   needs a case in both the setter and the getter and an install call in class_init. */
enum {
    PROP_0,
    PROP_CROP,
    PROP_STRICT_CHROMA,
    PROP_TRANSFER,
    PROP_CURVE,
    PROP_PEAK_NITS,
    PROP_TARGET_NITS,
    PROP_SRC_RANGE,
    PROP_DST_RANGE
};

/* Each default is used twice: in the param spec that class_init installs and in the instance init,
   which stores it directly. The properties are not construct properties, so GObject does not apply
   the spec's default by itself; using one macro for both keeps what is reported equal to what is
   stored. */
#define DEFAULT_CROP TRUE
#define DEFAULT_STRICT_CHROMA FALSE
#define DEFAULT_TRANSFER TM_TRANSFER_AUTO
#define DEFAULT_CURVE FUSED_TONEMAP_HABLE
#define DEFAULT_PEAK_NITS 1000
#define DEFAULT_TARGET_NITS 100
#define DEFAULT_SRC_RANGE TM_RANGE_AUTO
#define DEFAULT_DST_RANGE FUSED_RANGE_LIMITED

/* A format list in braces, pasted into GST_VIDEO_CAPS_MAKE. The sink template puts it after I420
   and sink_caps puts it before, so both accept the same formats and differ only in preference. */
#define HDR_FORMATS "{ I420_10LE, I422_10LE, P010_10LE }"

/* I420 in a structure of its own, first: upstream that may choose picks
 * 8-bit unless a tone-mapped pad asks for 10-bit (sink_caps). */
static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("I420") "; " GST_VIDEO_CAPS_MAKE(HDR_FORMATS)));

/* A 16-bit pad carries the 8-bit scaler's output for I420 input and the HDR
 * pipeline's 16-bit output for 10-bit input; a tone-mapped pad is 8-bit. */
#define SRC_CAPS GST_VIDEO_CAPS_MAKE("{ I420, I420_10LE }")
/* Used for templates whose output has sdr set; make_sdr_caps writes the matching I420 format when
   the caps are pushed. */
#define SDR_SRC_CAPS GST_VIDEO_CAPS_MAKE("I420")

/* Also defines gst_tallowmere_scale_parent_class, through which change_state and finalize chain
   up. */
G_DEFINE_TYPE(GstTallowmereScale, gst_tallowmere_scale, GST_TYPE_ELEMENT)

#define DEFINE_ENUM_TYPE(function, type_name, ...)                               \
    static GType function(void) {                                                \
        static gsize type = 0;                                                   \
        static const GEnumValue values[] = {__VA_ARGS__, {0, NULL, NULL}};       \
        if (g_once_init_enter(&type))                                            \
            g_once_init_leave(&type, g_enum_register_static(type_name, values)); \
        return (GType)type;                                                      \
    }

DEFINE_ENUM_TYPE(transfer_type, "GstTallowmereTransfer",
                 {TM_TRANSFER_AUTO, "From the caps' colorimetry (arib-std-b67: HLG, else PQ)",
                  "auto"},
                 {FUSED_TRANSFER_PQ, "PQ (SMPTE ST 2084)", "pq"},
                 {FUSED_TRANSFER_HLG, "HLG (ARIB STD-B67)", "hlg"})
DEFINE_ENUM_TYPE(curve_type, "GstTallowmereCurve", {FUSED_TONEMAP_HABLE, "Hable (filmic)", "hable"},
                 {FUSED_TONEMAP_REINHARD, "Extended Reinhard", "reinhard"},
                 {FUSED_TONEMAP_BT2390, "BT.2390 EETF", "bt2390"})
DEFINE_ENUM_TYPE(src_range_type, "GstTallowmereSourceRange",
                 {TM_RANGE_AUTO, "From the caps' colorimetry (0-255: full, else limited)", "auto"},
                 {FUSED_RANGE_LIMITED, "Limited (64-940)", "limited"},
                 {FUSED_RANGE_FULL, "Full (0-1023)", "full"})
DEFINE_ENUM_TYPE(dst_range_type, "GstTallowmereOutputRange",
                 {FUSED_RANGE_LIMITED, "Limited (16-235)", "limited"},
                 {FUSED_RANGE_FULL, "Full (0-255)", "full"})

/* ------------------------------------------------------------------ */
/* Pads                                                                */
/* ------------------------------------------------------------------ */

/* The element's source pads, each with a reference, and whether the pads or
 * the properties changed since the scaler was last set up. */
static GPtrArray *source_pads(GstTallowmereScale *self, gboolean *reconfigure) {
    /* The array owns one reference per pad, so a pad that the application releases while a buffer
       is being processed stays valid until the array is dropped. The object lock covers just the
       copying of the list: pushing with it held could deadlock, because pad and element calls take
       object locks themselves. */
    GPtrArray *pads = g_ptr_array_new_with_free_func(gst_object_unref);
    GST_OBJECT_LOCK(self);
    for (GList *l = GST_ELEMENT(self)->srcpads; l; l = l->next)
        g_ptr_array_add(pads, gst_object_ref(l->data));
    /* Read under the same lock as the list. The flag is only reported here; configure clears it. */
    if (reconfigure) *reconfigure = self->reconfigure;
    GST_OBJECT_UNLOCK(self);
    return pads;
}

#define PAD_AT(pads, i) GST_TALLOWMERE_SCALE_PAD(g_ptr_array_index(pads, i))

/* Release sets the flag before the pad leaves the element, and a list from source_pads may be
   older than that. Loops over such a list therefore ask again for each pad before they use it. */
static gboolean pad_released(GstTallowmereScalePad *pad) {
    return g_atomic_int_get(&pad->released) != 0;
}

/* Upstream's stream-start with the pad's name added to its stream id, so
 * that every output is a stream of its own. */
static void push_stream_start(GstTallowmereScale *self, GstTallowmereScalePad *pad) {
    /* Sent once per stream. start_stream calls this for the pads that exist then, and
       push_output_caps calls it again for a pad requested in mid-stream, where it does the work
       that start_stream could not. Without a stored upstream event nothing is sent and the flag
       stays clear. */
    if (pad->stream_started || !self->stream_start) return;
    const gchar *upstream_id = NULL;
    gst_event_parse_stream_start(self->stream_start, &upstream_id);
    /* For the upstream id "abc" the pad down_2x gets "abc/down_2x"; with no upstream id it gets
       "tallowmerescale/down_2x". Pad names are unique within an element, so the ids of its outputs
       differ. */
    gchar *id =
        g_strdup_printf("%s/%s", upstream_id ? upstream_id : "tallowmerescale", GST_PAD_NAME(pad));
    GstEvent *event = gst_event_new_stream_start(id);
    g_free(id);
    guint group = 0;
    /* The group id is passed on unchanged, so downstream can tell that the outputs belong
       together. It is set only if upstream gave one, since 0 here means just that nothing was
       parsed. */
    if (gst_event_parse_group_id(self->stream_start, &group)) gst_event_set_group_id(event, group);
    GstStreamFlags flags = GST_STREAM_FLAG_NONE;
    gst_event_parse_stream_flags(self->stream_start, &flags);
    gst_event_set_stream_flags(event, flags);
    /* Keeps upstream's sequence number, which marks the new event as a consequence of the original
       one. */
    gst_event_set_seqnum(event, gst_event_get_seqnum(self->stream_start));
    gst_pad_push_event(GST_PAD(pad), event);
    pad->stream_started = TRUE;
}

static gboolean collect_late_sticky(GstPad *sinkpad, GstEvent **event, gpointer user_data) {
    (void)sinkpad;
    /* Event type numbers grow in the order in which sticky events must travel: stream-start, caps,
       then segment and the rest. A type above caps is therefore one that must follow caps. EOS is
       left out because the sink's event handler sends it to the pads itself. */
    const GstEventType type = GST_EVENT_TYPE(*event);
    if (type > GST_EVENT_CAPS && type != GST_EVENT_EOS)
        g_ptr_array_add(user_data, gst_event_ref(*event));
    /* TRUE keeps the walk over the sticky events going. */
    return TRUE;
}

/* A pad that gets caps later than the others catches up on the sticky
 * events that follow caps (segment, tags) and that it has not seen. */
static void push_late_sticky(GstTallowmereScale *self, GstTallowmereScalePad *pad) {
    /* The events are gathered with a reference each and pushed after the walk, in the order the
       sink pad stores them, so a segment still comes before tags. */
    GPtrArray *events = g_ptr_array_new_with_free_func((GDestroyNotify)gst_event_unref);
    gst_pad_sticky_events_foreach(self->sinkpad, collect_late_sticky, events);
    for (guint i = 0; i < events->len; ++i) {
        GstEvent *event = g_ptr_array_index(events, i);
        GstEvent *stored = gst_pad_get_sticky_event(GST_PAD(pad), GST_EVENT_TYPE(event), 0);
        /* Compares pointers, not contents: forward_event pushes a reference to the very event the
           sink pad received, so finding the same object on the source pad means it was already
           sent. No stored event, or a different one, leads to a push. */
        if (stored != event) gst_pad_push_event(GST_PAD(pad), gst_event_ref(event));
        /* gst_pad_get_sticky_event returns a reference of its own, which has to be given back
           whether or not the event was pushed. */
        if (stored) gst_event_unref(stored);
    }
    g_ptr_array_unref(events);
}

/* The caps of a tone-mapped output: 8-bit BT.709 in the output range, with
 * no HDR metadata left. */
static void make_sdr_caps(GstCaps *caps, guint32 dst_range) {
    /* With limited range the text comes out as "bt709"; full range has no short name and gives
       "1:3:5:1". It is built from dst_range so that the caps state the range the tone map was set
       up with. */
    GstVideoColorimetry colorimetry = {
        dst_range == FUSED_RANGE_FULL ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235,
        GST_VIDEO_COLOR_MATRIX_BT709, GST_VIDEO_TRANSFER_BT709, GST_VIDEO_COLOR_PRIMARIES_BT709};
    gchar *text = gst_video_colorimetry_to_string(&colorimetry);
    /* Overwrites the input's 10-bit format and its PQ or HLG colorimetry in the copied caps.
       Fields such as the frame rate stay as they came from the input. */
    gst_caps_set_simple(caps, "format", G_TYPE_STRING, "I420", "colorimetry", G_TYPE_STRING, text,
                        NULL);
    g_free(text);
    GstStructure *structure = gst_caps_get_structure(caps, 0);
    /* These fields describe the HDR signal. Left in place they would make a downstream element
       treat BT.709 pictures as HDR. */
    gst_structure_remove_fields(structure, "mastering-display-info", "content-light-level", NULL);
}

/* Pushes the caps of `planes`: the input's caps with the output's size, for
 * 10-bit input also its format (I420_10LE, colorimetry carried over; or
 * I420 BT.709 for a tone-mapped output). */
static void push_output_caps(GstTallowmereScale *self, GstTallowmereScalePad *pad,
                             const fused_output *planes) {
    /* The copy is writable and separate, so the edits below do not reach in_caps, which
       set_input_caps compares with later caps and which the other pads start from. */
    GstCaps *caps = gst_caps_copy(self->in_caps);
    /* The size is read from the library's planes instead of being computed from the input, so it
       follows whatever region the library chose to scale. */
    gst_caps_set_simple(caps, "width", G_TYPE_INT, planes->width, "height", G_TYPE_INT,
                        planes->height, NULL);
    /* There are three cases: a tone-mapped output of 10-bit input becomes I420 BT.709, a plain
       output of 10-bit input becomes I420_10LE (also when the input was P010_10LE or I422_10LE),
       and for I420 input the format is left as it is. */
    if (self->hdr_input && pad->output->sdr)
        make_sdr_caps(caps, self->hdr.tonemap.dst_range);
    else if (self->hdr_input)
        gst_caps_set_simple(caps, "format", G_TYPE_STRING, "I420_10LE", NULL);
    GstCaps *current = gst_pad_get_current_caps(GST_PAD(pad));
    /* has_caps is tested besides the caps themselves because the pad may still hold the caps of
       the previous stream. After a new stream-start even equal caps have to be sent again. Within
       a stream, a reconfiguration that leaves this output alone sends nothing and keeps the pool. */
    const gboolean changed = !pad->has_caps || !current || !gst_caps_is_equal(current, caps);
    if (current) gst_caps_unref(current);
    if (changed) {
        /* Remembered before has_caps is set below, because only a pad that had no caps missed the
           events in between; a pad whose size merely changes already has its segment and tags. */
        const gboolean first = !pad->has_caps;
        /* The order from here on is fixed by GStreamer: stream-start, caps, then segment and the
           other sticky events. The call does nothing if the pad's stream-start was already sent. */
        push_stream_start(self, pad);
        gst_video_info_from_caps(&pad->info, caps);
        /* The pool's buffers were sized for the previous caps, so the next output buffer has to
           negotiate a pool that fits pad->info. */
        gst_tallowmere_scale_pad_drop_pool(pad);
        GST_DEBUG_OBJECT(pad, "caps %" GST_PTR_FORMAT, caps);
        gst_pad_push_event(GST_PAD(pad), gst_event_new_caps(caps));
        pad->has_caps = TRUE;
        if (first) push_late_sticky(self, pad);
    }
    gst_caps_unref(caps);
}

/* A pad whose output the library rejected ends its stream, so that its
 * branch of the pipeline does not wait for buffers that never come. */
static void end_rejected_pad(GstTallowmereScalePad *pad) {
    /* Makes repeated calls harmless: push_outputs comes here for each input buffer while the
       output stays rejected, but EOS goes out once. A flush or a new stream clears the flag, and
       then it is sent again. */
    if (pad->ended) return;
    pad->ended = TRUE;
    /* With the flag cleared, push_output_caps would treat any later caps as the pad's first and
       send the sticky events after them as well. */
    pad->has_caps = FALSE;
    GST_INFO_OBJECT(pad, "output rejected by the library: end of stream on this pad");
    gst_pad_push_event(GST_PAD(pad), gst_event_new_eos());
}

/* ------------------------------------------------------------------ */
/* Setting up the scaler                                               */
/* ------------------------------------------------------------------ */

/* Whether a library message is about `output` (the messages name a step by
 * its constant, an upscale level by its factor, the tail as such). */
static gboolean message_names_output(const char *text, const tm_output *output) {
    /* The 8-bit copy of an upscale output fails alone; the 16-bit one stays. */
    if (strstr(text, "SDR copy of") && !output->sdr) return FALSE;
    /* The search text is built to match the library's own wording, so a change of that wording in
       the library breaks the link between a warning and its pads; the warning itself is still
       posted. */
    gchar *needle = NULL;
    switch (output->kind) {
        case TM_OUTPUT_DOWN:
            needle = g_strdup_printf("%s rejected", fused_scale_steps[output->entry].name);
            break;
        case TM_OUTPUT_UP:
            /* The entry counts levels from 0, so the factor is 2 shifted by it: entry 0 gives
               "2x", entry 1 gives "4x" and entry 4 gives "32x". */
            needle = g_strdup_printf("upscale level %dx rejected", 2 << output->entry);
            break;
        case TM_OUTPUT_TAIL:
            needle = g_strdup("1.5x tail rejected");
            break;
        case TM_OUTPUT_TONEMAP:
            needle = g_strdup("1:1 tonemap output");
            break;
    }
    /* Each case above sets the text. A new output kind needs a case of its own, because strstr
       cannot take NULL. */
    const gboolean found = strstr(text, needle) != NULL;
    g_free(needle);
    return found;
}

/* Posts the library's warnings (rejected outputs, failed scratch
 * allocations) on the bus in its own words, naming the pads they concern. */
static void post_library_warnings(GstTallowmereScale *self, GPtrArray *pads) {
    /* Goes through the captured messages in order. It does not clear them: the callers do that
       afterwards, and configure still needs the errors in the same log after this call. */
    GPtrArray *messages = self->log.messages;
    for (guint m = 0; m < messages->len; ++m) {
        const tm_log_message *message = g_ptr_array_index(messages, m);
        /* Errors are skipped here; post_library_errors reports the last one when the setup fails. */
        if (message->level != FUSED_LOG_WARNING) continue;
        /* The tone map's table note reports the settings; it is no problem. */
        if (g_str_has_prefix(message->text, "tallowmere: tone map LUTs generated")) {
            /* Goes to the debug log instead of the bus, where an application would show it as a
               warning on each setup of a tone-mapped output. */
            GST_INFO_OBJECT(self, "%s", message->text);
            continue;
        }
        /* Collects a phrase for each pad the message is about, joined with "; ". If no pad
           matches, the text stays empty and the warning is posted without pad names. */
        GString *detail = g_string_new(NULL);
        for (guint i = 0; i < pads->len; ++i) {
            GstTallowmereScalePad *pad = PAD_AT(pads, i);
            /* Only kind, entry and the SDR wording are compared, so one message may match more
               than one pad. */
            if (!pad_released(pad) && message_names_output(message->text, pad->output))
                g_string_append_printf(detail, "%spad %s gets no buffers, only end-of-stream",
                                       detail->len ? "; " : "", GST_PAD_NAME(pad));
        }
        GST_ELEMENT_WARNING(self, STREAM, FORMAT, ("%s", message->text), ("%s", detail->str));
        g_string_free(detail, TRUE);
    }
}

/* Has to run before configure clears the log and frees the library record, because the text is
   taken from the captured messages. If the library refused without logging an error, a general
   sentence for the pipeline in use takes its place. */
static void post_library_errors(GstTallowmereScale *self, int32_t result) {
    const char *text = tm_log_capture_last(&self->log, FUSED_LOG_ERROR);
    GST_ELEMENT_ERROR(
        self, STREAM, FORMAT,
        ("%s", text              ? text
               : self->hdr_input ? "tallowmere-hdr: the HDR pipeline refused the configuration"
                                 : "tallowmere: the scaler refused the configuration"),
        ("%s returned %d for %dx%d %s", self->hdr_input ? "fused_hdr_init" : "fused_scaler_init",
         result, GST_VIDEO_INFO_WIDTH(&self->in_info), GST_VIDEO_INFO_HEIGHT(&self->in_info),
         GST_VIDEO_INFO_NAME(&self->in_info)));
}

/* The library's planes of `output` for the current configuration. */
static const fused_output *output_planes(GstTallowmereScale *self, const tm_output *output) {
    /* hdr_input decides which of the two records is live; the other one is zeroed. NULL means that
       the library does not produce this output, and callers then end the pad's stream. */
    return self->hdr_input ? tm_output_planes_hdr(&self->hdr, output)
                           : tm_output_planes(&self->scaler, output);
}

/* Frees both records whichever was in use and zeroes them, so that a second call finds nothing
   left and the next init starts from an empty record. It leaves self->configured alone: a caller
   must clear that before another buffer can run, as configure and reset_streaming do. */
static void free_library(GstTallowmereScale *self) {
    fused_scaler_free(&self->scaler);
    memset(&self->scaler, 0, sizeof self->scaler);
    fused_hdr_free(&self->hdr);
    memset(&self->hdr, 0, sizeof self->hdr);
}

/* Used only for the HDR record. Of the 10-bit formats in the sink template, the default case is
   left with I420_10LE. */
static guint32 format_code(GstVideoFormat format) {
    switch (format) {
        case GST_VIDEO_FORMAT_P010_10LE:
            return FUSED_FMT_SEMIPLANAR_420;
        case GST_VIDEO_FORMAT_I422_10LE:
            return FUSED_FMT_PLANAR_422;
        default:
            return FUSED_FMT_PLANAR_420;
    }
}

/* The transfer: the property, or from the caps when it is auto (HLG for
 * arib-std-b67, PQ for smpte2084 and anything else). */
static guint32 resolve_transfer(gint property, const GstVideoInfo *info) {
    /* The enum type uses the library's own constants next to the auto value, so a value other than
       auto can be passed on by a plain cast. */
    if (property != TM_TRANSFER_AUTO) return (guint32)property;
    return GST_VIDEO_INFO_COLORIMETRY(info).transfer == GST_VIDEO_TRANSFER_ARIB_STD_B67
               ? FUSED_TRANSFER_HLG
               : FUSED_TRANSFER_PQ;
}

static guint32 resolve_src_range(gint property, const GstVideoInfo *info) {
    /* Works like resolve_transfer. Caps without a known range count as limited, because only an
       explicit 0-255 range selects full. */
    if (property != TM_RANGE_AUTO) return (guint32)property;
    return GST_VIDEO_INFO_COLORIMETRY(info).range == GST_VIDEO_COLOR_RANGE_0_255
               ? FUSED_RANGE_FULL
               : FUSED_RANGE_LIMITED;
}

/* A copy of the properties, taken in one go under the object lock. The library setup then works
   from one consistent set and needs no lock while an application thread changes properties. */
typedef struct {
    gboolean crop, strict_chroma;
    gint transfer, curve, peak_nits, target_nits, src_range, dst_range;
} settings;

/* Sets the library record up for `request`; its init result. */
static int32_t init_library(GstTallowmereScale *self, const tm_request *request,
                            const settings *set) {
    /* The crop property is on by default while the library's option switches cropping off, hence
       the inversion. With the defaults (crop TRUE, strict chroma FALSE) the options are 0; with
       both turned the other way, both bits are set. */
    const guint32 options =
        (set->crop ? 0u : FUSED_OPT_NO_CROP) | (set->strict_chroma ? FUSED_OPT_STRICT_CHROMA : 0u);
    /* Errors and warnings go into one capture log, and the level stored with each message tells
       them apart later. */
    const fused_log_sink sink = tm_log_capture_sink(&self->log);
    if (!self->hdr_input) {
        fused_scaler *s = &self->scaler;
        s->src_width = GST_VIDEO_INFO_WIDTH(&self->in_info);
        s->src_height = GST_VIDEO_INFO_HEIGHT(&self->in_info);
        /* The strides come from tm_input_setup, which set_input_caps calls before configure. They
           describe the layout in which tm_input_planes later hands over the rows, not necessarily
           that of the incoming buffer. */
        s->src_y_stride = self->input.y_stride;
        s->src_uv_stride = self->input.uv_stride;
        /* This record takes a single set of downscale steps. configure adds no tone-mapped pad to
           the request for I420 input, so the plain steps in down_hdr_flags are the whole set. */
        s->requested_flags = request->down_hdr_flags;
        s->upscale_flags = request->upscale_flags;
        s->upscale_tail_1_5x = request->tail ? 1 : 0;
        s->options = options;
        s->error_sink = sink;
        s->warning_sink = sink;
        return fused_scaler_init(s);
    }
    fused_hdr *h = &self->hdr;
    h->src_width = GST_VIDEO_INFO_WIDTH(&self->in_info);
    h->src_height = GST_VIDEO_INFO_HEIGHT(&self->in_info);
    h->src_y_stride = self->input.y_stride;
    h->src_uv_stride = self->input.uv_stride;
    h->src_format = format_code(GST_VIDEO_INFO_FORMAT(&self->in_info));
    /* The auto settings are resolved here, at each setup, so new caps with another colorimetry
       take effect without the property being touched. */
    h->src_transfer = resolve_transfer(set->transfer, &self->in_info);
    h->requested_flags = request->down_flags;
    h->hdr_flags = request->down_hdr_flags;
    h->sdr_flags = request->down_sdr_flags;
    h->options = options;
    h->tonemap_1x = request->tonemap_1x ? 1 : 0;
    h->tonemap.curve = (guint32)set->curve;
    h->tonemap.peak_nits = set->peak_nits;
    h->tonemap.target_nits = set->target_nits;
    h->tonemap.src_range = resolve_src_range(set->src_range, &self->in_info);
    /* The output range has no auto value, so it needs no resolving; make_sdr_caps reads it back
       from this record for the pads' colorimetry. */
    h->tonemap.dst_range = (guint32)set->dst_range;
    h->error_sink = sink;
    h->warning_sink = sink;
    h->upscale_flags = request->upscale_flags;
    h->upscale_tail_1_5x = request->tail ? 1 : 0;
    h->upscale_sdr_flags = request->upscale_sdr_flags;
    h->upscale_sdr_tail_1_5x = request->tail_sdr ? 1 : 0;
    /* configure takes a negative result as a refusal of the whole setup. Any other result counts
       as success, even if single outputs were rejected. */
    return fused_hdr_init(h);
}

/* Tone-mapped pads on I420 input have nothing to carry: a warning names
 * them, and they end like a rejected output. */
static void post_sdr_pads_need_hdr(GstTallowmereScale *self, GPtrArray *pads) {
    /* Collects the names first, so that one warning covers all the pads concerned, for example
       "down_2x_sdr, tonemap_1x get only end-of-stream". */
    GString *names = g_string_new(NULL);
    for (guint i = 0; i < pads->len; ++i) {
        GstTallowmereScalePad *pad = PAD_AT(pads, i);
        /* A pad that has already ended is not named again, so a reconfiguration during the same
           stream does not repeat the warning. */
        if (pad_released(pad) || !pad->output->sdr || pad->ended) continue;
        g_string_append_printf(names, "%s%s", names->len ? ", " : "", GST_PAD_NAME(pad));
        end_rejected_pad(pad);
    }
    if (names->len)
        GST_ELEMENT_WARNING(self, STREAM, FORMAT,
                            ("tone-mapped pads need 10-bit input (I420_10LE, I422_10LE or "
                             "P010_10LE), not I420: %s get only end-of-stream",
                             names->str),
                            (NULL));
    g_string_free(names, TRUE);
}

/* Sets the scaler up for the current caps, pads and properties, and pushes
 * each pad's caps (or end-of-stream for an output the library rejected).
 * FALSE when the library refuses the configuration (posted on the bus). */
static gboolean configure(GstTallowmereScale *self, GPtrArray *pads) {
    /* The old planes go first, and configured stays FALSE until the new setup has succeeded, so no
       early return below can leave the chain function running on a freed record. */
    free_library(self);
    self->configured = FALSE;
    self->config_failed = FALSE;

    /* Takes the properties and clears the flag under one lock. A property that changes after this
       point sets the flag again, and the next buffer sets the library up once more; clearing it
       after the init would lose such a change. */
    GST_OBJECT_LOCK(self);
    const settings set = {self->crop,      self->strict_chroma, self->transfer,  self->curve,
                          self->peak_nits, self->target_nits,   self->src_range, self->dst_range};
    self->reconfigure = FALSE;
    GST_OBJECT_UNLOCK(self);

    /* The request starts out empty and gathers the outputs of all pads, so that one library setup
       serves them together. */
    tm_request request;
    memset(&request, 0, sizeof request);
    for (guint i = 0; i < pads->len; ++i) {
        GstTallowmereScalePad *pad = PAD_AT(pads, i);
        /* The 8-bit scaler has no tone-mapped outputs: those pads ask nothing. */
        if (!pad_released(pad) && (self->hdr_input || !pad->output->sdr))
            tm_request_add(&request, pad->output);
    }
    if (!self->hdr_input) post_sdr_pads_need_hdr(self, pads);
    /* This counts as success, but configured stays FALSE. The chain function then drops the buffer
       with GST_FLOW_OK and comes here again for the next one, until a pad asks for an output. */
    if (tm_request_empty(&request)) {
        GST_DEBUG_OBJECT(self, "no source pad with an output: nothing to scale");
        return TRUE;
    }

    /* Empties the log so that only messages of this setup are posted below. */
    tm_log_capture_clear(&self->log);
    const int32_t result = init_library(self, &request, &set);
    /* Posted before the result is looked at, so that warnings about single outputs reach the bus
       on success as well as on failure. */
    post_library_warnings(self, pads);
    if (result < 0) {
        post_library_errors(self, result);
        tm_log_capture_clear(&self->log);
        free_library(self);
        /* Remembers the refusal. Until caps, pads or properties change, buffers return
           GST_FLOW_NOT_NEGOTIATED, the same caps are refused without another message and EOS is
           held back. */
        self->config_failed = TRUE;
        return FALSE;
    }
    tm_log_capture_clear(&self->log);
    if (self->hdr_input)
        GST_INFO_OBJECT(self, "%dx%d %s (effective %dx%d), transfer %u, result %d, %s tier",
                        self->hdr.src_width, self->hdr.src_height,
                        GST_VIDEO_INFO_NAME(&self->in_info), self->hdr.effective_width,
                        self->hdr.effective_height, self->hdr.src_transfer, result,
                        fused_hdr_tier(&self->hdr));
    else
        GST_INFO_OBJECT(self, "%dx%d (effective %dx%d), result %d, %s tier", self->scaler.src_width,
                        self->scaler.src_height, self->scaler.effective_width,
                        self->scaler.effective_height, result, fused_scaler_tier(&self->scaler));

    /* From here on the chain function may run the library. */
    self->configured = TRUE;
    for (guint i = 0; i < pads->len; ++i) {
        GstTallowmereScalePad *pad = PAD_AT(pads, i);
        if (pad_released(pad)) continue;
        /* A successful setup can still lack single outputs. Those pads end, while the others get
           their caps before the first buffer. */
        const fused_output *planes = output_planes(self, pad->output);
        if (planes)
            push_output_caps(self, pad, planes);
        else
            end_rejected_pad(pad);
    }
    return TRUE;
}

static gboolean set_input_caps(GstTallowmereScale *self, GstCaps *caps) {
    /* The same caps again (a reconfiguration upstream) keep the scaler. */
    GST_OBJECT_LOCK(self);
    /* Changed pads or properties need a new setup even if the caps are the same, so the flag
       disables both of the shortcuts below. */
    const gboolean reconfigure = self->reconfigure;
    GST_OBJECT_UNLOCK(self);
    if (self->configured && !reconfigure && self->in_caps && gst_caps_is_equal(caps, self->in_caps))
        return TRUE;
    /* The caps the library refused, offered again: refuse them without a
     * second error message. A burst of identical errors during preroll can
     * leave gst-launch-1.0 waiting forever instead of shutting down. */
    if (self->config_failed && !reconfigure && self->in_caps &&
        gst_caps_is_equal(caps, self->in_caps))
        return FALSE;
    /* Parsed into a local variable, so caps that cannot be parsed leave in_info and in_caps as
       they were. */
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("cannot parse caps %" GST_PTR_FORMAT, caps),
                          (NULL));
        return FALSE;
    }
    /* Takes a reference of its own; the caller drops the caps event, and the caps with it, when
       this function returns. */
    gst_caps_replace(&self->in_caps, caps);
    self->in_info = info;
    free_library(self); /* the record of the other pipeline may hold planes */
    /* The sink template allows I420 and three 10-bit formats, so anything other than I420 belongs
       to the HDR pipeline. */
    self->hdr_input = GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420;
    /* Comes before configure, because init_library reads the strides that this sets. */
    tm_input_setup(&self->input, &info);
    /* The flag is not asked for: configure runs in any case and clears it. */
    GPtrArray *pads = source_pads(self, NULL);
    const gboolean ok = configure(self, pads);
    g_ptr_array_unref(pads);
    return ok;
}

/* ------------------------------------------------------------------ */
/* Data                                                                */
/* ------------------------------------------------------------------ */

static GstFlowReturn push_outputs(GstTallowmereScale *self, GPtrArray *pads, GstBuffer *input) {
    /* Each pad gets its buffer even if an earlier one failed; the results are combined afterwards.
       An OK from any pad keeps the stream going, EOS is returned only when each pad that took part
       reported it, and an error wins over both. */
    GstFlowReturn error = GST_FLOW_OK;
    gboolean pushed = FALSE, all_eos = TRUE;
    for (guint i = 0; i < pads->len; ++i) {
        GstTallowmereScalePad *pad = PAD_AT(pads, i);
        if (pad_released(pad)) continue;
        const fused_output *planes = output_planes(self, pad->output);
        if (!planes) {
            end_rejected_pad(pad); /* again after a flush, which cleared the end */
            continue;
        }
        /* An unlinked pad costs no copy and does not count in the combined result. If no pad is
           linked, the element returns GST_FLOW_OK and upstream goes on. */
        if (!pad->has_caps || !gst_pad_is_linked(GST_PAD(pad))) continue;
        const GstFlowReturn result = gst_tallowmere_scale_pad_push_output(pad, planes, input);
        switch (result) {
            case GST_FLOW_OK:
                pushed = TRUE;
                all_eos = FALSE;
                break;
            case GST_FLOW_NOT_LINKED: /* unlinked meanwhile: not an error */
                break;
            case GST_FLOW_EOS:
                /* Counts as a pad that took part but leaves all_eos alone. With the results OK and
                   EOS the element goes on; with EOS from both it returns EOS. */
                pushed = TRUE;
                break;
            case GST_FLOW_FLUSHING:
                /* A pad that is released while it pushes reports flushing as well, and that must
                   not stop the other outputs. Otherwise flushing is kept unless something else was
                   recorded before it. */
                if (!pad_released(pad) && error == GST_FLOW_OK) error = result;
                break;
            default:
                /* A real error replaces flushing, but not an earlier real error, so upstream sees
                   the first one. */
                if (error == GST_FLOW_OK || error == GST_FLOW_FLUSHING) error = result;
                break;
        }
    }
    if (error != GST_FLOW_OK) return error;
    /* The test of pushed is needed because all_eos starts out TRUE: without it, an element with no
       linked pad would report EOS. */
    return pushed && all_eos ? GST_FLOW_EOS : GST_FLOW_OK;
}

static GstFlowReturn gst_tallowmere_scale_chain(GstPad *sinkpad, GstObject *parent,
                                                GstBuffer *buffer) {
    (void)sinkpad;
    GstTallowmereScale *self = GST_TALLOWMERE_SCALE(parent);
    /* The function owns the buffer. This exit gives it back by itself, because the pad list that
       the common exit releases does not exist yet. */
    if (!self->in_caps) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("no caps before the first buffer"), (NULL));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    gboolean reconfigure = FALSE;
    /* The same list serves the setup and the pushing below, so a pad requested in the meantime
       waits for the next buffer, when the flag leads to a setup that includes it. */
    GPtrArray *pads = source_pads(self, &reconfigure);
    GstFlowReturn result = GST_FLOW_OK;
    /* Pads, properties or a new stream changed what the pads need. */
    if ((reconfigure || (!self->configured && !self->config_failed)) && !configure(self, pads)) {
        /* configure has already posted the error, so only the flow result is needed. */
        result = GST_FLOW_NOT_NEGOTIATED;
        goto done;
    }
    /* An earlier setup was refused and nothing has changed since: the buffer is turned down
       without a new attempt or a second message. */
    if (self->config_failed) {
        result = GST_FLOW_NOT_NEGOTIATED;
        goto done;
    }
    if (!self->configured) goto done; /* no source pad */

    GstVideoFrame frame;
    /* Mapped with the video info from the caps, which also takes strides and offsets from the
       buffer's video meta if it has one. */
    if (!gst_video_frame_map(&frame, &self->in_info, buffer, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(
            self, STREAM, FORMAT,
            ("cannot map the input buffer as %dx%d %s", GST_VIDEO_INFO_WIDTH(&self->in_info),
             GST_VIDEO_INFO_HEIGHT(&self->in_info), GST_VIDEO_INFO_NAME(&self->in_info)),
            (NULL));
        result = GST_FLOW_ERROR;
        goto done;
    }
    /* Filled by tm_input_planes with pointers into the mapped frame or into an aligned copy; the
       comparison further down tells which of the two it was. */
    const guint8 *planes[3];
    if (!tm_input_planes(&self->input, &frame, planes)) {
        gst_video_frame_unmap(&frame);
        GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT,
                          ("out of memory for an aligned copy of the input"), (NULL));
        result = GST_FLOW_ERROR;
        goto done;
    }
    if (planes[0] != GST_VIDEO_FRAME_PLANE_DATA(&frame, 0))
        GST_LOG_OBJECT(self, "input rows not in the scaler's aligned layout: copied");
    /* 10-bit samples take two bytes each, hence the casts for the HDR pipeline. */
    if (self->hdr_input)
        fused_hdr_run(&self->hdr, (const uint16_t *)planes[0], (const uint16_t *)planes[1],
                      (const uint16_t *)planes[2]);
    else
        fused_scaler_run(&self->scaler, planes[0], planes[1], planes[2]);
    /* Not earlier, since the planes may point straight into the mapped frame. The pushes below
       need only the buffer's metadata and the library's own output planes. */
    gst_video_frame_unmap(&frame);
    post_library_warnings(self, pads); /* a run logs nothing with aligned planes */
    /* Emptied after each frame, so that a message is not posted again with the next one. */
    tm_log_capture_clear(&self->log);

    /* The results stay in the library record until the next run, so they are copied out to the
       pads before this function returns. */
    result = push_outputs(self, pads, buffer);
done:
    g_ptr_array_unref(pads);
    gst_buffer_unref(buffer);
    return result;
}

/* ------------------------------------------------------------------ */
/* Events and queries                                                  */
/* ------------------------------------------------------------------ */

/* Pushes `event` on every pad that `wanted` selects; takes the event. */
static void forward_event(GstTallowmereScale *self, GstEvent *event,
                          gboolean (*wanted)(GstTallowmereScalePad *pad)) {
    /* Works on a snapshot, so no lock is held while downstream handles the event. Without a filter
       function, each pad that is not released gets the event. */
    GPtrArray *pads = source_pads(self, NULL);
    for (guint i = 0; i < pads->len; ++i) {
        GstTallowmereScalePad *pad = PAD_AT(pads, i);
        if (!pad_released(pad) && (!wanted || wanted(pad)))
            gst_pad_push_event(GST_PAD(pad), gst_event_ref(event));
    }
    /* Each push gave away a reference of its own; the one passed in by the caller is dropped last,
       even if no pad wanted the event. */
    g_ptr_array_unref(pads);
    gst_event_unref(event);
}

/* Events that follow caps go only to pads that have caps; the others catch
 * up when they get theirs. */
static gboolean pad_has_caps(GstTallowmereScalePad *pad) {
    /* Ended pads are left out because a pad that has sent EOS refuses further serialized events
       until a flush or a new stream. */
    return pad->has_caps && !pad->ended;
}

/* The filter for EOS. Unlike pad_has_caps it also selects pads without caps, whose branches would
   otherwise wait for an end that does not come. */
static gboolean pad_not_ended(GstTallowmereScalePad *pad) {
    return !pad->ended;
}

static void start_stream(GstTallowmereScale *self, GstEvent *event) {
    /* The event is kept because pads requested later derive their own stream-start from it.
       gst_event_replace takes its own reference, so the one passed in is dropped. */
    gst_event_replace(&self->stream_start, event);
    gst_event_unref(event);
    self->configured = FALSE; /* a new stream: every pad gets caps again */
    GPtrArray *pads = source_pads(self, NULL);
    for (guint i = 0; i < pads->len; ++i) {
        GstTallowmereScalePad *pad = PAD_AT(pads, i);
        if (pad_released(pad)) continue;
        /* Has to be cleared before push_stream_start, which returns at once for a pad whose stream
           has started. Clearing ended lets a pad that finished the previous stream take part
           again. */
        pad->stream_started = FALSE;
        pad->has_caps = FALSE;
        pad->ended = FALSE;
        push_stream_start(self, pad);
    }
    g_ptr_array_unref(pads);
}

static void stop_flush(GstTallowmereScale *self, GstEvent *event) {
    GPtrArray *pads = source_pads(self, NULL);
    /* A flush removes the EOS from the pads, so the flag has to follow. A pad whose output is
       rejected gets its EOS again from push_outputs at the next buffer. has_caps stays set,
       because caps survive a flush. */
    for (guint i = 0; i < pads->len; ++i) PAD_AT(pads, i)->ended = FALSE;
    g_ptr_array_unref(pads);
    forward_event(self, event, NULL);
}

static gboolean gst_tallowmere_scale_sink_event(GstPad *sinkpad, GstObject *parent,
                                                GstEvent *event) {
    GstTallowmereScale *self = GST_TALLOWMERE_SCALE(parent);
    /* Each branch takes over the event: it is forwarded, dropped or left to the default handler. */
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_STREAM_START:
            start_stream(self, event);
            return TRUE;
        case GST_EVENT_CAPS: {
            /* The parsed caps belong to the event, so it is dropped only after set_input_caps has
               finished. The event itself is not forwarded: each source pad has a size and format
               of its own and gets its caps from push_output_caps. */
            GstCaps *caps = NULL;
            gst_event_parse_caps(event, &caps);
            const gboolean ok = set_input_caps(self, caps);
            gst_event_unref(event);
            return ok;
        }
        case GST_EVENT_EOS:
            /* After a refused configuration the error ends the stream: an EOS
             * would let the sinks preroll on it while the application is
             * already shutting the pipeline down after the error, and
             * gst-launch-1.0 then waits forever. */
            if (self->config_failed) {
                gst_event_unref(event);
                return TRUE;
            }
            forward_event(self, event, pad_not_ended);
            return TRUE;
        case GST_EVENT_FLUSH_START:
            /* Flush-start may arrive from another thread while a buffer is in work. Without a
               filter, forward_event reads only the atomic released flag of a pad and none of its
               streaming state. */
            forward_event(self, event, NULL);
            return TRUE;
        case GST_EVENT_FLUSH_STOP:
            stop_flush(self, event);
            return TRUE;
        default:
            /* Serialized events arrive in step with the buffers, so the pads' streaming state may
               be read here. Sticky ones that a pad without caps misses are sent by
               push_late_sticky. */
            if (GST_EVENT_IS_SERIALIZED(event)) {
                forward_event(self, event, pad_has_caps);
                return TRUE;
            }
            return gst_pad_event_default(sinkpad, parent, event);
    }
}

/* Takes ownership of caps; NULL stands for the pad template's caps. */
static gboolean answer_caps_query(GstPad *pad, GstQuery *query, GstCaps *caps) {
    GstCaps *filter = NULL;
    gst_query_parse_caps(query, &filter);
    if (!caps) caps = gst_pad_get_pad_template_caps(pad);
    if (filter) {
        /* Intersecting with the filter first keeps the order of preference of whoever asks.
           Without a filter, the order of our own caps stands, including the one sink_caps chooses. */
        GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    gst_query_set_caps_result(query, caps);
    gst_caps_unref(caps);
    return TRUE;
}

/* The sink's caps: the 10-bit formats first while a tone-mapped pad
 * exists, so that upstream that may choose picks one that pad can carry
 * (I420 is still accepted, and those pads then end with a warning); NULL
 * for the template's. */
static GstCaps *sink_caps(GstTallowmereScale *self) {
    gboolean tone_mapped = FALSE;
    /* Every pad in the list has its output set, because request_new_pad assigns it before adding
       the pad. */
    GST_OBJECT_LOCK(self);
    for (GList *l = GST_ELEMENT(self)->srcpads; l; l = l->next)
        if (GST_TALLOWMERE_SCALE_PAD(l->data)->output->sdr) tone_mapped = TRUE;
    GST_OBJECT_UNLOCK(self);
    if (!tone_mapped) return NULL;
    return gst_caps_from_string(GST_VIDEO_CAPS_MAKE(HDR_FORMATS) "; " GST_VIDEO_CAPS_MAKE("I420"));
}

static gboolean gst_tallowmere_scale_sink_query(GstPad *sinkpad, GstObject *parent,
                                                GstQuery *query) {
    /* The two queries answered here depend on this element alone; the default handler takes the
       others. */
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_CAPS:
            return answer_caps_query(sinkpad, query, sink_caps(GST_TALLOWMERE_SCALE(parent)));
        case GST_QUERY_ALLOCATION:
            return tm_input_propose_allocation(query);
        default:
            return gst_pad_query_default(sinkpad, parent, query);
    }
}

/* Once caps were pushed, the pad reports exactly those: downstream cannot ask for another size or
   format. Before that, the current caps are NULL and the template's are used. */
static gboolean gst_tallowmere_scale_src_query(GstPad *pad, GstObject *parent, GstQuery *query) {
    if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS)
        return answer_caps_query(pad, query, gst_pad_get_current_caps(pad));
    return gst_pad_query_default(pad, parent, query);
}

static gboolean gst_tallowmere_scale_src_event(GstPad *pad, GstObject *parent, GstEvent *event) {
    (void)pad;
    GstTallowmereScale *self = GST_TALLOWMERE_SCALE(parent);
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_SEEK: {
            /* A seek of the pipeline reaches every sink, so it comes back
             * once per linked pad: only its first copy goes upstream. */
            const guint32 seqnum = gst_event_get_seqnum(event);
            /* Seeks may arrive from different branches in different threads, so the test and the
               update have to be one step under the lock. */
            GST_OBJECT_LOCK(self);
            /* If a seek with sequence number 57 comes back from three linked pads, the first copy
               goes upstream and the other two are dropped with TRUE. seek_seen is needed for the
               first seek, when seek_seqnum holds no real number yet. */
            const gboolean duplicate = self->seek_seen && self->seek_seqnum == seqnum;
            self->seek_seen = TRUE;
            self->seek_seqnum = seqnum;
            GST_OBJECT_UNLOCK(self);
            if (duplicate) {
                gst_event_unref(event);
                return TRUE;
            }
            return gst_pad_push_event(self->sinkpad, event);
        }
        case GST_EVENT_RECONFIGURE:
            /* The pad is marked for a new allocation query; the input's caps
             * do not depend on downstream. */
            gst_event_unref(event);
            return TRUE;
        default:
            return gst_pad_push_event(self->sinkpad, event);
    }
}

/* ------------------------------------------------------------------ */
/* Request pads                                                        */
/* ------------------------------------------------------------------ */

static const char family_rule[] =
    "one element scales in one family: pow2 (down_2x, down_4x, down_8x, down_16x) or thirds "
    "(down_1_5x, down_3x, down_6x, down_12x)";

static GstPad *gst_tallowmere_scale_request_new_pad(GstElement *element, GstPadTemplate *templ,
                                                    const gchar *name, const GstCaps *caps) {
    (void)caps;
    GstTallowmereScale *self = GST_TALLOWMERE_SCALE(element);
    /* class_init names each template after its table entry, so the template's name leads straight
       back to the output. The names are fixed, not patterns, and one output has at most one pad. */
    const tm_output *output = tm_output_find(GST_PAD_TEMPLATE_NAME_TEMPLATE(templ));
    if (!output) return NULL;
    if (name && strcmp(name, output->pad_name) != 0) {
        GST_WARNING_OBJECT(self, "pad %s can only be called %s", name, output->pad_name);
        return NULL;
    }
    /* May be NULL for an output outside both families; such a pad goes with either. */
    const char *family = tm_output_family(output);
    gchar *conflict = NULL;
    gboolean duplicate = FALSE;
    /* Only findings are collected under the lock. The messages come after it is released, because
       posting on the bus takes the same lock, which is not recursive. */
    GST_OBJECT_LOCK(self);
    for (GList *l = element->srcpads; l; l = l->next) {
        GstTallowmereScalePad *pad = GST_TALLOWMERE_SCALE_PAD(l->data);
        const char *other = tm_output_family(pad->output);
        if (pad->output == output) duplicate = TRUE;
        /* Keeps the first conflict only, so a second match does not leak the first string. With
           down_2x present, a request for down_3x ends up here. */
        if (family && other && strcmp(family, other) != 0 && !conflict)
            conflict = g_strdup_printf("%s pad %s", other, GST_PAD_NAME(pad));
    }
    GST_OBJECT_UNLOCK(self);
    if (duplicate) {
        /* A repeated request only logs a warning, because the existing pad still works; a mix of
           families is posted as an error on the bus. */
        GST_WARNING_OBJECT(self, "pad %s is already requested", output->pad_name);
        return NULL;
    }
    if (conflict) {
        GST_ELEMENT_ERROR(self, CORE, PAD,
                          ("cannot request %s pad %s: the element already has %s; %s", family,
                           output->pad_name, conflict, family_rule),
                          (NULL));
        g_free(conflict);
        return NULL;
    }

    GstTallowmereScalePad *pad =
        g_object_new(GST_TYPE_TALLOWMERE_SCALE_PAD, "name", output->pad_name, "direction",
                     GST_PAD_SRC, "template", templ, NULL);
    /* Set before the pad joins the element: from then on, other threads read pad->output through
       the element's pad list without testing it for NULL. */
    pad->output = output;
    gst_pad_set_event_function(GST_PAD(pad), gst_tallowmere_scale_src_event);
    gst_pad_set_query_function(GST_PAD(pad), gst_tallowmere_scale_src_query);
    if (!gst_element_add_pad(element, GST_PAD(pad))) {
        gst_object_unref(pad);
        return NULL;
    }
    /* After the pad is in the list, so that the next setup sees it. */
    GST_OBJECT_LOCK(self);
    self->reconfigure = TRUE;
    GST_OBJECT_UNLOCK(self);
    return GST_PAD(pad);
}

static void gst_tallowmere_scale_release_pad(GstElement *element, GstPad *pad) {
    GstTallowmereScale *self = GST_TALLOWMERE_SCALE(element);
    /* Comes first, so that a streaming thread that holds the pad in its list skips it, and so that
       the flushing result caused by the removal is not taken for an error of the whole element. */
    g_atomic_int_set(&GST_TALLOWMERE_SCALE_PAD(pad)->released, 1);
    GST_OBJECT_LOCK(self);
    /* Makes the next setup leave this pad's output out of the request. */
    self->reconfigure = TRUE;
    GST_OBJECT_UNLOCK(self);
    /* Drops the element's reference; a list from source_pads may keep the pad alive a little
       longer. */
    gst_element_remove_pad(element, pad);
}

/* ------------------------------------------------------------------ */
/* States, properties, class                                           */
/* ------------------------------------------------------------------ */

static void reset_streaming(GstTallowmereScale *self) {
    /* Returns the element to the state before the first stream-start. It touches streaming state
       without a lock, so it may run only while no data flows; change_state sees to that.
       Properties and request pads are kept. */
    free_library(self);
    tm_input_free(&self->input);
    tm_log_capture_clear(&self->log);
    gst_caps_replace(&self->in_caps, NULL);
    gst_event_replace(&self->stream_start, NULL);
    self->configured = FALSE;
    self->config_failed = FALSE;
    GPtrArray *pads = source_pads(self, NULL);
    for (guint i = 0; i < pads->len; ++i) gst_tallowmere_scale_pad_reset(PAD_AT(pads, i));
    g_ptr_array_unref(pads);
    GST_OBJECT_LOCK(self);
    /* Forgets the last seek, so that the next one goes upstream whatever its number. */
    self->seek_seen = FALSE;
    /* No setup is lost by this: configured is FALSE, so the first caps lead to one in any case,
       with the properties and pads of that moment. */
    self->reconfigure = FALSE;
    GST_OBJECT_UNLOCK(self);
}

static GstStateChangeReturn gst_tallowmere_scale_change_state(GstElement *element,
                                                              GstStateChange transition) {
    GstTallowmereScale *self = GST_TALLOWMERE_SCALE(element);
    /* Before the parent class activates the pads, while no buffer can arrive yet. */
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) reset_streaming(self);
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(gst_tallowmere_scale_parent_class)->change_state(element, transition);
    /* After the parent class has deactivated the pads, which waits for the streaming thread to
       leave the chain function. Done earlier, this would free the library record under a running
       frame. */
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) reset_streaming(self);
    return result;
}

static void gst_tallowmere_scale_set_property(GObject *object, guint id, const GValue *value,
                                              GParamSpec *pspec) {
    GstTallowmereScale *self = GST_TALLOWMERE_SCALE(object);
    /* Setting a property only stores the value and raises the flag; the streaming thread applies
       it in configure before the next buffer. Both happen under the lock under which configure
       copies the values, so a change is either in that copy or leads to another setup. */
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_CROP:
            self->crop = g_value_get_boolean(value);
            self->reconfigure = TRUE;
            break;
        case PROP_STRICT_CHROMA:
            self->strict_chroma = g_value_get_boolean(value);
            self->reconfigure = TRUE;
            break;
        case PROP_TRANSFER:
            self->transfer = g_value_get_enum(value);
            self->reconfigure = TRUE;
            break;
        case PROP_CURVE:
            self->curve = g_value_get_enum(value);
            self->reconfigure = TRUE;
            break;
        case PROP_PEAK_NITS:
            self->peak_nits = g_value_get_int(value);
            self->reconfigure = TRUE;
            break;
        case PROP_TARGET_NITS:
            self->target_nits = g_value_get_int(value);
            self->reconfigure = TRUE;
            break;
        case PROP_SRC_RANGE:
            self->src_range = g_value_get_enum(value);
            self->reconfigure = TRUE;
            break;
        case PROP_DST_RANGE:
            self->dst_range = g_value_get_enum(value);
            self->reconfigure = TRUE;
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_tallowmere_scale_get_property(GObject *object, guint id, GValue *value,
                                              GParamSpec *pspec) {
    GstTallowmereScale *self = GST_TALLOWMERE_SCALE(object);
    /* Returns the values as they were set: an auto transfer or range is reported as auto, not as
       what it was resolved to. */
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_CROP:
            g_value_set_boolean(value, self->crop);
            break;
        case PROP_STRICT_CHROMA:
            g_value_set_boolean(value, self->strict_chroma);
            break;
        case PROP_TRANSFER:
            g_value_set_enum(value, self->transfer);
            break;
        case PROP_CURVE:
            g_value_set_enum(value, self->curve);
            break;
        case PROP_PEAK_NITS:
            g_value_set_int(value, self->peak_nits);
            break;
        case PROP_TARGET_NITS:
            g_value_set_int(value, self->target_nits);
            break;
        case PROP_SRC_RANGE:
            g_value_set_enum(value, self->src_range);
            break;
        case PROP_DST_RANGE:
            g_value_set_enum(value, self->dst_range);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_tallowmere_scale_finalize(GObject *object) {
    GstTallowmereScale *self = GST_TALLOWMERE_SCALE(object);
    /* The members go first and the parent class last, because its finalize ends the life of the
       object they are part of. */
    free_library(self);
    tm_input_free(&self->input);
    tm_log_capture_free(&self->log);
    gst_caps_replace(&self->in_caps, NULL);
    gst_event_replace(&self->stream_start, NULL);
    G_OBJECT_CLASS(gst_tallowmere_scale_parent_class)->finalize(object);
}

static void gst_tallowmere_scale_init(GstTallowmereScale *self) {
    self->crop = DEFAULT_CROP;
    self->strict_chroma = DEFAULT_STRICT_CHROMA;
    self->transfer = DEFAULT_TRANSFER;
    self->curve = DEFAULT_CURVE;
    self->peak_nits = DEFAULT_PEAK_NITS;
    self->target_nits = DEFAULT_TARGET_NITS;
    self->src_range = DEFAULT_SRC_RANGE;
    self->dst_range = DEFAULT_DST_RANGE;
    /* Empty records are what free_library expects, since set_input_caps calls it before any setup
       has been made. */
    memset(&self->scaler, 0, sizeof self->scaler);
    memset(&self->hdr, 0, sizeof self->hdr);
    memset(&self->input, 0, sizeof self->input);
    gst_video_info_init(&self->in_info);
    tm_log_capture_init(&self->log);
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_chain_function(self->sinkpad, gst_tallowmere_scale_chain);
    gst_pad_set_event_function(self->sinkpad, gst_tallowmere_scale_sink_event);
    gst_pad_set_query_function(self->sinkpad, gst_tallowmere_scale_sink_query);
    /* The element takes over the new pad's reference. self->sinkpad is a plain pointer, valid as
       long as the element, and finalize does not release it. */
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
}

static const char element_description[] =
    "Scales video into a whole set of resized copies with libtallowmere: one library call and "
    "one top-to-bottom pass per frame, whatever the number of outputs. The sink takes I420 "
    "(8-bit) or I420_10LE, I422_10LE and P010_10LE (10-bit, PQ or HLG). Request one source pad "
    "per output: down_2x, down_4x, down_8x, down_16x (pow2 downscale) or down_1_5x, down_3x, "
    "down_6x, down_12x (thirds downscale; one element uses one family), up_2x to up_32x (2x "
    "upscale levels; asking for a level also computes the ones below it) and tail (a 1.5x "
    "upscale of the deepest up_ level requested, or of the source). These carry I420 for I420 "
    "input and 16-bit I420_10LE (colorimetry carried over) for 10-bit input. For 10-bit input "
    "each also has a tone-mapped 8-bit form, the same name with _sdr (down_2x_sdr, up_2x_sdr, "
    "tail_sdr: I420, BT.709), and tonemap_1x is the tone-mapped source at full size. Every "
    "input buffer gives one buffer on every linked source pad with its timestamps, duration "
    "and flags. An output the library rejects posts the library's warning and ends that pad's "
    "stream; a size it refuses posts its error.";

static void gst_tallowmere_scale_class_init(GstTallowmereScaleClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    object_class->set_property = gst_tallowmere_scale_set_property;
    object_class->get_property = gst_tallowmere_scale_get_property;
    object_class->finalize = gst_tallowmere_scale_finalize;

    /* The mutable-in-playing flag, set here and on the other properties, holds because a change
       waits for the setup between two buffers. */
    g_object_class_install_property(
        object_class, PROP_CROP,
        g_param_spec_boolean(
            "crop", "Crop to fit",
            "Scale the top-left region of the source that every requested downscale step "
            "divides exactly; when false the size is taken as given and a step that does not "
            "divide it is rejected",
            DEFAULT_CROP, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));
    g_object_class_install_property(
        object_class, PROP_STRICT_CHROMA,
        g_param_spec_boolean(
            "strict-chroma", "Strict chroma",
            "Reject, when a SIMD tier runs, a downscale step whose chroma width is not a "
            "multiple of 32, instead of producing it on the slower path",
            DEFAULT_STRICT_CHROMA,
            G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));
    const GParamFlags flags =
        G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING;
    g_object_class_install_property(
        object_class, PROP_TRANSFER,
        g_param_spec_enum("transfer", "Transfer",
                          "Transfer function of 10-bit input; auto takes it from the caps' "
                          "colorimetry: HLG for arib-std-b67, PQ for smpte2084 and anything else",
                          transfer_type(), DEFAULT_TRANSFER, flags));
    g_object_class_install_property(
        object_class, PROP_CURVE,
        g_param_spec_enum("curve", "Tone curve",
                          "Tone curve of the tone-mapped (_sdr, tonemap_1x) outputs", curve_type(),
                          DEFAULT_CURVE, flags));
    /* The param spec limits the value to 1 to 10000 before the setter sees it, so 0 or a negative
       luminance does not reach the library from here. */
    g_object_class_install_property(
        object_class, PROP_PEAK_NITS,
        g_param_spec_int("peak-nits", "Peak nits",
                         "Source peak luminance in cd/m2 that the tone curve maps", 1, 10000,
                         DEFAULT_PEAK_NITS, flags));
    g_object_class_install_property(
        object_class, PROP_TARGET_NITS,
        g_param_spec_int("target-nits", "Target nits",
                         "SDR reference white in cd/m2 of the tone-mapped outputs", 1, 10000,
                         DEFAULT_TARGET_NITS, flags));
    g_object_class_install_property(
        object_class, PROP_SRC_RANGE,
        g_param_spec_enum("src-range", "Source range",
                          "Range of the 10-bit input's code values; auto takes it from the caps' "
                          "colorimetry (full for 0-255, else limited)",
                          src_range_type(), DEFAULT_SRC_RANGE, flags));
    g_object_class_install_property(
        object_class, PROP_DST_RANGE,
        g_param_spec_enum("dst-range", "Output range",
                          "Range of the tone-mapped outputs (also in their colorimetry)",
                          dst_range_type(), DEFAULT_DST_RANGE, flags));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    GstCaps *src_caps = gst_caps_from_string(SRC_CAPS);
    GstCaps *sdr_src_caps = gst_caps_from_string(SDR_SRC_CAPS);
    /* One request template per table entry, named like its pad, which is what request_new_pad
       relies on to find the output. A new table entry becomes available without a change here. */
    for (int i = 0; i < TM_OUTPUT_COUNT; ++i)
        gst_element_class_add_pad_template(
            element_class,
            gst_pad_template_new_with_gtype(tm_outputs[i].pad_name, GST_PAD_SRC, GST_PAD_REQUEST,
                                            tm_outputs[i].sdr ? sdr_src_caps : src_caps,
                                            GST_TYPE_TALLOWMERE_SCALE_PAD));
    /* The templates hold references of their own to the caps. */
    gst_caps_unref(sdr_src_caps);
    gst_caps_unref(src_caps);

    gst_element_class_set_static_metadata(element_class, "Fused video scaling ladder",
                                          "Filter/Converter/Video/Scaler", element_description,
                                          "libtallowmere");
    element_class->request_new_pad = gst_tallowmere_scale_request_new_pad;
    element_class->release_pad = gst_tallowmere_scale_release_pad;
    element_class->change_state = gst_tallowmere_scale_change_state;
}

gboolean gst_tallowmere_scale_register(GstPlugin *plugin) {
    /* Comes before the type is registered, so that the category exists before any element can log
       to it. */
    GST_DEBUG_CATEGORY_INIT(gst_tallowmere_scale_debug, "tallowmerescale", 0,
                            "fused video scaling ladder");
    /* With rank NONE autoplugging elements such as decodebin do not pick the element; a pipeline
       has to name it. */
    return gst_element_register(plugin, "tallowmerescale", GST_RANK_NONE,
                                GST_TYPE_TALLOWMERE_SCALE);
}
