// lorvan-decode run as a user runs it: files and pipes in both layouts, loss
// simulation, --info, and every kind of bad input and output. Expected audio
// comes from decoding the same frames through the decoder object directly.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"
#include "wav_file.h"
#include "tools/testing/frames.h"
#include "support/conformance.h"

namespace lorvan::test {
namespace {

namespace fs = std::filesystem;

const std::string kDecode = LORVAN_DECODE_PROGRAM;

// Bytes a frame takes in a file, by its frame-type field.
constexpr int kPackedBytes[4] = {24, 20, 4, 1};
constexpr int kWordBytes[4] = {24, 20, 4, 2};

// Every kind of frame, frames with invalid parameters and random bytes among them.
std::vector<Packet> MixedFrames(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<Packet> frames;
  for (int i = 0; i < count; ++i) {
    switch (rng() % 7) {
      case 0:
      case 1:
        frames.push_back(RandomActive(rng, 0));
        break;
      case 2:
      case 3:
        frames.push_back(RandomActive(rng, 1));
        break;
      case 4:
        frames.push_back(RandomSid(rng));
        break;
      case 5:
        frames.push_back(Untransmitted());
        break;
      default:
        frames.push_back(rng() % 2 ? InvalidActive(rng, rng() % 2) : RandomBytes(rng));
        break;
    }
  }
  return frames;
}

std::vector<Packet> SpeechFrames(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<Packet> frames;
  for (int i = 0; i < count; ++i) frames.push_back(RandomActive(rng, i % 3 == 0 ? 1 : 0));
  return frames;
}

// What the decoder object makes of `frames` with the frames in `lost` missing.
std::vector<int16_t> Expected(const std::vector<Packet>& frames, const std::vector<size_t>& lost = {}) {
  Stream stream(frames.begin(), frames.end());
  for (size_t i : lost) stream[i] = std::nullopt;
  std::vector<int16_t> samples;
  for (const Pcm& pcm : DecodeStream(stream)) samples.insert(samples.end(), pcm.begin(), pcm.end());
  return samples;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string LittleEndian(const std::vector<int16_t>& samples) {
  std::string s;
  for (int16_t v : samples) {
    s += static_cast<char>(static_cast<uint16_t>(v) & 0xFF);
    s += static_cast<char>(static_cast<uint16_t>(v) >> 8);
  }
  return s;
}

RunOptions StdoutTo(const std::string& path) {
  RunOptions o;
  o.stdout_path = path;
  return o;
}

RunOptions FileSizeLimit(long bytes) {
  RunOptions o;
  o.file_size_limit = bytes;
  return o;
}

class DecodeCliTest : public lorvan::test::ScratchDirTest {
 protected:

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Contents(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const {
    struct stat st {};
    return lstat(Path(name).c_str(), &st) == 0;
  }
  // Everything in the directory, so that a left-over temporary file shows.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  RunResult Decode(std::vector<std::string> args, const RunOptions& options = {}) const {
    args.insert(args.begin(), kDecode);
    return RunProgram(args, dir_, options);
  }

  // A second of a tone as a WAV file, such as a user might give in place of frames.
  void WriteSound(const std::string& name) const {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(Path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> pcm(8000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000.0 * std::sin(0.1 * i));
    sf_write_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(f);
  }
};

TEST_F(DecodeCliTest, DecodesBothLayoutsToWavAndRaw) {
  const std::vector<Packet> frames = MixedFrames(1, 120);
  const std::vector<int16_t> expected = Expected(frames);
  struct Case {
    bool word_aligned;
    const char* output;
    std::vector<std::string> flags;
    bool raw;
  };
  const Case cases[] = {
      {false, "out.wav", {}, false},
      {true, "out.wav", {"--word-aligned"}, false},
      {false, "out.raw", {}, true},
      {false, "OUT.PCM", {}, true},
      {true, "samples.wav", {"--word-aligned", "--raw"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + (c.word_aligned ? " word-aligned" : " packed"));
    const std::string input = Bytes(FrameFile(frames, c.word_aligned));
    Write("in.bit", input);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"in.bit", c.output});
    const RunResult r = Decode(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.raw) {
      EXPECT_EQ(Contents(c.output), LittleEndian(expected));
    } else {
      const Wav w = ReadWav(Path(c.output));
      ASSERT_TRUE(w.ok);
      EXPECT_EQ(w.info.samplerate, 8000);
      EXPECT_EQ(w.info.channels, 1);
      EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
      EXPECT_EQ(w.samples, expected);
    }
    EXPECT_EQ(Contents("in.bit"), input);  // the input is only read
    std::vector<std::string> names = {c.output, "in.bit"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Listing(), names);
    fs::remove(Path(c.output));
  }
}

TEST_F(DecodeCliTest, ReferenceStreamsDecodeExactlyInBothLayouts) {
  const std::vector<std::string> names = ConformanceStreams();
  ASSERT_FALSE(names.empty()) << "no conformance streams in " << ConformanceDir();
  int checked = 0;
  for (const std::string& name : names) {
    std::vector<LvsRecord> records;
    ASSERT_TRUE(ReadLvs(ConformanceDir() + "/streams/" + name + ".lvs", records)) << name;
    // A frame file holds one stream: only streams reset once, at the start, fit.
    if (std::count_if(records.begin(), records.end(), [](const LvsRecord& r) { return r.kind == LvsRecord::Init; }) !=
        1) {
      continue;
    }
    const std::vector<uint8_t> out = ReadFile(ConformanceDir() + "/expected/" + name + ".out");
    std::vector<int16_t> expected;
    for (size_t at = 4; at + 482 <= out.size(); at += 482) {  // past the reset's result: result, 240 samples
      for (size_t k = 0; k < 240; ++k) {
        expected.push_back(static_cast<int16_t>(out[at + 2 + 2 * k] | (out[at + 3 + 2 * k] << 8)));
      }
    }
    for (bool word_aligned : {false, true}) {
      SCOPED_TRACE(name + (word_aligned ? " word-aligned" : " packed"));
      // Lost frames hold a place in the file and go to the decoder as lost through --drop.
      std::vector<uint8_t> file;
      std::string drop;
      int frame = 0;
      for (const LvsRecord& r : records) {
        if (r.kind == LvsRecord::Init) continue;
        Packet p = r.bytes;
        if (r.kind == LvsRecord::Lost) {
          p = Untransmitted();
          drop += (drop.empty() ? "" : ",") + std::to_string(frame);
        }
        // The reference record's filler byte rides along as the second byte of a word.
        const int n = (word_aligned ? kWordBytes : kPackedBytes)[p[0] & 3];
        file.insert(file.end(), p.begin(), p.begin() + n);
        ++frame;
      }
      Write("in.bit", Bytes(file));
      std::vector<std::string> args = {"in.bit", "out.wav"};
      if (word_aligned) args.push_back("--word-aligned");
      if (!drop.empty()) args.insert(args.end(), {"--drop", drop});
      const RunResult r = Decode(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const Wav w = ReadWav(Path("out.wav"));
      ASSERT_TRUE(w.ok);
      EXPECT_TRUE(w.samples == expected);
      ++checked;
    }
  }
  EXPECT_GT(checked, 40);
}

TEST_F(DecodeCliTest, DropListHandsThoseFramesOverAsLost) {
  const std::vector<Packet> frames = SpeechFrames(2, 20);
  Write("in.bit", Bytes(FrameFile(frames, false)));
  struct Case {
    const char* list;
    std::vector<size_t> lost;
  };
  const Case cases[] = {
      {"0", {0}}, {"2-4", {2, 3, 4}}, {"1, 6", {1, 6}}, {"15-", {15, 16, 17, 18, 19}}, {"3,5-7,3", {3, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const RunResult r = Decode({"--drop", c.list, "in.bit", "out.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "lorvan-decode: dropped " + std::to_string(c.lost.size()) + " of 20 frames\n");
    EXPECT_EQ(Contents("out.raw"), LittleEndian(Expected(frames, c.lost)));
  }
  // Several --drop options add up.
  ASSERT_EQ(Decode({"--drop", "1", "--drop", "4-5", "in.bit", "out.raw"}).status, 0);
  EXPECT_EQ(Contents("out.raw"), LittleEndian(Expected(frames, {1, 4, 5})));

  // A number past the end is a mistake worth a word, not a failure.
  const RunResult r = Decode({"--drop", "3,500", "in.bit", "out.raw"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: --drop: frame 500 is past the last frame (19)"), std::string::npos) << r.err;
  EXPECT_EQ(Contents("out.raw"), LittleEndian(Expected(frames, {3})));
}

TEST_F(DecodeCliTest, DropRateLosesAReproducibleShare) {
  const std::vector<Packet> frames = SpeechFrames(3, 200);
  Write("in.bit", Bytes(FrameFile(frames, false)));
  const std::string plain = LittleEndian(Expected(frames));

  const RunResult a = Decode({"--drop-rate", "0.25", "--seed", "7", "in.bit", "a.raw"});
  const RunResult b = Decode({"--drop-rate", "0.25", "--seed", "7", "in.bit", "b.raw"});
  const RunResult c = Decode({"--drop-rate", "0.25", "--seed", "8", "in.bit", "c.raw"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(Contents("a.raw"), Contents("b.raw"));
  EXPECT_NE(Contents("a.raw"), Contents("c.raw"));
  EXPECT_NE(Contents("a.raw"), plain);
  EXPECT_EQ(Contents("a.raw").size(), plain.size());  // lost frames are concealed, not left out
  unsigned dropped = 0, total = 0;
  ASSERT_EQ(std::sscanf(a.err.c_str(), "lorvan-decode: dropped %u of %u frames", &dropped, &total), 2) << a.err;
  EXPECT_EQ(total, 200u);
  EXPECT_GE(dropped, 25u);
  EXPECT_LE(dropped, 75u);

  // Frame by frame, each output frame is the decoded frame or a lost one's fill-in.
  const std::string got = Contents("a.raw");
  unsigned differing = 0;
  for (size_t f = 0; f < 200; ++f) differing += got.compare(f * 480, 480, plain, f * 480, 480) != 0;
  EXPECT_GE(differing, dropped);

  ASSERT_EQ(Decode({"--drop-rate", "0", "in.bit", "zero.raw"}).status, 0);
  EXPECT_EQ(Contents("zero.raw"), plain);
  ASSERT_EQ(Decode({"--drop-rate", "1", "in.bit", "all.raw"}).status, 0);
  EXPECT_EQ(Contents("all.raw"), std::string(plain.size(), '\0'));  // nothing decoded ever: silence
}

TEST_F(DecodeCliTest, InfoCountsFramesAndRates) {
  std::mt19937 rng(4);
  // 6.3, 6.3, SID, untransmitted, untransmitted, 5.3, invalid 6.3, 5.3, 6.3.
  const std::vector<Packet> frames = {RandomActive(rng, 0),  RandomActive(rng, 0), RandomSid(rng),
                                      Untransmitted(),       Untransmitted(),      RandomActive(rng, 1),
                                      InvalidActive(rng, 0), RandomActive(rng, 1), RandomActive(rng, 0)};
  // 142 bytes as the bitstream sends them over 9 × 30 ms: 1136 bits / 0.27 s.
  for (bool word_aligned : {false, true}) {
    SCOPED_TRACE(word_aligned ? "word-aligned" : "packed");
    Write("in.bit", Bytes(FrameFile(frames, word_aligned)));
    const RunResult r = word_aligned ? Decode({"--info", "--word-aligned", "in.bit"}) : Decode({"--info", "in.bit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("file: in.bit\n") +
                         (word_aligned ? "layout: word-aligned\nbytes: 144\n" : "layout: packed\nbytes: 142\n") +
                         "frames: 9\n"
                         "  6.3 kbit/s frames: 4\n"
                         "  5.3 kbit/s frames: 2\n"
                         "  SID frames: 1\n"
                         "  untransmitted frames: 2\n"
                         "invalid parameters: 1 (frame 6 at byte " +
                         (word_aligned ? "76" : "74") +
                         ")\n"
                         "duration: 0.27 s\n"
                         "average bit rate: 4207 bit/s\n");
    EXPECT_EQ(Listing(), std::vector<std::string>{"in.bit"});  // nothing decoded, nothing written
  }

  // Cut into the last frame: the complete frames are counted, the status says the rest.
  Write("cut.bit", Bytes(FrameFile(frames, false)).substr(0, 142 - 5));
  const RunResult cut = Decode({"--info", "cut.bit"});
  EXPECT_EQ(cut.status, 3);
  EXPECT_NE(cut.out.find("frames: 8\n"), std::string::npos) << cut.out;
  EXPECT_EQ(cut.err,
            "lorvan-decode: cut.bit: byte 118: truncated 6.3 kbit/s frame: it takes 24 bytes, the input has 19 left; "
            "counted the 8 frames before it\n");
}

TEST_F(DecodeCliTest, PipesCarryFramesInAndAudioOut) {
  const std::vector<Packet> frames = MixedFrames(5, 60);
  Write("in.bit", Bytes(FrameFile(frames, false)));
  Write("words.bit", Bytes(FrameFile(frames, true)));
  ASSERT_EQ(Decode({"in.bit", "file.wav"}).status, 0);
  const std::string q = ShellQuote(kDecode);

  // Both ends pipes: the WAV header cannot be finished by seeking back.
  RunResult r = RunShell("cat in.bit | " + q + " - - | cat > piped.wav", dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Contents("piped.wav"), Contents("file.wav"));

  r = RunShell("cat words.bit | " + q + " --word-aligned --raw - - | cat > piped.raw", dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Contents("piped.raw"), LittleEndian(Expected(frames)));

  // Standard input from a file and standard output into one.
  r = RunShell(q + " - - < in.bit > redirected.wav", dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Contents("redirected.wav"), Contents("file.wav"));

  // --info reads a pipe too.
  r = RunShell("cat in.bit | " + q + " --info -", dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("file: standard input\n", 0), 0u) << r.out;
}

TEST_F(DecodeCliTest, BadInputIsNamedAndLeavesNothingBehind) {
  const std::string too_large = "byte 33554432: input larger than 32 MiB, too large for a bitstream file";
  auto sparse = [this](const std::string& name) {  // a byte past the bound, and no disk taken
    Write(name, "");
    fs::resize_file(Path(name), (32u << 20) + 1);
  };
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> args;
    bool needs_permissions;
    std::string message;
    std::string stdin_path;
  };
  const Case cases[] = {
      {"missing",
       [] {},
       {"missing.bit", "out.wav"},
       false,
       "lorvan-decode: missing.bit: cannot open: No such file or directory\n", ""},
      {"directory",
       [this] { fs::create_directory(Path("frames")); },
       {"frames", "out.wav"},
       false,
       "lorvan-decode: frames: is a directory, not a bitstream file\n", ""},
      {"empty",
       [this] { Write("empty.bit", ""); },
       {"empty.bit", "out.wav"},
       false,
       "lorvan-decode: empty.bit: byte 0: empty input, no frame to decode\n", ""},
      {"empty standard input",
       [] {},
       {"-", "out.wav"},
       false,
       "lorvan-decode: standard input: byte 0: empty input, no frame to decode\n", ""},
      {"no complete frame",
       [this] { Write("short.bit", std::string("\x01\x02\x03\x04\x05", 5)); },
       {"short.bit", "out.wav"},
       false,
       "lorvan-decode: short.bit: byte 0: truncated 5.3 kbit/s frame: it takes 20 bytes, the input has 5 left; "
       "no complete frame\n", ""},
      {"huge",
       [&] { sparse("huge.bit"); },
       {"huge.bit", "out.wav"},
       false,
       "lorvan-decode: huge.bit: " + too_large + "\n", ""},
      {"endless",
       [] {},
       {"/dev/zero", "out.wav"},
       false,
       "lorvan-decode: /dev/zero: " + too_large + "\n", ""},
      {"huge standard input",
       [&] { sparse("huge.bit"); },
       {"-", "out.wav"},
       false,
       "lorvan-decode: standard input: " + too_large +
           " (a capture that large is read when named as a file, not from standard input)\n",
       "huge.bit"},
      // Sound given for frames would decode to noise; with the arguments
      // swapped, the bitstream named as the output would be lost.
      {"a sound file",
       [this] { WriteSound("speech.wav"); },
       {"speech.wav", "out.wav"},
       false,
       "lorvan-decode: speech.wav: is a sound file (WAV (Microsoft)), not a bitstream file; lorvan-encode makes "
       "frames of sound\n", ""},
      {"arguments swapped",
       [this] {
         WriteSound("speech.wav");
         Write("frames.bit", Bytes(FrameFile(MixedFrames(10, 20), false)));
       },
       {"speech.wav", "frames.bit"},
       false,
       "lorvan-decode: speech.wav: is a sound file (WAV (Microsoft)), not a bitstream file; lorvan-encode makes "
       "frames of sound\n", ""},
      {"unreadable",
       [this] {
         Write("secret.bit", std::string(24, '\0'));
         fs::permissions(Path("secret.bit"), fs::perms::none);
       },
       {"secret.bit", "out.wav"},
       true,
       "lorvan-decode: secret.bit: cannot open: Permission denied\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.stdin_path = c.stdin_path.empty() ? "" : Path(c.stdin_path);
    if (c.needs_permissions && !PermissionsHold(kDecode, dir_, options)) continue;
    c.setup();
    Write("out.wav", "earlier");  // a failed run leaves an earlier output as it was
    const auto before = Snapshot(dir_);
    const std::vector<std::string> names = Listing();
    const RunResult r = Decode(c.args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(Listing(), names);
    EXPECT_TRUE(Snapshot(dir_) == before);
    fs::remove(Path("huge.bit"));
  }
}

TEST_F(DecodeCliTest, TruncatedLastFrameStillDecodesTheFramesBeforeIt) {
  const std::vector<Packet> frames = MixedFrames(6, 30);
  const std::vector<uint8_t> packed = FrameFile(frames, false);
  std::mt19937 rng(6);
  const Packet sid = RandomSid(rng);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> flags;
    std::string message;  // after "lorvan-decode: in.bit: "; empty: the layout hint alone
  };
  const Case cases[] = {
      {"6.3 kbit/s frame cut short",
       Bytes(packed) + std::string("\x00\x11\x22\x33\x44\x55\x66", 7),
       {},
       "byte " + std::to_string(packed.size()) +
           ": truncated 6.3 kbit/s frame: it takes 24 bytes, the input has 7 left; decoded the 30 frames before it"},
      {"half a word",
       Bytes(FrameFile(frames, true)) + "\x03",
       {"--word-aligned"},
       "byte " + std::to_string(FrameFile(frames, true).size()) +
           ": truncated untransmitted frame: it takes 2 bytes, the input has 1 left; decoded the 30 frames before "
           "it"},
      // A packed file read as word-aligned: the message points at the layout that fits.
      {"packed read as words",
       Bytes(FrameFile(frames, false)) + std::string(sid.begin(), sid.begin() + 4) + "\x03",
       {"--word-aligned"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("in.bit", c.bytes);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"in.bit", "out.wav"});
    const RunResult r = Decode(args);
    EXPECT_EQ(r.status, 3);
    if (!c.message.empty()) {
      // A hint on the layout may follow.
      EXPECT_EQ(r.err.rfind("lorvan-decode: in.bit: " + c.message, 0), 0u) << r.err;
      const Wav w = ReadWav(Path("out.wav"));
      ASSERT_TRUE(w.ok);
      EXPECT_EQ(w.samples, Expected(frames));
    } else {
      EXPECT_NE(r.err.find("(without --word-aligned it splits into whole frames: check the layout)"), std::string::npos)
          << r.err;
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.bit", "out.wav"}));
  }
}

TEST_F(DecodeCliTest, BinaryGarbageIsFramesAndSaysWhereItEndsInsideOne) {
  // No header tells frames from garbage: every first byte names a frame
  // kind, so any bytes split into frames and decode (to noise). What the
  // reader can tell is where they end inside a frame.
  std::mt19937 rng(12);
  std::string garbage(5000, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  static const char* const kKinds[4] = {"6.3 kbit/s", "5.3 kbit/s", "SID", "untransmitted"};
  std::vector<Packet> frames;
  size_t at = 0;
  for (;;) {
    const int field = static_cast<uint8_t>(garbage[at]) & 3;
    const size_t n = static_cast<size_t>(kPackedBytes[field]);
    if (at + n > garbage.size()) break;
    Packet p{};
    std::copy(garbage.begin() + static_cast<long>(at), garbage.begin() + static_cast<long>(at + n), p.begin());
    frames.push_back(p);
    at += n;
  }
  ASSERT_LT(at, garbage.size());  // this garbage ends inside a frame
  const int field = static_cast<uint8_t>(garbage[at]) & 3;
  Write("garbage.bit", garbage);
  RunResult r = Decode({"garbage.bit", "out.wav"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "lorvan-decode: garbage.bit: byte " + std::to_string(at) + ": truncated " + kKinds[field] +
                       " frame: it takes " + std::to_string(kPackedBytes[field]) + " bytes, the input has " +
                       std::to_string(garbage.size() - at) + " left; decoded the " + std::to_string(frames.size()) +
                       " frames before it\n");
  Wav w = ReadWav(Path("out.wav"));
  ASSERT_TRUE(w.ok);
  EXPECT_TRUE(w.samples == Expected(frames));
  // Cut where a frame ends, the same garbage decodes without a word.
  Write("garbage.bit", garbage.substr(0, at));
  r = Decode({"garbage.bit", "out.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  w = ReadWav(Path("out.wav"));
  ASSERT_TRUE(w.ok);
  EXPECT_TRUE(w.samples == Expected(frames));
}

TEST_F(DecodeCliTest, UnwritableOutputIsNamedAndLeavesNothingBehind) {
  const std::string input = Bytes(FrameFile(MixedFrames(7, 40), false));  // 40 frames: 19244 WAV bytes
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string output;
    RunOptions options;
    bool needs_permissions;
    std::string message;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"missing directory",
       [] {},
       "nodir/out.wav",
       {},
       false,
       "lorvan-decode: nodir/out.wav: cannot create a file in nodir: No such file or directory\n", {}},
      {"under a file",
       [] {},
       "in.bit/out.wav",
       {},
       false,
       "lorvan-decode: in.bit/out.wav: cannot create a file in in.bit: Not a directory\n", {}},
      {"the input itself",
       [] {},
       "in.bit",
       {},
       false,
       "lorvan-decode: in.bit: is the input file; it would be overwritten\n", {}},
      {"a link to the input",
       [this] { fs::create_symlink("in.bit", Path("alias.wav")); },
       "alias.wav",
       {},
       false,
       "lorvan-decode: alias.wav: is the input file; it would be overwritten\n", {}},
      {"full device on standard output",
       [] {},
       "-",
       StdoutTo("/dev/full"),
       false,
       "lorvan-decode: standard output: cannot write: No space left on device\n", {}},
      // A device is written in place: a full one fails the write, in both
      // of the ways the samples go out (a WAV file made in memory first).
      {"full device named",
       [] {},
       "/dev/full",
       {},
       false,
       "lorvan-decode: /dev/full: cannot write: No space left on device\n", {}},
      {"full device named, raw samples",
       [] {},
       "/dev/full",
       {},
       false,
       "lorvan-decode: /dev/full: cannot write: No space left on device\n",
       {"--raw"}},
      {"disk full half way",
       [this] { Write("out.wav", "earlier"); },
       "out.wav",
       FileSizeLimit(10000),
       false,
       "lorvan-decode: out.wav: cannot write: File too large\n", {}},
      {"read-only directory",
       [this] {
         fs::create_directory(Path("locked"));
         fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
       },
       "locked/out.wav",
       {},
       true,
       "lorvan-decode: locked/out.wav: cannot create a file in locked: Permission denied\n", {}},
      {"read-only file",
       [this] {
         Write("out.wav", "earlier");
         fs::permissions(Path("out.wav"), fs::perms::owner_read);
       },
       "out.wav",
       {},
       true,
       "lorvan-decode: out.wav: cannot write: Permission denied\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options = c.options;
    if (c.needs_permissions && !PermissionsHold(kDecode, dir_, options)) continue;
    Write("in.bit", input);
    c.setup();
    const std::vector<std::string> before = Listing();
    const auto files = Snapshot(dir_);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"in.bit", c.output});
    const RunResult r = Decode(args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
    EXPECT_EQ(Listing(), before);
    EXPECT_TRUE(Snapshot(dir_) == files);
  }
}

TEST_F(DecodeCliTest, DevicesAreWrittenInPlaceNotReplaced) {
  Write("in.bit", Bytes(FrameFile(MixedFrames(8, 10), false)));
  const RunResult r = Decode({"in.bit", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(DecodeCliTest, AFullFileSystemLeavesNothingBehind) {
  // A 16 KiB file system of the run's own: the WAV file (19244 bytes) does
  // not fit, and nothing of it may stay there, under its name or another.
  Write("in.bit", Bytes(FrameFile(MixedFrames(7, 40), false)));
  fs::create_directory(Path("small"));
  RunOptions options;
  options.small_fs_dir = "small";
  options.small_fs_bytes = 16384;
  const RunResult r = RunProgram(
      {"/bin/sh", "-c", ShellQuote(kDecode) + " in.bit small/out.wav; status=$?; ls -A small; exit $status"}, dir_,
      options);
  if (r.status == kCannotSetUp) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lorvan-decode: small/out.wav: cannot write: No space left on device\n");
  EXPECT_EQ(r.out, "");  // the listing of the full file system
}

TEST_F(DecodeCliTest, AToolStoppedMidWriteLeavesOnlyWhatWasThere) {
  // Long enough to decode that the signal comes while the file is being
  // written: the temporary file beside OUTPUT is there by then.
  Write("in.bit", Bytes(FrameFile(SpeechFrames(21, 120000), false)));
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    Write("out.wav", "earlier");
    const std::vector<std::string> before = Listing();
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);  // even where the test runs with them ignored
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    const std::string in = Path("in.bit"), out = Path("out.wav");
    char* argv[] = {const_cast<char*>(kDecode.c_str()), const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str()),
                    nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, kDecode.c_str(), nullptr, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    bool writing = false;
    for (int wait = 0; wait < 20000 && !writing; ++wait) {
      for (const std::string& n : Listing()) writing |= n.rfind(".out.wav.", 0) == 0;
      if (!writing) usleep(500);
    }
    kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(writing) << "the temporary file never showed";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
    if (signal_number != SIGKILL) {
      EXPECT_EQ(Listing(), before);
    } else {
      // Nothing can clean up after SIGKILL: the temporary file stays beside
      // OUTPUT (hidden, never under its name), and OUTPUT is untouched.
      std::vector<std::string> after = Listing();
      ASSERT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(after[0].rfind(".out.wav.", 0), 0u) << after[0];
      after.erase(after.begin());
      EXPECT_EQ(after, before);
      fs::remove(Path(Listing()[0]));
    }
    EXPECT_EQ(Contents("out.wav"), "earlier");
  }
}

TEST_F(DecodeCliTest, WhatAFileExpandsToIsBounded) {
  // A byte an untransmitted frame: 469 KiB of them are past 4 hours (480000
  // frames, a 230 MB WAV file), and each 1 MiB more is 8.7 hours more.
  Write("long.bit", std::string(480001, '\x03'));
  Write("out.wav", "earlier");
  const std::vector<std::string> before = Listing();
  RunResult r = Decode({"long.bit", "out.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lorvan-decode: long.bit: decodes to 480001 frames (4.00 hours) of audio, more than the 4 hours an input "
                   "may give; "
                   "raise the bound with --max-hours\n");
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(Contents("out.wav"), "earlier");
  EXPECT_EQ(Decode({"--info", "long.bit"}).status, 0);  // --info decodes nothing

  // At the bound and past it, raised or lowered: 0.001 hours are 120 frames.
  Write("120.bit", std::string(120, '\x03'));
  Write("121.bit", std::string(121, '\x03'));
  r = Decode({"--max-hours", "0.001", "121.bit", "out.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lorvan-decode: 121.bit: decodes to 121 frames (3.63 s) of audio, more than the 0.001 hours an input "
                   "may give; raise the bound with --max-hours\n");
  r = Decode({"--max-hours", "0.001", "120.bit", "out.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWav(Path("out.wav")).samples.size(), 120u * 240);
  // The bound counts frames, not bytes: word-aligned, the same bytes are half the frames.
  r = Decode({"--word-aligned", "--max-hours", "0.001", "121.bit", "out.raw"});
  EXPECT_EQ(r.status, 3) << r.err;  // 60 frames, the last byte cut short
}

TEST_F(DecodeCliTest, BadCommandLinesAreUsageErrors) {
  Write("in.bit", Bytes(FrameFile(MixedFrames(9, 5), false)));
  struct Case {
    std::vector<std::string> args;
    std::string message;  // somewhere in standard error
  };
  const Case cases[] = {
      {{}, "INPUT is required"},
      {{"in.bit"}, "OUTPUT is required"},
      {{"--info", "in.bit", "out.wav"}, "--info takes INPUT only"},
      {{"--info", "--drop", "1", "in.bit"}, "excludes"},
      {{"--loud", "in.bit", "out.wav"}, "--loud"},
      {{"--drop", "", "in.bit", "out.wav"}, "--drop: empty item"},
      {{"--drop", "x", "in.bit", "out.wav"}, "--drop: \"x\" is not a frame number"},
      {{"--drop", "5-3", "in.bit", "out.wav"}, "--drop: range \"5-3\" runs backwards"},
      {{"--drop", "1,,2", "in.bit", "out.wav"}, "--drop: empty item"},
      {{"--drop=-3", "in.bit", "out.wav"}, "--drop: \"-3\" is not a frame number"},
      {{"--drop-rate", "1.5", "in.bit", "out.wav"}, "--drop-rate"},
      {{"--seed", "3", "in.bit", "out.wav"}, "--seed requires --drop-rate"},
      {{"--drop", "99999999999999999999", "in.bit", "out.wav"}, "--drop: frame 99999999999999999999 is too large"},
      // Options that would do nothing are refused, not ignored.
      {{"--info", "--raw", "in.bit"}, "--raw excludes --info"},
      {{"--info", "-q", "in.bit"}, "excludes --info"},
      {{"--pt", "96", "in.bit", "out.wav"}, "--pt, --ssrc, --port and --window apply to captures"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " [" + a + "]";
    SCOPED_TRACE(joined);
    const RunResult r = Decode(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Listing(), std::vector<std::string>{"in.bit"});
  }
  const RunResult help = Decode({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("lorvan-decode [options] INPUT OUTPUT"), std::string::npos);
  // A description stands apart from its option's name, even after a long one.
  const size_t seed = help.out.find("Seed of the --drop-rate draws");
  ASSERT_NE(seed, std::string::npos);
  EXPECT_EQ(help.out.substr(seed - 2, 2), "  ") << help.out;
  const RunResult version = Decode({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("lorvan-decode ", 0), 0u) << version.out;
}

TEST_F(DecodeCliTest, SoundFilesOfEveryFormatAreRefusedAndTheBitstreamKept) {
  // The arguments swapped: `lorvan-decode speech.sph keep.bit` must not
  // replace the bitstream with noise, whatever the sound file's format.
  const std::string frames = Bytes(FrameFile(MixedFrames(10, 20), false));
  for (const test::SoundFile& s : test::SoundFilesOfEveryFormat(Path("scratch"))) {
    SCOPED_TRACE(s.format);
    Write("speech", Bytes(s.bytes));
    Write("keep.bit", frames);
    const RunResult r = Decode({"speech", "keep.bit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lorvan-decode: speech: is a sound file (" + s.format +
                         "), not a bitstream file; lorvan-encode makes frames of sound\n");
    EXPECT_EQ(Contents("keep.bit"), frames);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"keep.bit", "speech"}));
  }
}

TEST_F(DecodeCliTest, AFolderAsOutputHoldsTheOutputNamedAfterTheInput) {
  // As a capture's streams go into a folder, so does a frame file.
  const std::string frames = Bytes(FrameFile(MixedFrames(12, 8), false));
  Write("call.bit", frames);
  fs::create_directory(Path("out"));
  const RunResult r = Decode({"call.bit", "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  const Wav wav = ReadWav(Path("out/call.wav"));
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.samples.size(), 8u * 240);
  EXPECT_EQ(Decode({"--raw", "call.bit", "out/"}).status, 0);
  EXPECT_EQ(fs::file_size(Path("out/call.raw")), 8u * 480);
  // Standard input has no name to give the file.
  RunOptions from_stdin;
  from_stdin.stdin_path = Path("call.bit");
  const RunResult piped = Decode({"-", "out"}, from_stdin);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "lorvan-decode: out: is a folder, and standard input gives no name to write in it: name a file\n");
}

const std::string kSample = std::string(LORVAN_EXAMPLES_DIR) + "/synthetic_speech.bit";

size_t InfoCount(const std::string& info, const std::string& label) {
  const size_t at = info.find(label + ": ");
  return at == std::string::npos ? 0 : std::stoul(info.substr(at + label.size() + 2));
}

TEST_F(DecodeCliTest, BundledSampleHasSpeechPausesAndAnInvalidFrame) {
  const RunResult info = Decode({"--info", kSample});
  ASSERT_EQ(info.status, 0) << info.err;
  for (const char* kind :
       {"  6.3 kbit/s frames", "  5.3 kbit/s frames", "  SID frames", "  untransmitted frames", "invalid parameters"}) {
    EXPECT_GT(InfoCount(info.out, kind), 0u) << kind << "\n" << info.out;
  }
  const RunResult r = Decode({kSample, "sample.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav w = ReadWav(Path("sample.wav"));
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.samples.size(), InfoCount(info.out, "frames") * 240);
  // Speech loud enough to hear, never clipped, and quiet in the pauses.
  size_t loud = 0, clipped = 0;
  for (size_t f = 0; f + 240 <= w.samples.size(); f += 240) {
    double sum = 0;
    for (size_t i = f; i < f + 240; ++i) {
      sum += static_cast<double>(w.samples[i]) * w.samples[i];
      clipped += w.samples[i] == 32767 || w.samples[i] == -32768;
    }
    loud += std::sqrt(sum / 240) > 1000;
  }
  EXPECT_GT(loud, w.samples.size() / 240 / 3);
  EXPECT_EQ(clipped, 0u);
}

TEST_F(DecodeCliTest, BundledSampleIsWhatItsGeneratorWrites) {
  const RunResult r = RunProgram({LORVAN_MAKE_SAMPLE_PROGRAM, Path("fresh.bit")}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream committed(kSample, std::ios::binary);
  ASSERT_TRUE(committed) << kSample;
  EXPECT_TRUE(Contents("fresh.bit") == std::string(std::istreambuf_iterator<char>(committed), {}))
      << "rerun lorvan_make_sample examples/synthetic_speech.bit and commit the result";
}

}  // namespace
}  // namespace lorvan::test
