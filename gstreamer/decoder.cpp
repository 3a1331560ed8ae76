// lorvandec: frames to 16-bit PCM at 8 kHz, one decoder state an element.
#include <gst/audio/audio.h>

#include "gstreamer/elements.h"
#include "gstreamer/warnings.h"
#include "lorvan/decoder.h"

namespace {

GST_DEBUG_CATEGORY_STATIC(lorvan_dec_debug);
#define GST_CAT_DEFAULT lorvan_dec_debug

constexpr int kFrameSamples = LORVAN_DECODER_FRAME_SAMPLES;
constexpr GstClockTime kFrameTime = 30 * GST_MSECOND;
// The most frames one gap is concealed with: a minute, as the capture playout bounds a gap.
constexpr guint64 kMaxGapFrames = 2000;

struct DecState {
  guint64 frames = 0;
  guint64 lost = 0;     // frames concealed for gaps
  guint64 bad = 0;      // buffers of a size no frame has: concealed as lost
  guint64 resets = 0;   // new streams
  lorvan_gst::WarningThrottle warnings;
};

}  // namespace

struct LorvanDec {
  GstAudioDecoder parent;
  DecState* state;
  lorvan_decoder* decoder;  // created in start(), reset for each new stream
};
struct LorvanDecClass {
  GstAudioDecoderClass parent_class;
};

G_DEFINE_TYPE(LorvanDec, lorvan_dec, GST_TYPE_AUDIO_DECODER)

namespace {

enum { PROP_0, PROP_STATS };

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(LORVAN_FRAME_CAPS));
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) 8000, channels = (int) 1"));

LorvanDec* Self(gpointer p) { return reinterpret_cast<LorvanDec*>(p); }

// The frames' own type fields set the rate; the mode only announces one.
constexpr int kMode = 1;

void Reset(LorvanDec* self) {
  lorvan_decoder_reset(self->decoder, kMode);
  GST_OBJECT_LOCK(self);  // the counters are read by the stats property from any thread
  ++self->state->resets;
  GST_OBJECT_UNLOCK(self);
}

gboolean Start(GstAudioDecoder* dec) {
  LorvanDec* self = Self(dec);
  *self->state = DecState{};
  if (self->decoder == nullptr) self->decoder = lorvan_decoder_create(kMode);
  if (self->decoder == nullptr) {
    GST_ELEMENT_ERROR(dec, RESOURCE, FAILED, ("out of memory for a decoder"), (nullptr));
    return FALSE;
  }
  lorvan_decoder_reset(self->decoder, kMode);
  // The base class clears this before start(): lost frames reach
  // handle_frame as empty buffers only when it is set.
  gst_audio_decoder_set_plc_aware(dec, TRUE);
  gst_audio_decoder_set_estimate_rate(dec, FALSE);
  return TRUE;
}

gboolean Stop(GstAudioDecoder* dec) {
  LorvanDec* self = Self(dec);
  self->state->warnings.Flush(GST_ELEMENT(dec));
  lorvan_decoder_destroy(self->decoder);
  self->decoder = nullptr;
  return TRUE;
}

gboolean SetFormat(GstAudioDecoder* dec, GstCaps*) {
  lorvan_decoder_reset(Self(dec)->decoder, kMode);  // new caps: a new stream
  GstAudioInfo info;
  gst_audio_info_init(&info);
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, 8000, 1, nullptr);
  return gst_audio_decoder_set_output_format(dec, &info);
}

void Flush(GstAudioDecoder* dec, gboolean hard) {
  // A hard flush (seek, flushing restart) starts a new stream; a soft one is a drain.
  if (hard) Reset(Self(dec));
}

// A frame of its kind's own length; an untransmitted frame may also come in
// a whole 16-bit word, as hosts pass it.
bool RightSize(const guint8* data, gsize size) {
  const gsize bytes = static_cast<gsize>(lorvan_frame_bytes(data[0]));
  return size == bytes || ((data[0] & 3) == LORVAN_FRAME_UNTRANSMITTED && size == 2);
}

