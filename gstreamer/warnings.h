#ifndef LORVAN_GSTREAMER_WARNINGS_H
#define LORVAN_GSTREAMER_WARNINGS_H

// Bad input is counted, not reported packet by packet: the first fault posts
// a warning at once, later ones at most every few seconds, and what is left
// when the element stops.

#include <gst/gst.h>

#include <cstdint>
#include <utility>

namespace lorvan_gst {

class WarningThrottle {
 public:
  static constexpr gint64 kInterval = 5 * G_USEC_PER_SEC;

  // `total`: the running count of faults; `message` makes the text (g_free'd).
  template <typename Message>
  void Note(GstElement* element, Message message, uint64_t total) {
    if (total == posted_) return;
    const gint64 now = g_get_monotonic_time();
    if (posted_ != 0 && now - last_ < kInterval) {
      g_free(pending_);
      pending_ = message();
      pending_total_ = total;
      return;
    }
    Post(element, message());
    posted_ = total;
    last_ = now;
  }

  void Flush(GstElement* element) {
    if (pending_ != nullptr && pending_total_ != posted_) {
      Post(element, pending_);
      pending_ = nullptr;
      posted_ = pending_total_;
    }
    g_free(pending_);
    pending_ = nullptr;
  }

  ~WarningThrottle() { g_free(pending_); }
  WarningThrottle() = default;
  WarningThrottle(WarningThrottle&& o) noexcept { *this = std::move(o); }
  WarningThrottle& operator=(WarningThrottle&& o) noexcept {
    g_free(pending_);
    posted_ = o.posted_;
    last_ = o.last_;
    pending_ = o.pending_;
    pending_total_ = o.pending_total_;
    o.pending_ = nullptr;
    return *this;
  }
  WarningThrottle(const WarningThrottle&) = delete;

 private:
  static void Post(GstElement* element, gchar* text) {
    GST_ELEMENT_WARNING(element, STREAM, DECODE, ("%s", text), (nullptr));
    g_free(text);
  }

  uint64_t posted_ = 0;  // the count the last warning gave
  gint64 last_ = 0;
  gchar* pending_ = nullptr;
  uint64_t pending_total_ = 0;
};

}  // namespace lorvan_gst

#endif  // LORVAN_GSTREAMER_WARNINGS_H
