#include "tools/common/audio_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/common/decode_frames.h"

namespace lorvan::tools {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// libsndfile's message, in the words strerror would use for a system error.
std::string SndfileError(SNDFILE* file) {
  std::string m = sf_strerror(file);
  const std::string prefix = "System error : ";
  if (m.rfind(prefix, 0) == 0) m = m.substr(prefix.size());
  if (!m.empty() && m.back() == '.') m.pop_back();
  return m;
}

bool WriteAll(int fd, const uint8_t* data, size_t size, std::string& error) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = SystemError("cannot write");
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// libsndfile's virtual I/O over AudioOutput::Memory.
using Memory = AudioOutput::Memory;
sf_count_t MemoryLength(void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size()); }
sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  Memory& m = *static_cast<Memory*>(user);
  const sf_count_t base = whence == SEEK_CUR   ? static_cast<sf_count_t>(m.position)
                          : whence == SEEK_END ? static_cast<sf_count_t>(m.bytes.size())
                                               : 0;
  if (base + offset < 0) return -1;
  m.position = static_cast<size_t>(base + offset);
  return base + offset;
}
sf_count_t MemoryRead(void* ptr, sf_count_t count, void* user) {
  Memory& m = *static_cast<Memory*>(user);
  if (m.position >= m.bytes.size()) return 0;
  const size_t n = std::min(static_cast<size_t>(count), m.bytes.size() - m.position);
  std::memcpy(ptr, m.bytes.data() + m.position, n);
  m.position += n;
  return static_cast<sf_count_t>(n);
}
sf_count_t MemoryWrite(const void* ptr, sf_count_t count, void* user) {
  Memory& m = *static_cast<Memory*>(user);
  const size_t n = static_cast<size_t>(count);
  if (m.bytes.size() < m.position + n) m.bytes.resize(m.position + n);
  std::memcpy(m.bytes.data() + m.position, ptr, n);
  m.position += n;
  return count;
}
sf_count_t MemoryTell(void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->position); }

SF_VIRTUAL_IO kMemoryIo = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};

void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: some file systems cannot sync a directory
  close(fd);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

AudioFormat FormatForOutput(const std::string& path, bool raw) {
  const std::string name = Lower(path);
  return raw || EndsWith(name, ".raw") || EndsWith(name, ".pcm") ? AudioFormat::Raw : AudioFormat::Wav;
}

AudioOutput::~AudioOutput() { Discard(); }

void AudioOutput::Discard() {
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  if (owns_fd_ && fd_ >= 0) close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
}

bool AudioOutput::Open(const std::string& path, AudioFormat format, std::string& error) {
  Discard();
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = format == AudioFormat::Wav ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                                           : SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  bool seekable = true;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    seekable = false;
  } else {
    // Write beside the file a symbolic link names, so that the link stays.
    char resolved[PATH_MAX];
    target_ = realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
    struct stat st {};
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      error = "is a directory";
      return false;
    }
    if (exists && S_ISREG(st.st_mode) && access(target_.c_str(), W_OK) != 0) {
      // Renaming over it would succeed; writing into it would not, so neither do we.
      error = SystemError("cannot write");
      return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      // A device or a named pipe: nothing to replace, write into it.
      fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) {
        error = SystemError("cannot open for writing");
        return false;
      }
      owns_fd_ = true;
      seekable = false;
    } else {
      const std::string dir = DirectoryOf(target_);
      const std::string base = target_.substr(target_.rfind('/') + 1);
      std::string temp = dir + "/." + base.substr(0, 200) + ".XXXXXX";
      fd_ = mkostemp(&temp[0], O_CLOEXEC);
      if (fd_ < 0) {
        error = SystemError("cannot create a file in " + dir);
        return false;
      }
      owns_fd_ = true;
      temp_path_ = temp;
      // mkostemp makes the file private: give it the mode of the file it
      // replaces, or the one a new file would get.
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(fd_, exists ? st.st_mode & 07777 : 0666 & ~mask);
    }
  }
  // libsndfile writes bare samples straight out, but seeks back to finish a
  // WAV header: a WAV file for a pipe is made in memory and written at the end.
  in_memory_ = !seekable && format == AudioFormat::Wav;
  memory_ = Memory{};
  file_ = in_memory_ ? sf_open_virtual(&kMemoryIo, SFM_WRITE, &info, &memory_)
                     : sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) {
    error = "cannot write audio: " + SndfileError(nullptr);
    Discard();
    return false;
  }
  return true;
}

bool AudioOutput::Write(const int16_t* samples, size_t count, std::string& error) {
  if (file_ == nullptr) {
    error = "not open";
    return false;
  }
  const sf_count_t n = static_cast<sf_count_t>(count);
  if (sf_write_short(file_, samples, n) != n) {
    error = "cannot write: " + SndfileError(file_);
    Discard();
    return false;
  }
  return true;
}

bool AudioOutput::Commit(std::string& error) {
  if (file_ == nullptr) {
    error = "not open";
    return false;
  }
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (closed != 0) {
    error = std::string("cannot write: ") + sf_error_number(closed);
    Discard();
    return false;
  }
  if (in_memory_ && !WriteAll(fd_, memory_.bytes.data(), memory_.bytes.size(), error)) {
    Discard();
    return false;
  }
  if (!temp_path_.empty()) {
    if (fsync(fd_) != 0) {
      error = SystemError("cannot write");
      Discard();
      return false;
    }
    const int fd = fd_;
    fd_ = -1;
    owns_fd_ = false;
    if (close(fd) != 0) {
      error = SystemError("cannot write");
      Discard();
      return false;
    }
    if (rename(temp_path_.c_str(), target_.c_str()) != 0) {
      error = SystemError("cannot write");
      Discard();
      return false;
    }
    temp_path_.clear();
    SyncDirectory(DirectoryOf(target_));
  }
  if (owns_fd_ && fd_ >= 0 && close(fd_) != 0) {
    fd_ = -1;
    owns_fd_ = false;
    error = SystemError("cannot write");
    return false;
  }
  fd_ = -1;
  owns_fd_ = false;
  return true;
}

}  // namespace lorvan::tools
