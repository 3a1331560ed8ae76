#include "tools/io/output_bound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lorvan::tools {

int64_t FramesInHours(double hours) {
  // A hair over, so that hours given as a number of frames (0.001: 120) are not rounded below it.
  const double frames = std::floor(std::min(hours, kMostMaxHours) * static_cast<double>(kFramesPerHour) + 1e-6);
  return std::max<int64_t>(1, static_cast<int64_t>(frames));
}

std::string HoursText(double hours) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", hours);
  return std::string(text) + (hours == 1.0 ? " hour" : " hours");
}

std::string TooLongMessage(uint64_t frames, double max_hours, const std::string& raise) {
  char amount[96] = "decodes to more";
  if (frames > 0) {
    const double seconds = static_cast<double>(frames) * 0.03;
    if (seconds < 60) {
      std::snprintf(amount, sizeof amount, "decodes to %llu frames (%.2f s) of audio, more",
                    static_cast<unsigned long long>(frames), seconds);
    } else if (seconds < 3600) {
      std::snprintf(amount, sizeof amount, "decodes to %llu frames (%.1f min) of audio, more",
                    static_cast<unsigned long long>(frames), seconds / 60);
    } else {
      std::snprintf(amount, sizeof amount, "decodes to %llu frames (%.2f hours) of audio, more",
                    static_cast<unsigned long long>(frames), seconds / 3600);
    }
  }
  return std::string(amount) + " than the " + HoursText(max_hours) + " an input may give; " + raise;
}

std::string FrameFileBoundRefusal(const uint8_t* data, size_t size, FrameLayout layout, double max_hours,
                                  const std::string& raise) {
  const uint64_t frames = CountFrames(data, size, layout);
  if (frames <= static_cast<uint64_t>(FramesInHours(max_hours))) return "";
  return TooLongMessage(frames, max_hours, raise);
}

bool MaxHoursValid(double hours) { return hours > 0.0 && hours <= kMostMaxHours; }

std::string MaxHoursCheck(const std::string& text) {
  char* end = nullptr;
  const double hours = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !MaxHoursValid(hours))
    return "\"" + text + "\" is not a number of hours above 0, at most " + HoursText(kMostMaxHours);
  return "";
}

}  // namespace lorvan::tools
