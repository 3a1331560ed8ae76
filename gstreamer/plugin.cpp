#include "gstreamer/elements.h"

gboolean lorvan_register_elements(GstPlugin* plugin) {
  return gst_element_register(plugin, "rtplorvandepay", GST_RANK_SECONDARY, lorvan_rtp_depay_get_type()) &&
         gst_element_register(plugin, "lorvandec", GST_RANK_SECONDARY, lorvan_dec_get_type()) &&
         // A frame file has no type of its own to find it by: used by name only.
         gst_element_register(plugin, "lorvanparse", GST_RANK_NONE, lorvan_parse_get_type());
}
