#include "gst_test_support.h"

#include <mutex>

#include "gstreamer/elements.h"

namespace lorvan::test {

void InitGstreamer() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    lorvan_register_elements(nullptr);
  });
}

PostedMessages::PostedMessages(GstElement* element) : bus_(gst_bus_new()) { gst_element_set_bus(element, bus_); }

PostedMessages::~PostedMessages() { gst_object_unref(bus_); }

std::vector<std::string> PostedMessages::Warnings() {
  std::vector<std::string> out;
  while (GstMessage* m = gst_bus_pop_filtered(bus_, GST_MESSAGE_WARNING)) {
    GError* error = nullptr;
    gst_message_parse_warning(m, &error, nullptr);
    out.emplace_back(error->message);
    g_error_free(error);
    gst_message_unref(m);
  }
  return out;
}

}  // namespace lorvan::test
