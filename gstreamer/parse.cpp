// lorvanparse: a frame file (either layout lorvan-decode reads) to one buffer
// a frame, 30 ms each, for lorvandec.
#include <gst/base/gstbaseparse.h>

#include "gstreamer/elements.h"
#include "tools/io/frame_file.h"

namespace {

GST_DEBUG_CATEGORY_STATIC(lorvan_parse_debug);
#define GST_CAT_DEFAULT lorvan_parse_debug

using lorvan::tools::FrameLayout;

constexpr GstClockTime kFrameTime = 30 * GST_MSECOND;

}  // namespace

struct LorvanParse {
  GstBaseParse parent;
  FrameLayout layout;
  gboolean caps_sent;
};
struct LorvanParseClass {
  GstBaseParseClass parent_class;
};

G_DEFINE_TYPE(LorvanParse, lorvan_parse, GST_TYPE_BASE_PARSE)

namespace {

enum { PROP_0, PROP_LAYOUT };

LorvanParse* Self(gpointer p) { return reinterpret_cast<LorvanParse*>(p); }

GType LayoutType() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {
        {static_cast<gint>(FrameLayout::Packed), "Each frame in its own length: 24, 20, 4 or 1 bytes", "packed"},
        {static_cast<gint>(FrameLayout::WordAligned),
         "Whole 16-bit words, as hosts pass frames: an untransmitted frame takes two bytes", "word-aligned"},
        {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_enum_register_static("LorvanParseLayout", values));
  }
  return type;
}

gboolean Start(GstBaseParse* parse) {
  Self(parse)->caps_sent = FALSE;
  gst_base_parse_set_min_frame_size(parse, 1);
  // 100 frames in 3 seconds: timestamps and durations for a file that has none.
  gst_base_parse_set_frame_rate(parse, 100, 3, 0, 0);
  return TRUE;
}

GstFlowReturn HandleFrame(GstBaseParse* parse, GstBaseParseFrame* frame, gint* skipsize) {
  LorvanParse* self = Self(parse);
  GstMapInfo map;
  if (!gst_buffer_map(frame->buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  const gint32 size = lorvan::tools::FrameSizeInLayout(map.data[0], self->layout);
  const gsize available = map.size;
  const guint8 first = map.data[0];
  gst_buffer_unmap(frame->buffer, &map);

  if (available < static_cast<gsize>(size)) {
    if (!GST_BASE_PARSE_DRAINING(parse)) {
      gst_base_parse_set_min_frame_size(parse, static_cast<guint>(size));
      return GST_FLOW_OK;  // more to come
    }
    // The stream ends inside a frame: said in lorvan-decode's words, and dropped.
    lorvan::tools::FrameRead read;
    read.status = lorvan::tools::ReadStatus::Truncated;
    read.error_offset = frame->offset;
    read.error_first_byte = first;
    read.needed = size;
    read.available = available;
    const std::string text = lorvan::tools::DescribeReadError(read) + "; the frames before it are decoded";
    GST_ELEMENT_WARNING(parse, STREAM, DECODE, ("%s", text.c_str()), (nullptr));
    *skipsize = static_cast<gint>(available);
    return GST_FLOW_OK;
  }
  gst_base_parse_set_min_frame_size(parse, 1);
  if (!self->caps_sent) {
    GstCaps* caps = gst_caps_from_string(LORVAN_FRAME_CAPS);
    gst_pad_set_caps(GST_BASE_PARSE_SRC_PAD(parse), caps);
    gst_caps_unref(caps);
    self->caps_sent = TRUE;
  }
  GST_BUFFER_DURATION(frame->buffer) = kFrameTime;
  return gst_base_parse_finish_frame(parse, frame, size);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  switch (id) {
    case PROP_LAYOUT:
      Self(object)->layout = static_cast<FrameLayout>(g_value_get_enum(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  switch (id) {
    case PROP_LAYOUT:
      g_value_set_enum(value, static_cast<gint>(Self(object)->layout));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(LORVAN_FRAME_CAPS));

}  // namespace

static void lorvan_parse_class_init(LorvanParseClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseParseClass* parse_class = GST_BASE_PARSE_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(lorvan_parse_debug, "lorvanparse", 0, "lorvan frame-file parser");

  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  g_object_class_install_property(
      object_class, PROP_LAYOUT,
      g_param_spec_enum("layout", "Layout",
                        "How the file stores its frames, as lorvan-decode reads them (--word-aligned)", LayoutType(),
                        static_cast<gint>(FrameLayout::Packed),
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                 GST_PARAM_MUTABLE_READY)));
  gst_type_mark_as_plugin_api(LayoutType(), static_cast<GstPluginAPIFlags>(0));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "lorvan frame-file parser", "Codec/Parser/Audio",
      "Splits a file of speech frames of RTP payload type 4, stored back to back, into one buffer a 30 ms frame "
      "for lorvandec. A file that ends inside a frame posts a warning with the frame's byte offset; the frames "
      "before it go on",
      "lorvan");

  parse_class->start = Start;
  parse_class->handle_frame = HandleFrame;
}

static void lorvan_parse_init(LorvanParse* self) {
  self->layout = FrameLayout::Packed;
  self->caps_sent = FALSE;
}
