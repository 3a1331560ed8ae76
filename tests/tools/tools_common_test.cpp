// The tools' shared pieces on their own: the frame file reader, the loss
// lists and the audio output's replace-or-nothing writing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "tools/io/audio_output.h"
#include "tools/io/drop_list.h"
#include "tools/io/frame_file.h"
#include "tools/io/input_file.h"
#include "tools/io/output_file.h"
#include "tools/testing/frames.h"
#include "wav_file.h"

namespace lorvan::tools {
namespace {

namespace fs = std::filesystem;

FrameRead Read(const std::vector<uint8_t>& bytes, FrameLayout layout) {
  return ReadFrames(bytes.data(), bytes.size(), layout);
}

TEST(FrameFileTest, FrameSizesFollowTheTypeFieldInEachLayout) {
  // Every first byte: only its two lowest bits count.
  for (int b = 0; b < 256; ++b) {
    static constexpr int32_t kPacked[4] = {24, 20, 4, 1};
    static constexpr int32_t kWords[4] = {24, 20, 4, 2};
    EXPECT_EQ(FrameSizeInLayout(static_cast<uint8_t>(b), FrameLayout::Packed), kPacked[b & 3]) << b;
    EXPECT_EQ(FrameSizeInLayout(static_cast<uint8_t>(b), FrameLayout::WordAligned), kWords[b & 3]) << b;
  }
}

TEST(FrameFileTest, SplitsFramesAndKeepsTheirOffsets) {
  // 6.3 kbit/s, untransmitted, SID, 5.3 kbit/s, untransmitted.
  std::vector<uint8_t> packed(24, 0x10);
  packed.push_back(0x03);
  packed.insert(packed.end(), {0x06, 1, 2, 3});
  std::vector<uint8_t> rate53(20, 0x21);
  packed.insert(packed.end(), rate53.begin(), rate53.end());
  packed.push_back(0xFF);

  const FrameRead p = Read(packed, FrameLayout::Packed);
  ASSERT_EQ(p.status, ReadStatus::Ok);
  ASSERT_EQ(p.frames.size(), 5u);
  const size_t offsets[5] = {0, 24, 25, 29, 49};
  const int32_t sizes[5] = {24, 1, 4, 20, 1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p.frames[i].offset, offsets[i]) << i;
    EXPECT_EQ(p.frames[i].size, sizes[i]) << i;
  }
  // Bytes past a frame's length are zero: the decoder reads a whole word of
  // an untransmitted frame, and nothing of the next frame leaks into it.
  EXPECT_EQ(p.frames[1].bytes[0], 0x03);
  EXPECT_EQ(p.frames[1].bytes[1], 0x00);
  EXPECT_EQ(p.frames[2].bytes[3], 3);
  EXPECT_EQ(p.frames[2].bytes[4], 0);

  // The same frames word-aligned: untransmitted frames take a filler byte, kept.
  std::vector<uint8_t> words(24, 0x10);
  words.insert(words.end(), {0x03, 0xAB, 0x06, 1, 2, 3});
  words.insert(words.end(), rate53.begin(), rate53.end());
  words.insert(words.end(), {0xFF, 0xCD});
  const FrameRead w = Read(words, FrameLayout::WordAligned);
  ASSERT_EQ(w.status, ReadStatus::Ok);
  ASSERT_EQ(w.frames.size(), 5u);
  EXPECT_EQ(w.frames[2].offset, 26u);
  EXPECT_EQ(w.frames[4].offset, 50u);
  EXPECT_EQ(w.frames[1].bytes[1], 0xAB);
  EXPECT_EQ(w.frames[4].size, 2);
}

TEST(FrameFileTest, ReportsEmptyAndTruncatedInput) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    FrameLayout layout;
    ReadStatus status;
    size_t complete;
    size_t error_offset;
    int32_t needed;
    size_t available;
    const char* message;
  };
  std::vector<uint8_t> sid_then_short_63 = {0x02, 0, 0, 0};
  sid_then_short_63.insert(sid_then_short_63.end(), 10, 0x00);
  const Case cases[] = {
      {"empty", {}, FrameLayout::Packed, ReadStatus::Empty, 0, 0, 0, 0, "byte 0: empty input"},
      {"short 6.3 after a SID", sid_then_short_63, FrameLayout::Packed, ReadStatus::Truncated, 1, 4, 24, 10,
       "byte 4: truncated 6.3 kbit/s frame: it takes 24 bytes, the input has 10 left"},
      {"half a word",
       {0x03, 0x00, 0x03},
       FrameLayout::WordAligned,
       ReadStatus::Truncated,
       1,
       2,
       2,
       1,
       "byte 2: truncated untransmitted frame"},
      {"lone SID byte", {0x02}, FrameLayout::Packed, ReadStatus::Truncated, 0, 0, 4, 1, "byte 0: truncated SID frame"},
      {"untransmitted bytes", {0x03, 0x03, 0x03}, FrameLayout::Packed, ReadStatus::Ok, 3, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    const FrameRead r = Read(c.bytes, c.layout);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.frames.size(), c.complete) << c.name;
    if (c.status == ReadStatus::Truncated) {
      EXPECT_EQ(r.error_offset, c.error_offset) << c.name;
      EXPECT_EQ(r.needed, c.needed) << c.name;
      EXPECT_EQ(r.available, c.available) << c.name;
    }
    EXPECT_EQ(DescribeReadError(r).rfind(c.message, 0), 0u) << c.name << ": " << DescribeReadError(r);
  }
}

