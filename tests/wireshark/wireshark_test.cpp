// The codec plugin as Wireshark loads it: the project's host drives it with
// Wireshark's own plugin loader and the RTP player's calls, and must give
// lorvan-decode's samples for the same frames; tshark lists it. Wireshark
// ignores WIRESHARK_PLUGIN_DIR for root, so as root every Wireshark program
// runs as nobody, the plugin in a folder that user can read.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/io/frame_file.h"
#include "tools/testing/capture_builder.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "tools/testing/frames.h"
#include "wav_file.h"

namespace lorvan::test {
namespace {

namespace fs = std::filesystem;

const std::string kHost = LORVAN_WIRESHARK_HOST;
const std::string kPlugin = LORVAN_WIRESHARK_PLUGIN;
const std::string kTshark = LORVAN_TSHARK;
const std::string kDecode = LORVAN_DECODE_PROGRAM;
const std::string kWireshark = LORVAN_WIRESHARK;
const std::string kExamples = LORVAN_EXAMPLES_DIR;

// In CI (LORVAN_REQUIRE_WIRESHARK_TESTS=1) what would skip fails.
#define SKIP_OR_FAIL(reason)                                                   \
  do {                                                                         \
    const char* required = std::getenv("LORVAN_REQUIRE_WIRESHARK_TESTS");      \
    if (required != nullptr && std::string(required) == "1") FAIL() << reason; \
    GTEST_SKIP() << reason;                                                    \
  } while (0)

class WiresharkTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    fs::permissions(dir_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::create_directories(Path("plugins/4.0/codecs"));
    fs::copy_file(kPlugin, Path("plugins/4.0/codecs/lorvan.so"));
    fs::create_directory(Path("home"));
    fs::create_directory(Path("out"));
    if (geteuid() == 0) {
      options_.as_nobody = true;
      for (const char* writable : {"home", "out"}) {
        fs::permissions(Path(writable), fs::perms::all);  // nobody's
      }
      if (RunProgram({kHost, "--help"}, dir_, options_).status != 0) {
        unusable_ = "running as root, and the user nobody cannot run " + kHost + " here";
      }
    }
  }

  // A Wireshark program with the plugin folder and a home of the test's own.
  RunResult RunWireshark(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "HOME=" + Path("home"), "XDG_CONFIG_HOME=" + Path("home/.config"),
                               "WIRESHARK_PLUGIN_DIR=" + Path("plugins")});
    return RunProgram(args, dir_, options_);
  }

  RunOptions options_;
  std::string unusable_;
};

struct SentPacket {
  RtpFields fields;
  Bytes payload;
  std::vector<Packet> whole;  // the frames the payload holds whole
};

// One stream's packets in sending order: frames of both rates, SID and
// untransmitted frames, one to four a packet, a pause in transmission, and
// the sequence numbers wrapping.
std::vector<SentPacket> TalkWithPause(uint32_t ssrc, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<SentPacket> sent;
  uint16_t sequence = 65533;
  uint32_t timestamp = 1000;
  for (int i = 0; i < 14; ++i) {
    SentPacket p;
    p.fields.ssrc = ssrc;
    p.fields.sequence = sequence++;
    p.fields.timestamp = timestamp;
    p.fields.marker = i == 0 || i == 8;
    for (int k = 0; k <= i % 4; ++k) {
      const int pick = static_cast<int>(rng() % 8);
      p.whole.push_back(pick < 3 ? RandomActive(rng, 0) : pick < 6 ? RandomActive(rng, 1)
                        : pick < 7 ? RandomSid(rng) : Untransmitted());
    }
    p.payload = Payload(p.whole);
    timestamp += 240 * static_cast<uint32_t>(p.whole.size());
    if (i == 7) timestamp += 240 * 25;  // nothing sent for 750 ms
    sent.push_back(p);
  }
  return sent;
}

// Payloads the player hands over as they are: cut inside a frame (the whole
// frames before it decode), without a whole frame, and empty (both give nothing).
std::vector<SentPacket> DamagedPayloads(uint32_t ssrc, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<SentPacket> sent;
  auto add = [&](std::vector<Packet> whole, const Bytes& tail) {
    SentPacket p;
    p.fields.ssrc = ssrc;
    p.fields.sequence = static_cast<uint16_t>(100 + sent.size());
    p.fields.timestamp = static_cast<uint32_t>(240 * 4 * sent.size());
    p.payload = Payload(whole);
    p.payload.insert(p.payload.end(), tail.begin(), tail.end());
    p.whole = std::move(whole);
    sent.push_back(p);
  };
  const Packet active = RandomActive(rng, 0);
  const Packet sid = RandomSid(rng);
  add({RandomActive(rng, 1), RandomActive(rng, 0)}, {});
  add({RandomActive(rng, 0), Untransmitted()}, Bytes(active.begin(), active.begin() + 10));
  add({}, Bytes(sid.begin(), sid.begin() + 3));
  add({}, {});
  add({RandomSid(rng), RandomActive(rng, 1)}, Bytes(1, 0x01));
  add({RandomActive(rng, 1)}, {});
  return sent;
}