GstFlowReturn HandleFrame(GstAudioDecoder* dec, GstBuffer* in) {
  LorvanDec* self = Self(dec);
  DecState& s = *self->state;
  if (in == nullptr) return GST_FLOW_OK;  // drain: nothing is held back
  if (GST_BUFFER_FLAG_IS_SET(in, GST_BUFFER_FLAG_RESYNC)) Reset(self);

  GstMapInfo map;
  if (!gst_buffer_map(in, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  const guint8* frame = nullptr;  // null: a lost frame, concealed
  guint64 frames = 1;
  bool bad = false;
  if (map.size == 0) {
    // A gap (the base class hands it over as an empty buffer): a frame for
    // each 30 ms of it.
    const GstClockTime d = GST_BUFFER_DURATION(in);
    if (GST_CLOCK_TIME_IS_VALID(d)) frames = CLAMP((d + kFrameTime / 2) / kFrameTime, 1, kMaxGapFrames);
  } else if (RightSize(map.data, map.size)) {
    frame = map.data;
  } else {
    bad = true;
  }

  GstBuffer* out = gst_audio_decoder_allocate_output_buffer(dec, frames * kFrameSamples * 2);
  GstMapInfo pcm;
  if (out == nullptr || !gst_buffer_map(out, &pcm, GST_MAP_WRITE)) {
    if (out != nullptr) gst_buffer_unref(out);
    gst_buffer_unmap(in, &map);
    return GST_FLOW_ERROR;
  }
  for (guint64 n = 0; n < frames; ++n) {
    int16_t samples[LORVAN_DECODER_FRAME_SAMPLES];
    if (frame != nullptr) {
      lorvan_decoder_decode(self->decoder, frame, map.size, samples);
    } else {
      lorvan_decoder_decode_lost(self->decoder, samples);
    }
    guint8* to = pcm.data + n * kFrameSamples * 2;
    for (int i = 0; i < kFrameSamples; ++i) {
      const uint16_t v = static_cast<uint16_t>(samples[i]);
      to[2 * i] = static_cast<guint8>(v & 0xFF);
      to[2 * i + 1] = static_cast<guint8>(v >> 8);
    }
  }
  gst_buffer_unmap(out, &pcm);
  gst_buffer_unmap(in, &map);
  GST_OBJECT_LOCK(self);
  if (map.size == 0) s.lost += frames;
  if (bad) ++s.bad;
  s.frames += frames;
  GST_OBJECT_UNLOCK(self);
  if (s.bad > 0) {
    s.warnings.Note(GST_ELEMENT(dec), [&] {
      return g_strdup_printf("%" G_GUINT64_FORMAT " of %" G_GUINT64_FORMAT
                             " frames had a size no frame of their kind has and were concealed as lost",
                             s.bad, s.frames);
    }, s.bad);
  }
  return gst_audio_decoder_finish_frame(dec, out, 1);
}

GstStructure* Stats(LorvanDec* self) {
  const DecState& s = *self->state;
  return gst_structure_new("lorvandec-stats", "frames", G_TYPE_UINT64, s.frames, "lost", G_TYPE_UINT64, s.lost,
                           "bad-size", G_TYPE_UINT64, s.bad, "resets", G_TYPE_UINT64, s.resets, nullptr);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  LorvanDec* self = Self(object);
  switch (id) {
    case PROP_STATS:
      GST_OBJECT_LOCK(self);
      g_value_take_boxed(value, Stats(self));
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void Finalize(GObject* object) {
  lorvan_decoder_destroy(Self(object)->decoder);
  delete Self(object)->state;
  G_OBJECT_CLASS(lorvan_dec_parent_class)->finalize(object);
}

}  // namespace

static void lorvan_dec_class_init(LorvanDecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstAudioDecoderClass* dec_class = GST_AUDIO_DECODER_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(lorvan_dec_debug, "lorvandec", 0, "lorvan decoder");

  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  g_object_class_install_property(
      object_class, PROP_STATS,
      g_param_spec_boxed("stats", "Statistics",
                         "Frames decoded; lost frames concealed for gaps; frames of a size no frame of "
                         "their kind has, concealed as lost; decoder resets for a new stream",
                         GST_TYPE_STRUCTURE, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "lorvan speech decoder", "Codec/Decoder/Audio",
      "Decodes the speech frames of RTP payload type 4 (6.3 and 5.3 kbit/s, SID, untransmitted) to 16-bit PCM at "
      "8 kHz, 240 samples a 30 ms frame, bit exact. A gap event is concealed as lost frames, one for each 30 ms "
      "of it (with plc on, as it is by default); a buffer flagged RESYNC, a flushing seek or new caps start a "
      "new stream",
      "lorvan");

  dec_class->start = Start;
  dec_class->stop = Stop;
  dec_class->set_format = SetFormat;
  dec_class->handle_frame = HandleFrame;
  dec_class->flush = Flush;
}

static void lorvan_dec_init(LorvanDec* self) {
  self->state = new DecState();
  self->decoder = nullptr;
  GstAudioDecoder* dec = GST_AUDIO_DECODER(self);
  gst_audio_decoder_set_needs_format(dec, TRUE);
  gst_audio_decoder_set_use_default_pad_acceptcaps(dec, TRUE);
  // Gaps (lost frames) are concealed, not passed on as silence.
  gst_audio_decoder_set_plc(dec, TRUE);
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_DECODER_SINK_PAD(dec));
}