TEST(DropListTest, ParsesNumbersAndRanges) {
  struct Case {
    const char* text;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  };
  const Case cases[] = {
      {"0", {{0, 0}}},
      {"3,10-12", {{3, 3}, {10, 12}}},
      {" 4 , 7 - 9 ,20-", {{4, 4}, {7, 9}, {20, kOpenEnd}}},
      {"5-5", {{5, 5}}},
  };
  for (const Case& c : cases) {
    std::vector<FrameRange> ranges;
    std::string error;
    ASSERT_TRUE(ParseDropList(c.text, ranges, error)) << c.text << ": " << error;
    ASSERT_EQ(ranges.size(), c.ranges.size()) << c.text;
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].first, c.ranges[i].first) << c.text;
      EXPECT_EQ(ranges[i].last, c.ranges[i].second) << c.text;
    }
  }
}

TEST(DropListTest, RejectsMalformedLists) {
  for (const char* text : {"", ",", "1,,2", "x", "-3", "5-3", "3-5-7", "1.5", "2,", "99999999999999999", "+4"}) {
    std::vector<FrameRange> ranges;
    std::string error;
    EXPECT_FALSE(ParseDropList(text, ranges, error)) << '"' << text << '"';
    EXPECT_FALSE(error.empty()) << text;
  }
  // A number too large is called that, at any length, and not malformed.
  const std::pair<const char*, const char*> large[] = {
      {"1000000000000", "frame 1000000000000 is too large (at most 999999999999)"},
      {"3-99999999999999999999", "frame 99999999999999999999 is too large (at most 999999999999)"},
  };
  for (const auto& [text, message] : large) {
    std::vector<FrameRange> ranges;
    std::string error;
    EXPECT_FALSE(ParseDropList(text, ranges, error));
    EXPECT_EQ(error, message);
  }
  std::vector<FrameRange> ranges;
  std::string error;
  EXPECT_TRUE(ParseDropList("999999999999", ranges, error)) << error;
}

TEST(DropListTest, MarksListedAndRandomFrames) {
  const std::vector<bool> listed = LostFrames(10, {{2, 3}, {8, kOpenEnd}, {40, 50}}, 0.0, 1);
  EXPECT_EQ(listed, (std::vector<bool>{false, false, true, true, false, false, false, false, true, true}));

  EXPECT_EQ(LostFrames(1000, {}, 1.0, 5), std::vector<bool>(1000, true));
  EXPECT_EQ(LostFrames(1000, {}, 0.0, 5), std::vector<bool>(1000, false));

  const std::vector<bool> a = LostFrames(20000, {}, 0.3, 7);
  EXPECT_EQ(a, LostFrames(20000, {}, 0.3, 7));
  EXPECT_NE(a, LostFrames(20000, {}, 0.3, 8));
  size_t lost = 0;
  for (bool l : a) lost += l;
  EXPECT_NEAR(static_cast<double>(lost) / a.size(), 0.3, 0.02);

  // The list adds to the random draws without moving them.
  const std::vector<bool> both = LostFrames(20000, {{0, 99}}, 0.3, 7);
  for (size_t i = 100; i < both.size(); ++i) ASSERT_EQ(both[i], a[i]) << i;
}

class AudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/lorvan-audio-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

TEST_F(AudioOutputTest, AbandonedOutputLeavesTheEarlierFile) {
  const std::string path = dir_ + "/out.wav";
  std::ofstream(path) << "earlier";
  {
    AudioOutput out;
    std::string error;
    ASSERT_TRUE(out.Open(path, AudioFormat::Wav, error)) << error;
    const std::vector<int16_t> samples(4800, 1000);
    ASSERT_TRUE(out.Write(samples.data(), samples.size(), error)) << error;
    EXPECT_EQ(Contents(path), "earlier");  // nothing under the name until Commit
    EXPECT_EQ(Listing().size(), 2u);       // the file being written sits beside it
  }
  EXPECT_EQ(Contents(path), "earlier");
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.wav"});
}

