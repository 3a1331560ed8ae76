#include "tools/io/audio_output.h"

#include <sys/resource.h>

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <cstring>

#include "tools/io/decode_frames.h"

namespace lorvan::tools {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// libsndfile's message, in the words strerror would use for a system error.
std::string SndfileError(SNDFILE* file) {
  std::string m = sf_strerror(file);
  const std::string prefix = "System error : ";
  if (m.rfind(prefix, 0) == 0) m = m.substr(prefix.size());
  if (!m.empty() && m.back() == '.') m.pop_back();
  return m;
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

}  // namespace

bool StartsWithMpegHeader(const uint8_t* data, size_t size) {
  if (size < 4 || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) return false;
  const int version = (data[1] >> 3) & 3;  // 1 is reserved
  const int layer = (data[1] >> 1) & 3;    // 0 is reserved
  const int bitrate = data[2] >> 4;        // 0 free format, 15 invalid
  const int rate = (data[2] >> 2) & 3;     // 3 is reserved
  return version != 1 && layer != 0 && bitrate != 0 && bitrate != 15 && rate != 3;
}

void AllowOpenFiles(size_t count) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // Room for the files the process has open besides these.
  constexpr rlim_t kOthers = 64;
  const rlim_t wanted = static_cast<rlim_t>(count) + kOthers;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);  // past the hard limit, opening says "Too many open files"
}

SNDFILE* OpenSoundInMemory(AudioOutput::Memory& memory, SF_INFO& info) {
  memory.position = 0;
  return sf_open_virtual(&kMemoryIo, SFM_READ, &info, &memory);
}

bool AnnouncesMoreThanItHolds(SNDFILE* file) {
  // libsndfile reads what there is and logs each size its header gets
  // wrong as "data : 126278 (should be 39956)".
  char log[8192] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* at = std::strstr(log, "(should be "); at != nullptr; at = std::strstr(at + 1, "(should be ")) {
    const char* line = at;
    while (line > log && line[-1] != '\n') --line;
    const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(at - line)));
    if (colon == nullptr) continue;
    const unsigned long long announced = std::strtoull(colon + 1, nullptr, 10);
    const unsigned long long held = std::strtoull(at + std::strlen("(should be "), nullptr, 10);
    if (announced > held) return true;
  }
  return std::strstr(log, "> file length") != nullptr;
}

AudioFormat FormatForOutput(const std::string& path, bool raw) {
  const std::string name = Lower(path);
  return raw || EndsWith(name, ".raw") || EndsWith(name, ".pcm") ? AudioFormat::Raw : AudioFormat::Wav;
}

std::string SoundFileFormat(const uint8_t* data, size_t size) {
  // libsndfile hands data that starts with an MPEG frame sync to its MPEG
  // decoder, which talks on standard error while it tries: frames can start
  // so, so only a whole first frame header is worth asking about.
  if (size >= 2 && data[0] == 0xFF && (data[1] & 0xE0) == 0xE0 && !StartsWithMpegHeader(data, size)) return "";
  Memory memory;
  memory.bytes.assign(data, data + size);
  SF_INFO info{};
  SNDFILE* file = OpenSoundInMemory(memory, info);
  if (file == nullptr) return "";
  SF_FORMAT_INFO format{};
  format.format = info.format & SF_FORMAT_TYPEMASK;
  const std::string name =
      sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0 && format.name ? format.name : "sound";
  sf_close(file);
  return name;
}

AudioOutput::~AudioOutput() { Discard(); }

void AudioOutput::Discard() {
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  finished_ = false;
  output_.Discard();
}

bool AudioOutput::Open(const std::string& path, AudioFormat format, std::string& error) {
  Discard();
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = format == AudioFormat::Wav ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                                           : SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  if (!output_.Open(path, error)) return false;
  // libsndfile writes bare samples straight out, but seeks back to finish a
  // WAV header: a WAV file for a pipe is made in memory and written at the end.
  in_memory_ = !output_.seekable() && format == AudioFormat::Wav;
  memory_ = Memory{};
  file_ = in_memory_ ? sf_open_virtual(&kMemoryIo, SFM_WRITE, &info, &memory_)
                     : sf_open_fd(output_.fd(), SFM_WRITE, &info, SF_FALSE);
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

bool AudioOutput::Finish(std::string& error) {
  if (finished_) return true;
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
  if (in_memory_ && !WriteAll(output_.fd(), memory_.bytes.data(), memory_.bytes.size(), error)) {
    Discard();
    return false;
  }
  memory_ = Memory{};
  if (!output_.Finish(error)) {
    Discard();
    return false;
  }
  finished_ = true;
  return true;
}

bool AudioOutput::Commit(std::string& error) {
  if (!Finish(error)) return false;
  finished_ = false;
  return output_.Commit(error);
}

}  // namespace lorvan::tools
