#include "support/conformance.h"

#include <algorithm>
#include <filesystem>

namespace lorvan::test {

std::string ConformanceDir() { return LORVAN_CONFORMANCE_DIR; }

std::vector<std::string> ConformanceStreams() {
  std::vector<std::string> names;
  const std::string dir = ConformanceDir();
  if (!std::filesystem::is_directory(dir + "/streams")) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/streams")) {
    if (entry.path().extension() == ".lvs") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace lorvan::test
