// The tools' shared pieces on their own: the frame file reader, the loss
// lists and the audio output's replace-or-nothing writing.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>
#include <string>
#include <vector>

#include "tools/io/audio_output.h"
#include "tools/io/drop_list.h"
#include "tools/io/frame_file.h"
#include "tools/io/input_file.h"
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

TEST_F(AudioOutputTest, CommittedWavReplacesTheFileThroughALinkKeepingItsMode) {
  const std::string real = dir_ + "/real.wav";
  const std::string link = dir_ + "/link.wav";
  std::ofstream(real) << "earlier";
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(symlink("real.wav", link.c_str()), 0);
  std::vector<int16_t> samples(480);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37 - 9000);

  AudioOutput out;
  std::string error;
  ASSERT_TRUE(out.Open(link, AudioFormat::Wav, error)) << error;
  ASSERT_TRUE(out.Write(samples.data(), samples.size(), error)) << error;
  ASSERT_TRUE(out.Commit(error)) << error;

  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's mode is kept
  SF_INFO info{};
  SNDFILE* f = sf_open(real.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::vector<int16_t> back(samples.size() + 1);
  EXPECT_EQ(sf_read_short(f, back.data(), static_cast<sf_count_t>(back.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(f);
  back.pop_back();
  EXPECT_EQ(back, samples);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"link.wav", "real.wav"}));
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