// Writes `samples` as a WAV file to `path`; false with the reason in `error`.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, std::string& error) {
  AudioOutput out;
  return out.Open(path, AudioFormat::Wav, error) && out.Write(samples.data(), samples.size(), error) &&
         out.Commit(error);
}

std::vector<int16_t> ReadWavSamples(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::vector<int16_t> back(static_cast<size_t>(info.frames));
  sf_read_short(f, back.data(), static_cast<sf_count_t>(back.size()));
  sf_close(f);
  return back;
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Sets the umask for one test and puts the old one back.
struct ScopedUmask {
  explicit ScopedUmask(mode_t mask) : old(umask(mask)) {}
  ~ScopedUmask() { umask(old); }
  mode_t old;
};

TEST_F(AudioOutputTest, WritesThroughSymbolicLinksWhichStay) {
  // Each case: what is there, the name written, and the file that must then
  // hold the samples with its mode (a new file: 0666 less the umask).
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string output;
    std::string holder;
    mode_t mode;
  };
  const ScopedUmask mask(022);
  const Case cases[] = {
      {"a link to a file: its mode is kept",
       [this] {
         std::ofstream(dir_ + "/real.wav") << "earlier";
         chmod((dir_ + "/real.wav").c_str(), 0640);
         fs::create_symlink("real.wav", dir_ + "/link.wav");
       },
       "link.wav", "real.wav", 0640},
      {"a dangling link: its target is made",
       [this] { fs::create_symlink("notyet.wav", dir_ + "/link.wav"); },
       "link.wav", "notyet.wav", 0644},
      {"a chain of links into another folder, the last dangling",
       [this] {
         fs::create_directories(dir_ + "/a/b");
         fs::create_symlink("a/first.wav", dir_ + "/link.wav");
         fs::create_symlink("b/second.wav", dir_ + "/a/first.wav");
         fs::create_symlink("../../end.wav", dir_ + "/a/b/second.wav");
       },
       "link.wav", "end.wav", 0644},
      {"an absolute link",
       [this] {
         std::ofstream(dir_ + "/real.wav") << "earlier";
         chmod((dir_ + "/real.wav").c_str(), 0600);
         fs::create_symlink(dir_ + "/real.wav", dir_ + "/link.wav");
       },
       "link.wav", "real.wav", 0600},
  };
  std::vector<int16_t> samples(480);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37 - 9000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    c.setup();
    std::string error;
    ASSERT_TRUE(WriteWav(dir_ + "/" + c.output, samples, error)) << error;
    struct stat st {};
    ASSERT_EQ(lstat((dir_ + "/" + c.output).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat((dir_ + "/" + c.holder).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(ReadWavSamples(dir_ + "/" + c.holder), samples);
  }
  // A loop of links is refused, and nothing is made.
  fs::remove_all(dir_);
  fs::create_directory(dir_);
  fs::create_symlink("b", dir_ + "/a");
  fs::create_symlink("a", dir_ + "/b");
  std::string error;
  EXPECT_FALSE(WriteWav(dir_ + "/a", samples, error));
  EXPECT_EQ(error, "cannot follow the link: Too many levels of symbolic links");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(AudioOutputTest, ThreadsWritingFilesLeaveTheUmaskAlone) {
  // Every new file gets 0666 less the umask, whatever other threads are
  // doing, and the umask is what it was.
  const ScopedUmask mask(027);
  constexpr int kThreads = 8;
  constexpr int kFiles = 150;
  const std::vector<int16_t> samples(240, 7);
  std::vector<std::string> errors(kThreads);
  // Bystanders create files of their own meanwhile, as any thread of the
  // process may: a umask changed under them for a moment shows in theirs.
  std::atomic<bool> writing{true};
  std::atomic<long> bystander_files{0}, bystander_wrong{0};
  std::vector<std::thread> bystanders;
  for (int b = 0; b < 2; ++b) {
    bystanders.emplace_back([&, b] {
      const std::string path = dir_ + "/.bystander" + std::to_string(b);
      while (writing) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) continue;
        bystander_wrong += (st.st_mode & 07777) != 0640;
        ++bystander_files;
        close(fd);
        unlink(path.c_str());
      }
    });
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles && errors[t].empty(); ++i) {
        std::string error;
        if (!WriteWav(dir_ + "/" + std::to_string(t) + "-" + std::to_string(i) + ".wav", samples, error))
          errors[t] = error;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  writing = false;
  for (std::thread& t : bystanders) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  EXPECT_GT(bystander_files, 0);
  EXPECT_EQ(bystander_wrong, 0) << "of " << bystander_files << " files made by bystanders";
  EXPECT_EQ(CurrentUmask(), 027u);
  const std::vector<std::string> names = Listing();
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kFiles));  // no temporary file left
  size_t wrong = 0;
  for (const std::string& n : names) {
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/" + n).c_str(), &st), 0);
    wrong += (st.st_mode & 07777) != 0640;
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(AudioOutputTest, ASignalRemovesEveryHeldTemporaryFile) {
  // A capture's streams are all held as temporary files until the last is
  // complete, and a capture may have thousands: more than one table of the
  // signal handler's slots (4096) holds.
  constexpr int kHeldFiles = 4500;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int i = 0; i < kHeldFiles; ++i) {
      auto* out = new OutputFile;  // held to the end, as the tool holds them
      std::string error;
      if (!out->Open(dir_ + "/" + std::to_string(i) + ".wav", error) || !out->Finish(error)) _exit(2);
    }
    raise(SIGTERM);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_EQ(Listing().size(), 0u);
}

TEST_F(AudioOutputTest, ReplacingAnotherUsersFileKeepsItsOwnerAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const std::string path = dir_ + "/theirs.wav";
  std::ofstream(path) << "earlier";
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  std::string error;
  ASSERT_TRUE(WriteWav(path, std::vector<int16_t>(240, 3), error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadWavSamples(path), std::vector<int16_t>(240, 3));
}

TEST_F(AudioOutputTest, SoundFilesAreToldFromFrameFiles) {
  // A sound file given where frames belong (the arguments swapped, say) is
  // recognised in every container libsndfile writes and tells by content,
  // the ones whose header has no magic of its own included.
  const std::vector<test::SoundFile> sounds = test::SoundFilesOfEveryFormat(dir_ + "/sound");
  std::vector<std::string> formats;
  for (const test::SoundFile& s : sounds) {
    SCOPED_TRACE(s.format);
    formats.push_back(s.format);
    EXPECT_EQ(SoundFileFormat(s.bytes.data(), s.bytes.size()), s.format);
    EXPECT_NE(FrameFileRefusal(s.bytes.data(), s.bytes.size()).find("is a sound file (" + s.format + ")"),
              std::string::npos);
  }
  for (const char* f : {"WAV (NIST Sphere)", "VOC (Creative Labs)", "SF (Berkeley/IRCAM/CARL)",
                        "AVR (Audio Visual Research)", "HTK (HMM Tool Kit)", "MPEG-1/2 Audio"}) {
    EXPECT_NE(std::find(formats.begin(), formats.end(), f), formats.end()) << f;
  }
  // A frame sync with no whole MPEG header after it is not asked about.
  const uint8_t sync[] = {0xFF, 0xE0, 0xF0, 0x00, 0x03, 0x03};
  EXPECT_FALSE(StartsWithMpegHeader(sync, sizeof sync));
  EXPECT_EQ(SoundFileFormat(sync, sizeof sync), "");
  // Frame files of every kind and random bytes never are.
  std::mt19937 rng(31);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes;
    if (round % 3 == 2) {
      bytes.resize(1 + rng() % 3000);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    } else {
      std::vector<test::Packet> frames;
      for (int i = 0, n = 1 + static_cast<int>(rng() % 120); i < n; ++i) {
        const int kind = static_cast<int>(rng() % 5);
        frames.push_back(kind < 2   ? test::RandomActive(rng, kind)
                         : kind == 2 ? test::RandomSid(rng)
                         : kind == 3 ? test::Untransmitted()
                                     : test::RandomBytes(rng));
      }
      bytes = test::FrameFile(frames, round % 3 == 1);
    }
    ASSERT_EQ(FrameFileRefusal(bytes.data(), bytes.size()), "") << "round " << round;
  }
}

TEST(AudioFormatTest, RawForTheFlagOrARawName) {
  EXPECT_EQ(FormatForOutput("a.wav", false), AudioFormat::Wav);
  EXPECT_EQ(FormatForOutput("a.wav", true), AudioFormat::Raw);
  EXPECT_EQ(FormatForOutput("a.raw", false), AudioFormat::Raw);
  EXPECT_EQ(FormatForOutput("dir/A.PCM", false), AudioFormat::Raw);
  EXPECT_EQ(FormatForOutput("-", false), AudioFormat::Wav);
  EXPECT_EQ(FormatForOutput("raw", false), AudioFormat::Wav);
}

}  // namespace
}  // namespace lorvan::tools
