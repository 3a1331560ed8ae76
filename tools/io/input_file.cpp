#include "tools/io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/io/audio_output.h"

namespace lorvan::tools {

namespace {

std::string TooLarge() {
  return "byte " + std::to_string(kMaxInputBytes) + ": input larger than " + std::to_string(kMaxInputBytes >> 20) +
         " MiB, too large for a bitstream file";
}

}  // namespace

bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  const bool is_stdin = path == "-";
  const int fd = is_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  if (is_stdin && isatty(fd)) {
    error = "is a terminal; pipe the frames in or name a file";
    return false;
  }
  struct stat st {};
  bool ok = true;
  if (fstat(fd, &st) != 0) {
    error = std::string("cannot open: ") + std::strerror(errno);
    ok = false;
  } else if (S_ISDIR(st.st_mode)) {
    error = "is a directory, not a bitstream file";
    ok = false;
  }
  uint8_t chunk[65536];
  while (ok) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "byte " + std::to_string(bytes.size()) + ": cannot read: " + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (bytes.size() + static_cast<size_t>(n) > kMaxInputBytes) {
      error = TooLarge() + (is_stdin ? " (a capture that large is read when named as a file, not from standard input)" : "");
      ok = false;
    } else {
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  }
  if (!is_stdin) close(fd);
  if (!ok) bytes.clear();
  return ok;
}

std::string FrameFileRefusal(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return TooLarge();
  const std::string sound = SoundFileFormat(data, size);
  if (sound.empty()) return "";
  return "is a sound file (" + sound + "), not a bitstream file; lorvan-encode makes frames of sound";
}

std::string DisplayName(const std::string& path, bool is_output) {
  if (path == "-") return is_output ? "standard output" : "standard input";
  return path;
}

}  // namespace lorvan::tools
