#ifndef LORVAN_TESTS_GSTREAMER_GST_TEST_SUPPORT_H
#define LORVAN_TESTS_GSTREAMER_GST_TEST_SUPPORT_H

// GStreamer set up once for a test program, with the plugin's elements
// registered in the process, and the messages an element posts.

#include <gst/gst.h>

#include <string>
#include <vector>

namespace lorvan::test {

// gst_init and the elements; call from each test (cheap after the first).
void InitGstreamer();

// Collects what an element posts: set it on the element before use.
class PostedMessages {
 public:
  explicit PostedMessages(GstElement* element);
  ~PostedMessages();
  // The text of every warning posted so far.
  std::vector<std::string> Warnings();

 private:
  GstBus* bus_;
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_GSTREAMER_GST_TEST_SUPPORT_H
