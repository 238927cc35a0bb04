// The HDR job: configure fused_hdr from the request and the stream, then
// read, scale, tone-map and write one frame at a time.
#include "hdr_job.h"

#include "exit_codes.h"
#include "frame_buffer.h"
#include "job_io.h"

namespace tmcli {
namespace {

// Frees the record however the job ends.
struct hdr_guard {
    fused_hdr *hdr;
    // In run_hdr_job the guard is declared after the record, so it is destroyed first and the
    // record is still alive when it is freed. The record starts zeroed, which lets a return before
    // planning pass through here too.
    ~hdr_guard() { fused_hdr_free(hdr); }
};

uint32_t source_format(const frame_layout &layout) {
    if (layout.interleaved)
        return layout.full_chroma_rows ? FUSED_FMT_SEMIPLANAR_422 : FUSED_FMT_SEMIPLANAR_420;
    return layout.full_chroma_rows ? FUSED_FMT_PLANAR_422 : FUSED_FMT_PLANAR_420;
}

// Configures `h` for `steps` downscale steps (the rest from the request).
int32_t init_hdr(fused_hdr *h, const hdr_options &options, uint32_t steps, int32_t width,
                 int32_t height, const aligned_frame &frame, const uint8_t *custom_lut,
                 console *con) {
    const scale_request &common = options.common.request;
    const hdr_request &r = options.hdr;
    // The record may hold buffers from an earlier attempt with other steps. They are freed before
    // the reset below, which would otherwise lose their pointers.
    fused_hdr_free(h);
    *h = fused_hdr{};
    h->src_width = width;
    h->src_height = height;
    // The strides come from the allocated frame, so the record matches the planes that are later
    // passed to fused_hdr_run.
    h->src_y_stride = frame.y_stride;
    h->src_uv_stride = frame.uv_stride;
    h->src_format = source_format(frame.layout);
    h->src_transfer = r.transfer;
    h->requested_flags = steps;
    // Both depth masks are cut down to the steps of this attempt, so a step left out of steps is
    // not requested in either depth.
    h->hdr_flags = r.hdr_steps & steps;
    h->sdr_flags = r.sdr_steps & steps;
    h->options = (common.no_crop ? FUSED_OPT_NO_CROP : 0u) |
                 (common.strict_chroma ? FUSED_OPT_STRICT_CHROMA : 0u);
    h->tonemap_1x = r.tonemap_1x ? 1 : 0;
    h->tonemap.curve = r.curve;
    h->tonemap.peak_nits = r.peak_nits;
    h->tonemap.target_nits = r.target_nits;
    // Only the pointer is stored, so the caller's table has to outlive the record's use.
    h->tonemap.custom_lut = custom_lut;
    h->tonemap.src_range = r.src_range;
    h->tonemap.dst_range = r.dst_range;
    h->error_sink = con->error_sink();
    h->warning_sink = con->warning_sink();
    // Turns a level count into a mask of that many low bits: 0 gives 0, 1 gives 1 and 2 gives
    // binary 11.
    h->upscale_flags = (1u << common.up_levels) - 1u;
    h->upscale_tail_1_5x = common.tail ? 1 : 0;
    h->upscale_sdr_flags = r.up_sdr_levels;
    h->upscale_sdr_tail_1_5x = r.tail_sdr ? 1 : 0;
    return fused_hdr_init(h);
}

// The output headers: 16-bit outputs are 4:2:0 C420p10 with the input's
// extensions; 8-bit ones are C420 and say their own range.
y4m_header output_kind(const y4m_header &base, bool ten_bit, uint32_t dst_range) {
    y4m_header header = base;
    header.chroma = ten_bit ? "420p10" : "420";
    // The extension list is emptied and rebuilt from base, so unrelated extensions pass through in
    // their original order.
    header.extensions.clear();
    for (const std::string &extension : base.extensions) {
        // The sample format the input declared (ffmpeg writes XYSCSS=420P10)
        // is the output's own; an 8-bit output's range is --dst-range.
        if (extension.compare(0, 6, "YSCSS=") == 0) continue;
        // The length has to equal that of the prefix for the comparison to work as a prefix test.
        // With a full-range target, an input marked COLORRANGE=LIMITED keeps that mark on 16-bit
        // outputs, while 8-bit ones get COLORRANGE=FULL.
        if (!ten_bit && extension.compare(0, 11, "COLORRANGE=") == 0) continue;
        header.extensions.push_back(extension);
    }
    if (!ten_bit && dst_range == FUSED_RANGE_FULL) header.extensions.push_back("COLORRANGE=FULL");
    return header;
}

// Raw P010/P210 words hold the 10-bit value in their high bits; the library
// reads it from the low bits.
void shift_down(const aligned_frame &frame) {
    auto shift_plane = [](uint8_t *plane, int32_t stride, int32_t row_bytes, int32_t rows) {
        for (int32_t row = 0; row < rows; ++row) {
            uint16_t *samples = reinterpret_cast<uint16_t *>(
                plane + static_cast<size_t>(row) * static_cast<size_t>(stride));
            // Halving the byte count gives the number of 16-bit samples, which in a plane of pairs
            // counts U and V separately. The word 0xFFC0 becomes 1023, and row padding is left
            // alone.
            for (int32_t i = 0; i < row_bytes / 2; ++i)
                samples[i] = static_cast<uint16_t>(samples[i] >> 6);
        }
    };
    // Raw input is interleaved, so u holds both chroma components and v is null; two calls cover
    // the frame. The shift works in place and may be applied only once to each frame read.
    shift_plane(frame.y, frame.y_stride, frame.y_row_bytes, frame.height);
    shift_plane(frame.u, frame.uv_stride, frame.uv_row_bytes, frame.chroma_height);
}

}  // namespace

int run_hdr_job(const hdr_options &options, y4m_reader *reader, const y4m_header &header,
                const uint8_t *custom_lut, console *con, job_summary *summary) {
    const scale_request &common = options.common.request;
    // The clock starts before allocation and planning, so the start time handed to stream_frames
    // covers setup as well.
    const double start = now_seconds();
    summary->source_width = header.width;
    summary->source_height = header.height;
    int32_t width = 0, height = 0;
    even_size(header.width, header.height, &width, &height, con);

    frame_layout layout = header.layout;
    const bool raw = options.format != input_format::y4m;
    aligned_frame frame;
    // The frame takes the full size from the header, while the record is configured with the size
    // that even_size returns.
    if (!frame.allocate(header.width, header.height, layout)) {
        con->error("out of memory allocating a " + size_text(header.width, header.height) +
                   " frame");
        return exit_bad_input;
    }

    fused_hdr h = {};
    hdr_guard guard{&h};
    // Set before planning, because init_hdr hands the console's message sinks to the library.
    con->set_tail_name(upscale_name(tail_entry, common.up_levels));
    // Only the step set varies between calls; the rest is captured. This lets plan_record
    // configure the record without knowing about HDR options.
    const auto init = [&](uint32_t steps) {
        return init_hdr(&h, options, steps, width, height, frame, custom_lut, con);
    };
    // The produced flags and output descriptions read below belong to the configured record, so
    // planning has to succeed before the output list is built.
    if (plan_record(&h, init, common, width, height, con, summary) < 0) return exit_refused;
    bool interlaced = false;
    const y4m_header base = output_header(header, con, &interlaced);
    const y4m_header ten_bit = output_kind(base, true, options.hdr.dst_range);
    const y4m_header eight_bit = output_kind(base, false, options.hdr.dst_range);

    // Every produced output: each step's 16-bit then 8-bit output, each
    // upscale output's, then the 1:1 copy.
    std::vector<open_output> outputs;
    for (const fused_scale_step &step : fused_scale_steps) {
        const std::string name = "down-" + step_label(step);
        // The test is on what the record produces, not on what was requested, so a step that was
        // dropped gets no file.
        if (h.hdr_produced_flags & step.flag)
            add_output(&outputs, h.hdr_outputs[step.index], name + ".hdr", ten_bit, 2);
        if (h.sdr_produced_flags & step.flag)
            add_output(&outputs, h.sdr_outputs[step.index], name + ".sdr", eight_bit);
    }
    for (int entry = 0; entry < upscale_entries; ++entry) {
        const bool tail = entry == tail_entry;
        const std::string name = upscale_name(entry, common.up_levels);
        // The tail has a field of its own, while the levels share a mask in which bit entry stands
        // for that level. A mask of 1 therefore adds level 0 and skips level 1.
        if (tail ? h.upscale_tail_produced != 0 : (h.upscale_produced_flags >> entry) & 1u)
            add_output(&outputs, h.upscale_outputs[entry], name + ".hdr", ten_bit, 2);
        if (tail ? h.upscale_sdr_tail_produced != 0 : (h.upscale_sdr_produced_flags >> entry) & 1u)
            add_output(&outputs, h.upscale_sdr_outputs[entry], name + ".sdr", eight_bit);
    }
    if (h.tonemap_1x) add_output(&outputs, h.tonemap_1x_output, "tonemap-1x", eight_bit);
    // Files are opened only once the list is complete, and a failure returns before any frame is
    // read.
    const int opened = open_outputs(options.common, *reader, &outputs, con);
    if (opened != exit_success) return opened;
    // Handed to stream_frames as the per-frame work. The shift has to come first because the
    // library expects the value in the low bits. The pointers match the strides given to init_hdr,
    // and v is passed as null for interleaved input.
    const auto run = [&] {
        if (raw) shift_down(frame);
        fused_hdr_run(&h, reinterpret_cast<const uint16_t *>(frame.y),
                      reinterpret_cast<const uint16_t *>(frame.u),
                      reinterpret_cast<const uint16_t *>(frame.v));
    };
    return stream_frames(options.common, reader, frame, interlaced, run, &outputs, con, summary,
                         start);
}

}  // namespace tmcli