struct Arrival {
  const SentPacket* packet;
  double time;
};

std::vector<int16_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// What lorvan-decode makes of the frames `sent` holds whole, in sending order.
std::vector<int16_t> DecodedByTool(const std::vector<SentPacket>& sent, const std::string& dir,
                                   const std::string& name) {
  std::vector<Packet> frames;
  for (const SentPacket& p : sent) frames.insert(frames.end(), p.whole.begin(), p.whole.end());
  WriteFile(dir + "/" + name + ".bit", FrameFile(frames, false));
  const RunResult r = RunProgram({kDecode, name + ".bit", name + ".wav"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return ReadWav(dir + "/" + name + ".wav").samples;
}

TEST_F(WiresharkTest, PlayerCallsGiveLorvanDecodesSamplesUnderBothNames) {
  if (!unusable_.empty()) SKIP_OR_FAIL(unusable_);
  const std::vector<SentPacket> talk = TalkWithPause(0x0A0A0A0A, 7);
  const std::vector<SentPacket> damaged = DamagedPayloads(0x0B0B0B0B, 8);

  // The two streams interleaved; in the talk, packets 2 and 3 and 9 and 10
  // swap places (across the wrap and after the pause).
  std::vector<const SentPacket*> talk_order;
  for (const SentPacket& p : talk) talk_order.push_back(&p);
  std::swap(talk_order[2], talk_order[3]);
  std::swap(talk_order[9], talk_order[10]);
  PcapWriter capture(DLT_EN10MB);
  const Flow talk_flow, damaged_flow{"10.0.0.3", 40002, "10.0.0.4", 5006};
  for (size_t i = 0; i < talk_order.size(); ++i) {
    capture.Add(Ethernet(UdpIp(talk_flow, Rtp(talk_order[i]->fields, talk_order[i]->payload))), 0.03 * i);
    if (i < damaged.size()) {
      capture.Add(Ethernet(UdpIp(damaged_flow, Rtp(damaged[i].fields, damaged[i].payload))), 0.03 * i + 0.01);
    }
  }
  WriteFile(Path("call.pcap"), capture.Finish());

  const std::vector<int16_t> talk_expected = DecodedByTool(talk, dir_, "talk");
  const std::vector<int16_t> damaged_expected = DecodedByTool(damaged, dir_, "damaged");
  ASSERT_FALSE(talk_expected.empty());
  ASSERT_EQ(damaged_expected.size(), 7u * 240);

  for (const bool upper_case : {false, true}) {
    SCOPED_TRACE(upper_case ? "upper-case name" : "the table's name");
    std::vector<std::string> args = {kHost, Path("call.pcap"), Path("out")};
    if (upper_case) args.insert(args.begin() + 1, "--upper-case");
    const RunResult r = RunWireshark(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("stream 0a0a0a0a: 14 packets, channels 1, frequency 8000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stream 0b0b0b0b: 6 packets, channels 1, frequency 8000"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadRaw(Path("out/0a0a0a0a.raw")), talk_expected);
    EXPECT_EQ(ReadRaw(Path("out/0b0b0b0b.raw")), damaged_expected);
  }
}

// tshark -G plugins: name (padded with spaces), version, type and path, tab-separated.
bool ListsPlugin(const std::string& listing, const std::string& path) {
  const std::vector<std::string> row = {"lorvan.so", LORVAN_VERSION, "codec", path};
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream columns(line);
    for (std::string f; std::getline(columns, f, '\t');) fields.push_back(f.substr(0, f.find_last_not_of(' ') + 1));
    if (fields == row) return true;
  }
  return false;
}

TEST_F(WiresharkTest, TsharkListsThePluginWithItsVersion) {
  if (!unusable_.empty()) SKIP_OR_FAIL(unusable_);
  if (kTshark.empty()) SKIP_OR_FAIL("tshark not found: install tshark (scripts/install-deps.sh)");
  const RunResult r = RunWireshark({kTshark, "-G", "plugins"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ListsPlugin(r.out, Path("plugins/4.0/codecs/lorvan.so"))) << r.out << r.err;
  EXPECT_EQ(r.err, "");
}

// cmake --install puts it in Wireshark's versioned folder under the prefix,
// where tshark finds it.
TEST_F(WiresharkTest, InstallsIntoWiresharksVersionedPluginFolder) {
  if (!unusable_.empty()) SKIP_OR_FAIL(unusable_);
  if (kTshark.empty()) SKIP_OR_FAIL("tshark not found: install tshark (scripts/install-deps.sh)");
  const RunResult install = RunProgram(
      {LORVAN_CMAKE, "--install", LORVAN_BUILD_DIR, "--component", "wireshark", "--prefix", Path("prefix")}, dir_);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  std::string plugins = Path("prefix/lib/");
  if (!std::string(LORVAN_MULTIARCH).empty()) plugins += LORVAN_MULTIARCH "/";
  plugins += "wireshark/plugins";
  ASSERT_TRUE(fs::is_regular_file(plugins + "/4.0/codecs/lorvan.so")) << install.out;
  fs::permissions(Path("prefix"), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const RunResult r = RunWireshark({"/usr/bin/env", "WIRESHARK_PLUGIN_DIR=" + plugins, kTshark, "-G", "plugins"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ListsPlugin(r.out, plugins + "/4.0/codecs/lorvan.so")) << r.out << r.err;
}

// A frame file as one stream on UDP port 5004, two frames a packet, each
// packet captured when its frames are due: no losses or gaps, so that the
// player inserts nothing.
Bytes CallCapture(const std::string& frame_file) {
  std::ifstream in(frame_file, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const tools::FrameRead read = tools::ReadFrames(bytes.data(), bytes.size(), tools::FrameLayout::Packed);
  EXPECT_EQ(read.status, tools::ReadStatus::Ok) << frame_file;
  PcapWriter capture(DLT_EN10MB);
  RtpFields rtp;
  rtp.marker = true;
  for (size_t i = 0; i < read.frames.size(); i += 2) {
    Bytes payload;
    for (size_t k = i; k < i + 2 && k < read.frames.size(); ++k) {
      const tools::FileFrame& f = read.frames[k];
      payload.insert(payload.end(), f.bytes.begin(), f.bytes.begin() + f.size);
    }
    rtp.timestamp = static_cast<uint32_t>(240 * i);
    capture.Add(Ethernet(UdpIp(Flow{}, Rtp(rtp, payload))), 1766000000.0 + 0.03 * static_cast<double>(i));
    rtp.marker = false;
    ++rtp.sequence;
  }
  return capture.Finish();
}

// The real player under Xvfb: its exported WAV holds lorvan-decode's samples.
// LORVAN_WIRESHARK_SCREENSHOT=PATH also keeps a picture of the player there.
TEST_F(WiresharkTest, RtpPlayerExportsLorvanDecodesSamples) {
  if (!LORVAN_GUI_TESTS) GTEST_SKIP() << "GUI tests are off in this build tree (LORVAN_GUI_TESTS=OFF)";
  if (!unusable_.empty()) SKIP_OR_FAIL(unusable_);
  for (const std::string& program : {kWireshark, std::string(LORVAN_XVFB), std::string(LORVAN_XDOTOOL)}) {
    if (program.empty()) SKIP_OR_FAIL("wireshark, Xvfb or xdotool not found: install wireshark-qt, xvfb and xdotool "
                                      "(scripts/install-deps.sh)");
  }
  const std::string example = kExamples + "/speech-5.3-dtx.bit";
  WriteFile(Path("call.pcap"), CallCapture(example));
  const char* screenshot = std::getenv("LORVAN_WIRESHARK_SCREENSHOT");
  std::vector<std::string> args = {LORVAN_GUI_EXPORT, Path("call.pcap"), "5004", Path("out/export.wav")};
  if (screenshot != nullptr) args.push_back(Path("out/player.png"));
  const RunResult r = RunWireshark(args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  if (screenshot != nullptr) fs::copy_file(Path("out/player.png"), screenshot, fs::copy_options::overwrite_existing);

  const Wav exported = ReadWav(Path("out/export.wav"));
  ASSERT_TRUE(exported.ok) << r.out;
  EXPECT_EQ(exported.info.channels, 1);
  EXPECT_EQ(exported.info.samplerate, 8000);
  ASSERT_EQ(RunProgram({kDecode, example, "frames.wav"}, dir_).status, 0);
  ASSERT_EQ(RunProgram({kDecode, "call.pcap", "call.wav"}, dir_).status, 0);
  const std::vector<int16_t> expected = ReadWav(Path("frames.wav")).samples;
  EXPECT_EQ(expected.size(), 264u * 240);
  EXPECT_TRUE(exported.samples == expected) << exported.samples.size() << " samples exported, " << expected.size()
                                            << " decoded";
  EXPECT_TRUE(ReadWav(Path("call.wav")).samples == expected);
}

}  // namespace
}  // namespace lorvan::test
