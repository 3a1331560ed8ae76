// lorvan-decode on captures the tests write: several streams with losses,
// reordering, duplicates, late and malformed packets and pauses, each
// checked sample for sample against decoding the sender's frames directly
// with a lost frame for every frame of a packet that never made it and an
// untransmitted frame for every frame time nothing was sent for.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bitstream/unpack.h"
#include "tools/testing/capture_builder.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "tools/testing/frames.h"
#include "wav_file.h"

namespace lorvan::test {
namespace {

namespace fs = std::filesystem;

const std::string kDecode = LORVAN_DECODE_PROGRAM;

using Slots = std::vector<std::optional<Packet>>;

// A talk as the sender's 30 ms frame slots: spurts of speech, each closed by
// a SID frame and followed by a pause in which nothing is sent.
Slots Talk(uint32_t seed, const std::vector<std::pair<int, int>>& spurts_and_pauses, bool both_rates) {
  std::mt19937 rng(seed);
  Slots slots;
  for (const auto& [spurt, pause] : spurts_and_pauses) {
    for (int i = 0; i < spurt; ++i) slots.push_back(RandomActive(rng, both_rates ? static_cast<int>(rng() % 2) : 0));
    if (pause == 0) continue;
    slots.push_back(RandomSid(rng));
    for (int i = 1; i < pause; ++i) slots.push_back(std::nullopt);
  }
  return slots;
}

struct Sent {
  RtpFields fields;
  std::vector<Packet> frames;
  size_t first_slot;
};

// Up to `per_packet` frames a packet, never across a pause; the first packet
// of each talk spurt carries the marker.
std::vector<Sent> Packetize(const Slots& slots, size_t per_packet, const RtpFields& base) {
  std::vector<Sent> sent;
  uint16_t seq = base.sequence;
  bool after_pause = true;
  for (size_t i = 0; i < slots.size();) {
    if (!slots[i]) {
      after_pause = true;
      ++i;
      continue;
    }
    Sent s{base, {}, i};
    s.fields.sequence = seq++;
    s.fields.timestamp = base.timestamp + static_cast<uint32_t>(240 * i);
    s.fields.marker = after_pause;
    while (s.frames.size() < per_packet && i < slots.size() && slots[i]) s.frames.push_back(*slots[i++]);
    after_pause = false;
    sent.push_back(s);
  }
  return sent;
}

// What the network and the capture did to one stream, and what a receiver
// must therefore decode.
struct Plan {
  Flow flow;
  std::vector<uint16_t> vlan;
  IpOptions ip;
  Slots slots;
  std::vector<Sent> sent;
  struct Arrival {
    size_t sent;
    Bytes rtp;
  };
  std::vector<Arrival> arrivals;
  std::set<size_t> unusable;  // sent packets whose frames are concealed
  uint64_t duplicated = 0, late = 0, reordered = 0, malformed = 0;
  uint64_t unkeyed = 0;  // broken below the stream (not counted with it)

  Plan(const Flow& f, Slots s, size_t per_packet, const RtpFields& base) : flow(f), slots(std::move(s)) {
    sent = Packetize(slots, per_packet, base);
    for (size_t i = 0; i < sent.size(); ++i) arrivals.push_back({i, Rtp(sent[i].fields, Payload(sent[i].frames))});
  }

  size_t Where(size_t i) const {
    for (size_t k = 0; k < arrivals.size(); ++k)
      if (arrivals[k].sent == i) return k;
    throw std::logic_error("not there");
  }
  void Lose(size_t i) {
    arrivals.erase(arrivals.begin() + static_cast<long>(Where(i)));
    unusable.insert(i);
  }
  void Duplicate(size_t i) {  // again, right after the next packet
    const size_t k = Where(i);
    arrivals.insert(arrivals.begin() + static_cast<long>(std::min(k + 2, arrivals.size())), arrivals[k]);
    ++duplicated;
  }
  void Swap(size_t i) {  // i and the packet after it swap places
    const size_t k = Where(i);
    std::swap(arrivals[k], arrivals[k + 1]);
    ++reordered;
  }
  void Delay(size_t i, size_t places) {  // beyond the window: too late
    const size_t k = Where(i);
    const Arrival a = arrivals[k];
    arrivals.erase(arrivals.begin() + static_cast<long>(k));
    arrivals.insert(arrivals.begin() + static_cast<long>(k + places), a);
    unusable.insert(i);
    ++late;
  }
  void Break(size_t i, Bytes rtp, bool keyed) {
    arrivals[Where(i)].rtp = std::move(rtp);
    unusable.insert(i);
    ++(keyed ? malformed : unkeyed);
  }
  Bytes SentBytes(size_t i) const { return Rtp(sent[i].fields, Payload(sent[i].frames)); }

  // The frames a receiver hands its decoder, from the first frames received
  // to the last: the sender's own, a lost frame for each frame of an unusable
  // packet, an untransmitted frame for each slot nothing was sent for.
  Stream Expected() const {
    std::vector<long> carrier(slots.size(), -1);
    for (size_t i = 0; i < sent.size(); ++i)
      for (size_t k = 0; k < sent[i].frames.size(); ++k) carrier[sent[i].first_slot + k] = static_cast<long>(i);
    size_t first = 0, last = sent.size() - 1;
    while (unusable.count(first)) ++first;
    while (unusable.count(last)) --last;
    Stream stream;
    for (size_t t = sent[first].first_slot; t < sent[last].first_slot + sent[last].frames.size(); ++t) {
      if (carrier[t] < 0) {
        stream.push_back(Untransmitted());
      } else if (unusable.count(static_cast<size_t>(carrier[t]))) {
        stream.push_back(std::nullopt);
      } else {
        stream.push_back(slots[t]);
      }
    }
    return stream;
  }

  // The report's counts, from the same plan.
  std::map<std::string, uint64_t> Report() const {
    std::map<std::string, uint64_t> r;
    size_t first = 0, last = sent.size() - 1;
    while (unusable.count(first)) ++first;
    while (unusable.count(last)) --last;
    r["packets"] = arrivals.size() - unkeyed;
    r["packets.decoded"] = sent.size() - unusable.size();
    for (const char* zero : {"packets.other payload types", "packets.empty", "packets.stray", "sequence restarts",
                             "timestamp faults", "gaps shortened", "gaps cut to the packet times"})
      r[zero] = 0;
    r["packets.duplicated"] = duplicated;
    r["packets.late"] = late;
    r["packets.malformed"] = malformed;
    r["reordered"] = reordered;
    r["lost"] = 0;
    for (size_t i = first; i <= last; ++i) r["lost"] += unusable.count(i);
    const Stream e = Expected();
    r["frames"] = e.size();
    for (const char* k : {"frames.6.3 kbit/s", "frames.5.3 kbit/s", "frames.SID", "frames.untransmitted",
                          "frames.pause", "frames.lost"})
      r[k] = 0;
    // Pause frames are the untransmitted frames of empty slots; the sender
    // sends no untransmitted frames of its own here.
    static const char* kKinds[4] = {"frames.6.3 kbit/s", "frames.5.3 kbit/s", "frames.SID", "frames.pause"};
    for (const std::optional<Packet>& f : e) ++r[f ? kKinds[(*f)[0] & 3] : "frames.lost"];
    return r;
  }
};

struct Record {
  double time;
  Bytes frame;
};

// The stream's arrivals as Ethernet frames, 30 ms apart from `start`.
std::vector<Record> Records(const Plan& p, double start) {
  std::vector<Record> out;
  for (size_t k = 0; k < p.arrivals.size(); ++k)
    out.push_back({start + 0.03 * static_cast<double>(k), Ethernet(UdpIp(p.flow, p.arrivals[k].rtp, p.ip), p.vlan)});
  return out;
}

Bytes PcapOf(std::vector<Record> records, int dlt = DLT_EN10MB) {
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.time < b.time; });
  PcapWriter w(dlt);
  for (const Record& r : records) w.Add(r.frame, r.time);
  return w.Finish();
}

std::vector<int16_t> Samples(const Stream& stream) {
  std::vector<int16_t> s;
  for (const Pcm& pcm : DecodeStream(stream)) s.insert(s.end(), pcm.begin(), pcm.end());
  return s;
}

// "name: value" lines of each "stream N:" block, nested names as "parent.name".
std::map<std::string, std::map<std::string, uint64_t>> ParseReports(const std::string& text) {
  std::map<std::string, std::map<std::string, uint64_t>> blocks;
  std::string block, parent;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.rfind("stream ", 0) == 0) {
      block = line.substr(line.find(": ") + 2);
      continue;
    }
    const size_t indent = line.find_first_not_of(' ');
    const size_t colon = line.rfind(": ");
    if (block.empty() || indent == 0 || indent == std::string::npos || colon == std::string::npos) {
      if (indent == 0) block.clear();
      continue;
    }
    const std::string name = line.substr(indent, colon - indent);
    const std::string value = line.substr(colon + 2);
    if (value.find_first_not_of("0123456789") != std::string::npos) continue;
    if (indent == 2) parent = name;
    blocks[block][indent == 2 ? name : parent + "." + name] = std::stoull(value);
  }
  return blocks;
}

// Three streams to decode (one IPv4 behind a VLAN tag with every kind of
// trouble, one IPv6 behind two tags with two frames a packet and both
// counters wrapping, one back the other way with CSRCs, header extensions
// and padding), a stream of another payload type, and traffic that is not
// RTP at all.
struct Call {
  Plan a{Flow{"10.0.0.1", 40000, "10.0.0.2", 5004}, Talk(11, {{20, 8}, {30, 5}, {25, 12}, {40, 0}}, false), 1,
         RtpFields{2, 4, false, 1000, 160000, 0x0A0A0A0A}};
  Plan b{Flow{"2001:db8::5", 6000, "2001:db8::9", 6002}, Talk(12, {{16, 6}, {24, 9}, {30, 0}}, true), 2,
         RtpFields{2, 4, false, 65530, 0xFFFFF100u, 0x0B0B0B0B}};
  Plan c{Flow{"10.0.0.2", 5004, "10.0.0.1", 40000}, Talk(13, {{18, 4}, {22, 0}}, true), 1,
         RtpFields{2, 4, false, 7, 0, 0x0C0C0C0C, 2, 1, 3}};
  Plan d{Flow{"10.0.0.7", 7000, "10.0.0.2", 7002}, Talk(14, {{10, 0}}, false), 1,
         RtpFields{2, 8, false, 1, 0, 0x0D0D0D0D}};
  Bytes capture;

  Call() {
    a.vlan = {0x8100};
    a.Lose(5);
    a.Lose(40);
    a.Lose(41);
    a.Lose(20);  // the SID before a pause
    a.Lose(52);  // the first packet of a talk spurt
    a.Duplicate(10);
    a.Duplicate(60);
    a.Swap(30);
    a.Swap(70);
    a.Delay(80, 12);
    Bytes cut = a.SentBytes(45);
    cut.pop_back();  // the payload ends inside a frame
    a.Break(45, cut, true);
    Bytes pad = a.SentBytes(46);
    pad[0] |= 0x20;
    pad.back() = 200;  // padding longer than the packet
    a.Break(46, pad, true);
    Bytes v1 = a.SentBytes(47);
    v1[0] = static_cast<uint8_t>((v1[0] & 0x3F) | 0x40);  // RTP version 1
    a.Break(47, v1, false);

    b.vlan = {0x88A8, 0x8100};
    b.ip.ipv6_headers = {0, 60};
    b.Lose(4);  // two frames
    b.Duplicate(12);
    b.Swap(20);

    c.Swap(3);

    std::vector<Record> records = Records(a, 100.0);
    for (const std::vector<Record>& more : {Records(b, 100.31), Records(c, 100.52), Records(d, 100.0)})
      records.insert(records.end(), more.begin(), more.end());
    Bytes arp = Ethernet(UdpIp(a.flow, {1, 2, 3}));
    arp[12] = 0x08, arp[13] = 0x06;
    Bytes tcp = UdpIp(a.flow, Bytes(30, 0x41));
    tcp[9] = 6;
    Bytes rtcp = Rtp(RtpFields{2, 72, true, 1, 0, 0x0A0A0A0A}, Bytes(16, 0));  // 0x80 | 72 = 200: a sender report
    records.push_back({100.5, arp});
    records.push_back({100.6, Ethernet(tcp)});
    records.push_back({100.7, Ethernet(UdpIp(Flow{"10.0.0.1", 5060, "10.0.0.2", 5060}, Bytes(40, 'I')))});
    records.push_back({101.0, Ethernet(UdpIp(Flow{"10.0.0.1", 40001, "10.0.0.2", 5005}, rtcp))});
    capture = PcapOf(records);
  }
};

class CaptureCliTest : public lorvan::test::ScratchDirTest {
 protected:
  std::vector<std::string> Listing(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sub.empty() ? dir_ : Path(sub))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Contents(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  RunResult Decode(const std::vector<std::string>& args, const RunOptions& options = {}) const {
    std::vector<std::string> command{kDecode};
    command.insert(command.end(), args.begin(), args.end());
    return RunProgram(command, dir_, options);
  }
  void ExpectSamples(const std::string& name, const Stream& expected) const {
    const Wav w = ReadWav(Path(name));
    ASSERT_TRUE(w.ok) << name;
    EXPECT_EQ(w.info.samplerate, 8000);
    EXPECT_EQ(w.info.channels, 1);
    EXPECT_EQ(w.samples.size(), expected.size() * 240) << name;
    EXPECT_TRUE(w.samples == Samples(expected)) << name;
  }
};

const char* kNameA = "call-0a0a0a0a-10.0.0.1_40000-10.0.0.2_5004.wav";
const char* kNameB = "call-0b0b0b0b-2001.db8..5_6000-2001.db8..9_6002.wav";
const char* kNameC = "call-0c0c0c0c-10.0.0.2_5004-10.0.0.1_40000.wav";

TEST_F(CaptureCliTest, EveryStreamDecodesAsItsReceiverWould) {
  const Call call;
  WriteFile(Path("call.pcap"), call.capture);
  const RunResult r = Decode({"call.pcap", "call.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Listing(), (std::vector<std::string>{kNameA, kNameB, kNameC, "call.pcap"}));
  ExpectSamples(kNameA, call.a.Expected());
  ExpectSamples(kNameB, call.b.Expected());
  ExpectSamples(kNameC, call.c.Expected());

  // The plan exercises what it is meant to.
  const Stream ea = call.a.Expected();
  EXPECT_GE(std::count(ea.begin(), ea.end(), std::nullopt), 8);
  EXPECT_GE(std::count(ea.begin(), ea.end(), std::optional<Packet>(Untransmitted())), 20);

  const auto reports = ParseReports(r.err);
  ASSERT_EQ(reports.size(), 3u) << r.err;
  EXPECT_EQ(reports.at("SSRC 0x0a0a0a0a, 10.0.0.1:40000 -> 10.0.0.2:5004"), call.a.Report()) << r.err;
  EXPECT_EQ(reports.at("SSRC 0x0b0b0b0b, [2001:db8::5]:6000 -> [2001:db8::9]:6002"), call.b.Report()) << r.err;
  EXPECT_EQ(reports.at("SSRC 0x0c0c0c0c, 10.0.0.2:5004 -> 10.0.0.1:40000"), call.c.Report()) << r.err;
  EXPECT_NE(r.err.find("  output: " + std::string(kNameA) + "\n"), std::string::npos) << r.err;

  const size_t rtp = call.a.arrivals.size() - 1 + call.b.arrivals.size() + call.c.arrivals.size() +
                     call.d.arrivals.size();
  EXPECT_EQ(r.err.substr(0, r.err.find("stream 1:")),
            "capture: pcap, Ethernet\n"
            "packet records: " + std::to_string(rtp + 5) + "\n"
            "  RTP: " + std::to_string(rtp) + "\n"
            "  RTP left out by --ssrc or --port: 0\n"
            "  RTCP: 1\n"
            "  UDP, not RTP: 2\n"  // the version-1 packet and the SIP-like datagram
            "  IP, not UDP: 1\n"
            "  not IP: 1\n"
            "  IP fragments: 0\n"
            "  malformed: 0\n"
            "RTP streams: 4 (3 with payload type 4)\n");

  // -q: the same files, and no report.
  fs::create_directory(Path("quiet"));
  const RunResult quiet = Decode({"-q", "call.pcap", "quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(Contents("quiet/" + std::string(kNameA).substr(5)), Contents(kNameA));
}

TEST_F(CaptureCliTest, OneMatchingStreamIsWrittenToTheOutputItself) {
  const Call call;
  WriteFile(Path("call.pcap"), call.capture);
  struct Case {
    std::vector<std::string> args;
    const Plan* plan;
  };
  const Case cases[] = {
      {{"--ssrc", "0x0b0b0b0b"}, &call.b},
      {{"--ssrc", "202116108"}, &call.c},  // decimal
      {{"--port", "6002"}, &call.b},
      {{"--pt", "8"}, &call.d},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"call.pcap", "one.wav"});
    const RunResult r = Decode(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"call.pcap", "one.wav"}));
    ExpectSamples("one.wav", c.plan->Expected());
    EXPECT_EQ(ParseReports(r.err).size(), 1u);
    fs::remove(Path("one.wav"));
  }
  // --port takes either end: 5004 is the destination of one stream and the source of another.
  ASSERT_EQ(Decode({"--port", "5004", "call.pcap", "two.raw"}).status, 0);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"call.pcap", "two-0a0a0a0a-10.0.0.1_40000-10.0.0.2_5004.raw",
                                                 "two-0c0c0c0c-10.0.0.2_5004-10.0.0.1_40000.raw"}));
}

// More streams than a bank's group holds, of many lengths, each with its
// own losses: every output is what its stream gives alone.
TEST_F(CaptureCliTest, ManyStreamsDecodeTogetherEachAsAlone) {
  constexpr int kStreams = 70;
  std::mt19937 rng(77);
  std::vector<Plan> plans;
  std::vector<Record> records;
  for (int i = 0; i < kStreams; ++i) {
    const int spurt = 1 + static_cast<int>(rng() % 40);
    Plan p{Flow{"10.1.0." + std::to_string(i + 1), static_cast<uint16_t>(20000 + 2 * i), "10.2.0.1", 5004},
           Talk(100 + i, {{spurt, 1 + static_cast<int>(rng() % 6)}, {1 + static_cast<int>(rng() % 30), 0}}, true),
           1 + rng() % 3, RtpFields{2, 4, false, static_cast<uint16_t>(rng()), static_cast<uint32_t>(rng()),
                                    0x10000000u + static_cast<uint32_t>(i)}};
    // A packet lost inside a talk spurt (a lost SID ends its pause otherwise).
    const size_t lose = p.sent.size() > 3 ? 1 + rng() % (p.sent.size() - 2) : 0;
    const auto& frames = lose ? p.sent[lose].frames : std::vector<Packet>{};
    if (lose && std::none_of(frames.begin(), frames.end(), [](const Packet& f) { return (f[0] & 3) == 2; })) {
      p.Lose(lose);
    }
    const std::vector<Record> more = Records(p, 100.0 + 0.001 * i);
    records.insert(records.end(), more.begin(), more.end());
    plans.push_back(std::move(p));
  }
  WriteFile(Path("many.pcap"), PcapOf(records));
  fs::create_directory(Path("out"));
  const std::string blocked = "out/10000021-10.1.0.34_20066-10.2.0.1_5004.wav";
  fs::create_directory(Path(blocked));  // a folder where stream 33's output would go
  // A capture is written whole or not at all: one output that cannot be
  // written leaves the other 69 unwritten too.
  RunResult r = Decode({"-q", "many.pcap", "out"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(blocked), std::string::npos) << r.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 1);
  fs::remove(Path(blocked));
  // Every output is held open until all are complete: a soft limit on open
  // files below the number of streams is raised, not a failure.
  RunOptions few_files;
  few_files.open_files_limit = 32;
  r = Decode({"-q", "many.pcap", "out"}, few_files);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < kStreams; ++i) {
    char name[80];
    std::snprintf(name, sizeof name, "out/%08x-10.1.0.%d_%d-10.2.0.1_5004.wav", 0x10000000u + i, i + 1, 20000 + 2 * i);
    ExpectSamples(name, plans[i].Expected());
  }
}

TEST_F(CaptureCliTest, WritesIntoADirectoryAndToStandardOutput) {
  const Call call;
  WriteFile(Path("call.pcap"), call.capture);
  fs::create_directory(Path("out"));
  RunResult r = Decode({"call.pcap", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string tag_a = std::string(kNameA).substr(5);
  EXPECT_EQ(Listing("out"), (std::vector<std::string>{tag_a, std::string(kNameB).substr(5),
                                                      std::string(kNameC).substr(5)}));
  ExpectSamples("out/" + tag_a, call.a.Expected());
  r = Decode({"--raw", "--ssrc", "0x0a0a0a0a", "call.pcap", "out/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(Path("out/0a0a0a0a-10.0.0.1_40000-10.0.0.2_5004.raw")));

  // One stream to a pipe; several cannot share it.
  const std::string q = ShellQuote(kDecode);
  r = RunShell(q + " --ssrc 0x0a0a0a0a call.pcap - | cat > piped.wav", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Contents("piped.wav"), Contents("out/" + tag_a));
  r = RunShell(q + " call.pcap - | cat > several.wav", dir_);
  EXPECT_EQ(r.status, 0);  // the status of cat
  EXPECT_EQ(Contents("several.wav"), "");
  EXPECT_NE(r.err.find("lorvan-decode: standard output: takes one stream, and 3 streams match: choose one with "
                       "--ssrc or --port, or name a file or a directory\n"),
            std::string::npos)
      << r.err;
  // A capture piped in is read from memory.
  r = RunShell("cat call.pcap | " + q + " --ssrc 0x0a0a0a0a - stdin.wav", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Contents("stdin.wav"), Contents("out/" + tag_a));
}

TEST_F(CaptureCliTest, EveryFormatGivesTheSameAudio) {
  const Call call;
  std::vector<PcapngRecord> records;
  for (const Record& r : Records(call.b, 5.0)) records.push_back({r.frame, r.time});
  PcapWriter nano(DLT_EN10MB, true);
  PcapWriter micro(DLT_EN10MB);
  for (const PcapngRecord& r : records) nano.Add(r.frame, r.time), micro.Add(r.frame, r.time);
  const Bytes pcap = micro.Finish();
  const std::pair<const char*, Bytes> files[] = {
      {"a.pcap", pcap},
      {"b.pcap", SwapPcapByteOrder(pcap)},
      {"c.pcap", nano.Finish()},
      {"d.pcapng", Pcapng(1, records, false)},
      {"e.pcapng", Pcapng(1, records, true)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    WriteFile(Path(name), bytes);
    const RunResult r = Decode({name, "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSamples("out.wav", call.b.Expected());
  }
}

TEST_F(CaptureCliTest, InfoReportsAndWritesNothing) {
  std::mt19937 rng(3);
  Slots slots = {RandomActive(rng, 0), RandomActive(rng, 1), RandomActive(rng, 0), RandomSid(rng),
                 std::nullopt,         std::nullopt,         RandomActive(rng, 0), RandomActive(rng, 0)};
  Plan p(Flow{}, slots, 1, RtpFields{2, 4, false, 100, 0, 0x01020304});
  p.Lose(1);
  p.Duplicate(4);
  Plan other(Flow{"10.9.9.9", 9, "10.0.0.2", 9}, Talk(4, {{3, 0}}, false), 1, RtpFields{2, 0, false, 1, 0, 0xFFFFFFFF});
  std::vector<Record> records = Records(p, 1.0);
  const std::vector<Record> more = Records(other, 1.01);
  records.insert(records.end(), more.begin(), more.end());
  WriteFile(Path("x.pcap"), PcapOf(records));
  const RunResult r = Decode({"--info", "x.pcap"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "file: x.pcap\n"
            "capture: pcap, Ethernet\n"
            "packet records: 9\n"
            "  RTP: 9\n"
            "  RTP left out by --ssrc or --port: 0\n"
            "  RTCP: 0\n"
            "  UDP, not RTP: 0\n"
            "  IP, not UDP: 0\n"
            "  not IP: 0\n"
            "  IP fragments: 0\n"
            "  malformed: 0\n"
            "RTP streams: 2 (1 with payload type 4)\n"
            "stream 1: SSRC 0x01020304, 10.0.0.1:40000 -> 10.0.0.2:5004\n"
            "  packets: 6\n"
            "    decoded: 5\n"
            "    other payload types: 0\n"
            "    empty: 0\n"
            "    duplicated: 1\n"
            "    late: 0\n"
            "    stray: 0\n"
            "    malformed: 0\n"
            "  reordered: 0\n"
            "  lost: 1\n"
            "  frames: 8\n"
            "    6.3 kbit/s: 4\n"
            "    5.3 kbit/s: 0\n"
            "    SID: 1\n"
            "    untransmitted: 0\n"
            "    pause: 2\n"
            "    lost: 1\n"
            "  sequence restarts: 0\n"
            "  timestamp faults: 0\n"
            "  gaps shortened: 0\n"
            "  gaps cut to the packet times: 0\n"
            "  duration: 0.24 s\n"
            "other stream: SSRC 0xffffffff, 10.9.9.9:9 -> 10.0.0.2:9: 3 packets of payload type 0\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"x.pcap"});
}

TEST_F(CaptureCliTest, BadCapturesAndBadOptionsAreNamed) {
  const Call call;
  WriteFile(Path("call.pcap"), call.capture);
  WriteFile(Path("frames.bit"), Bytes(24, 0x00));
  Bytes garbage = call.capture;
  garbage.resize(24);
  garbage[4] = 7;  // an unknown major version
  WriteFile(Path("garbage.pcap"), garbage);
  PcapWriter wifi(DLT_IEEE802_11);
  wifi.Add(Bytes(30, 0), 0);
  WriteFile(Path("wifi.pcap"), wifi.Finish());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // a line of standard error
  };
  const Case cases[] = {
      {{"--pt", "18", "call.pcap", "x.wav"}, 1,
       "lorvan-decode: call.pcap: no RTP stream of payload type 18; the capture has:\n"
       "  SSRC 0x0a0a0a0a, 10.0.0.1:40000 -> 10.0.0.2:5004: " + std::to_string(call.a.arrivals.size() - 1) +
           " packets of payload type 4\n"},
      {{"--ssrc", "0x1", "call.pcap", "x.wav"}, 1,
       "lorvan-decode: call.pcap: no RTP stream of payload type 4, SSRC 0x00000001; --ssrc and --port leave out "
       "all " + std::to_string(call.a.arrivals.size() - 1 + call.b.arrivals.size() + call.c.arrivals.size() +
                               call.d.arrivals.size()) + " RTP packets\n"},
      {{"garbage.pcap", "x.wav"}, 1, "lorvan-decode: garbage.pcap: cannot read the capture: "},
      {{"wifi.pcap", "x.wav"}, 1, "lorvan-decode: wifi.pcap: link-layer type 105 (802.11) is not supported: "},
      {{"--word-aligned", "call.pcap", "x.wav"}, 2,
       "lorvan-decode: --word-aligned, --drop, --drop-rate and --seed apply to frame files, and INPUT is a capture\n"},
      {{"--drop", "3", "call.pcap", "x.wav"}, 2, "apply to frame files, and INPUT is a capture\n"},
      {{"--pt", "4", "frames.bit", "x.wav"}, 2,
       "lorvan-decode: --pt, --ssrc, --port and --window apply to captures, and INPUT is a frame file\n"},
      {{"--window", "0", "call.pcap", "x.wav"}, 2, "--window"},
      {{"--window", "65", "call.pcap", "x.wav"}, 2, "--window"},
      {{"--pt", "128", "call.pcap", "x.wav"}, 2, "--pt"},
      {{"--ssrc", "0xcafe0000f", "call.pcap", "x.wav"}, 2, "is not an SSRC"},
      {{"--ssrc", "12ab", "call.pcap", "x.wav"}, 2, "is not an SSRC"},
      {{"--port", "0", "call.pcap", "x.wav"}, 2, "--port"},
      {{"--ssrc", "0x0a0a0a0a", "call.pcap", "call.pcap"}, 1,
       "lorvan-decode: call.pcap: is the input file; it would be overwritten\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult r = Decode(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("x.wav")));
  }
  EXPECT_EQ(Contents("call.pcap"), std::string(call.capture.begin(), call.capture.end()));
}

TEST_F(CaptureCliTest, GarbageAndHugeCapturesAreNamed) {
  const Call call;
  const Bytes header(call.capture.begin(), call.capture.begin() + 24);
  std::mt19937 rng(17);
  Bytes garbage = header;
  for (int i = 0; i < 3000; ++i) garbage.push_back(static_cast<uint8_t>(rng()));
  Bytes claims_4gib = header;
  for (uint8_t b : {0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF}) claims_4gib.push_back(b);
  claims_4gib.resize(claims_4gib.size() + 100, 0);
  std::vector<PcapngRecord> records;
  for (const Record& r : Records(call.c, 1.0)) records.push_back({r.frame, r.time});
  Bytes ng = Pcapng(1, records, false);
  ng.resize(28 + 20);  // the section and the interface, then garbage
  for (int i = 0; i < 3000; ++i) ng.push_back(static_cast<uint8_t>(rng()));
  WriteFile(Path("garbage.pcap"), garbage);
  WriteFile(Path("header.pcap"), header);
  WriteFile(Path("cut.pcap"), Bytes(header.begin(), header.begin() + 10));
  WriteFile(Path("secret.pcap"), call.capture);
  fs::permissions(Path("secret.pcap"), fs::perms::none);
  WriteFile(Path("claims.pcap"), claims_4gib);
  WriteFile(Path("garbage.pcapng"), ng);
  // 40 MiB, sparse: the call, then empty records to the end.
  WriteFile(Path("huge.pcap"), call.capture);
  fs::resize_file(Path("huge.pcap"), 40u << 20);
  const uint64_t empty_records = ((40u << 20) - call.capture.size()) / 16;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_name;
    int status;
    std::string message;  // the start of standard error
    bool needs_permissions = false;
  };
  const Case cases[] = {
      {"no records", {"header.pcap", "x.wav"}, "", 1,
       "lorvan-decode: header.pcap: no RTP stream of payload type 4; the capture holds no RTP at all\n", false},
      {"cut inside its header", {"cut.pcap", "x.wav"}, "", 1,
       "lorvan-decode: cut.pcap: cannot read the capture: truncated dump file; tried to read 24 file header bytes, "
       "only got 6\n",  // libpcap counts past the magic
       false},
      {"unreadable", {"secret.pcap", "x.wav"}, "", 1, "lorvan-decode: secret.pcap: cannot open: Permission denied\n",
       true},
      {"garbage records", {"garbage.pcap", "x.wav"}, "", 1,
       "lorvan-decode: garbage.pcap: packet 1: invalid packet capture length ", false},
      {"a record of 4 GiB", {"claims.pcap", "x.wav"}, "", 1,
       "lorvan-decode: claims.pcap: packet 1: invalid packet capture length 4294967280, bigger than snaplen of "
       "262144\nlorvan-decode: claims.pcap: no RTP stream of payload type 4; the capture holds no RTP at all\n",
       false},
      {"garbage blocks", {"garbage.pcapng", "x.wav"}, "", 1,
       "lorvan-decode: garbage.pcapng: packet 1: pcapng block size ", false},
      // Read from a pipe, a capture is held in memory, with a frame file's bound.
      {"a huge capture piped in", {"-", "x.wav"}, "huge.pcap", 1,
       "lorvan-decode: standard input: byte 33554432: input larger than 32 MiB, too large for a bitstream file (a "
       "capture that large is read when named as a file, not from standard input)\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    if (c.needs_permissions && !PermissionsHold(kDecode, dir_, options)) continue;
    const auto before = Snapshot(dir_);
    if (!c.stdin_name.empty()) options.stdin_path = Path(c.stdin_name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), kDecode);
    const RunResult r = RunProgram(args, dir_, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
    EXPECT_TRUE(Snapshot(dir_) == before);
  }
  // Named, it is read as it goes: the streams before the cut record decode.
  const RunResult r = Decode({"--ssrc", "0x0c0c0c0c", "huge.pcap", "huge.wav"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("lorvan-decode: huge.pcap: packet " + std::to_string(call.a.arrivals.size() +
                                                                             call.b.arrivals.size() +
                                                                             call.c.arrivals.size() +
                                                                             call.d.arrivals.size() + 4 +
                                                                             empty_records + 1) +
                       ": truncated dump file"),
            std::string::npos)
      << r.err;
  ExpectSamples("huge.wav", call.c.Expected());
}

TEST_F(CaptureCliTest, ADamagedCaptureGivesWhatCameBeforeTheDamage) {
  const Call call;
  // The stream on its own, cut inside its last record.
  Bytes file = PcapOf(Records(call.c, 1.0));
  file.resize(file.size() - 3);
  WriteFile(Path("cut.pcap"), file);
  const RunResult r = Decode({"cut.pcap", "cut.wav"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("lorvan-decode: cut.pcap: packet " + std::to_string(call.c.arrivals.size()) +
                       ": truncated dump file"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("; decoded the packets before it\n"), std::string::npos) << r.err;
  Plan c = call.c;
  c.Lose(c.sent.size() - 1);
  ExpectSamples("cut.wav", c.Expected());

  // Random damage over the whole call: the program must never crash.
  std::mt19937 rng(99);
  for (int round = 0; round < 25; ++round) {
    Bytes damaged = call.capture;
    for (int k = 0; k < 40; ++k) damaged[24 + rng() % (damaged.size() - 24)] = static_cast<uint8_t>(rng());
    WriteFile(Path("damaged.pcap"), damaged);
    const RunResult d = Decode({"damaged.pcap", "out"});
    EXPECT_TRUE(d.status == 0 || d.status == 1 || d.status == 3) << round << ": " << d.status << "\n" << d.err;
  }
}

// One frame a packet, `count` packets `spacing` seconds apart, each
// timestamp `step` frame times after the last.
Bytes SteadyCapture(int count, double spacing, uint32_t step) {
  std::mt19937 rng(5);
  std::vector<Record> records;
  for (int k = 0; k < count; ++k) {
    const RtpFields f{2, 4, k == 0, static_cast<uint16_t>(k), static_cast<uint32_t>(k) * step * 240u, 0x0D0D0D0D};
    records.push_back({50.0 + spacing * k, Ethernet(UdpIp(Flow{}, Rtp(f, Payload({RandomActive(rng, 0)}))))});
  }
  return PcapOf(records);
}

TEST_F(CaptureCliTest, WhatACaptureExpandsToIsBoundedByItsPacketTimes) {
  // 300 packets in 6 s whose timestamps call for a minute's pause before
  // each: filled in, 299 minutes of audio (a 1.4 GB WAV file) from 21 KB.
  const Bytes hostile = SteadyCapture(300, 0.02, 2000);
  WriteFile(Path("ahead.pcap"), hostile);
  RunResult r = Decode({"ahead.pcap", "ahead.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Wav w = ReadWav(Path("ahead.wav"));
  ASSERT_TRUE(w.ok);
  const double allowed_frames = 300 + 299 * 0.02 * 1.01 / 0.03 + 67;
  EXPECT_LE(static_cast<double>(w.samples.size()) / 240, allowed_frames);
  EXPECT_GE(w.samples.size() / 240, 300u);
  const auto report = ParseReports(r.err).at("SSRC 0x0d0d0d0d, 10.0.0.1:40000 -> 10.0.0.2:5004");
  EXPECT_GE(report.at("gaps cut to the packet times"), 290u) << r.err;

  // Timestamps that agree with the packet times keep their pauses: the
  // same minute's pauses, a minute apart.
  WriteFile(Path("calm.pcap"), SteadyCapture(4, 60.0, 2001));
  r = Decode({"calm.pcap", "calm.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWav(Path("calm.wav")).samples.size(), (4 + 3 * 2000) * 240u);
}

TEST_F(CaptureCliTest, AStreamBeyondTheBoundFailsTheWholeCapture) {
  // 0.0025 hours are 300 frames: the second stream has 301.
  const Call call;
  WriteFile(Path("call.pcap"), call.capture);
  WriteFile(Path("long.pcap"), SteadyCapture(301, 0.03, 1));
  WriteFile(Path("a.wav"), Bytes{1, 2, 3});
  const auto before = Snapshot(dir_);
  RunResult r = Decode({"--max-hours", "0.0025", "long.pcap", "a.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lorvan-decode: long.pcap: stream 1 (SSRC 0x0d0d0d0d, 10.0.0.1:40000 -> 10.0.0.2:5004) decodes "
                   "to more than the 0.0025 hours an input may give; raise the bound with --max-hours\n");
  EXPECT_TRUE(Snapshot(dir_) == before);
  r = Decode({"--max-hours", "0.00251", "long.pcap", "a.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadWav(Path("a.wav")).samples.size(), 301 * 240u);
  for (const char* bad : {"0", "-1", "10001", "x", "nan", "inf"}) {
    SCOPED_TRACE(bad);
    r = Decode({"--max-hours", bad, "call.pcap", "out.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is not a number of hours above 0, at most 10000 hours"), std::string::npos) << r.err;
  }
}

TEST_F(CaptureCliTest, OneUnwritableStreamWritesNoneOfTheCapture) {
  // All of a capture or nothing: the second stream's name is a folder, so
  // the first (which replaces a file) and the third are not written either.
  const Call call;
  WriteFile(Path("call.pcap"), call.capture);
  fs::create_directories(Path("out/" + std::string(kNameB).substr(5)));
  WriteFile(Path("out/" + std::string(kNameA).substr(5)), Bytes{1, 2, 3});
  const auto before = Snapshot(dir_);
  const RunResult r = Decode({"-q", "call.pcap", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lorvan-decode: out/" + std::string(kNameB).substr(5) +
                       ": is a directory; nothing written (of 3 streams: all or none)\n");
  EXPECT_TRUE(Snapshot(dir_) == before);
  EXPECT_EQ(Contents("out/" + std::string(kNameA).substr(5)), "\x01\x02\x03");
}

TEST_F(CaptureCliTest, AStoppedCaptureLeavesNoneOfItsStreams) {
  // 80 streams: all are held as temporary files until the last is complete,
  // more than a small table of them for the signal handler would hold.
  std::mt19937 rng(8);
  std::vector<Record> records;
  for (int s = 0; s < 80; ++s) {
    const Flow flow{"10.0.1." + std::to_string(s + 1), static_cast<uint16_t>(41000 + s), "10.0.0.2", 5004};
    for (int k = 0; k < 150; ++k) {
      std::vector<Packet> frames;
      for (int f = 0; f < 10; ++f) frames.push_back(RandomActive(rng, 0));
      const RtpFields fields{2, 4, k == 0, static_cast<uint16_t>(k), static_cast<uint32_t>(k) * 2400u,
                             0x5000u + static_cast<uint32_t>(s)};
      records.push_back({10.0 + 0.3 * k + 0.001 * s, Ethernet(UdpIp(flow, Rtp(fields, Payload(frames))))});
    }
  }
  WriteFile(Path("many.pcap"), PcapOf(records));
  fs::create_directory(Path("out"));
  const std::string in = Path("many.pcap"), out = Path("out");
  char* argv[] = {const_cast<char*>(kDecode.c_str()), const_cast<char*>("-q"), const_cast<char*>(in.c_str()),
                  const_cast<char*>(out.c_str()), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, kDecode.c_str(), nullptr, &attr, argv, environ), 0);
  posix_spawnattr_destroy(&attr);
  size_t held = 0;
  for (int wait = 0; wait < 40000 && held < 70; ++wait) {
    held = Listing("out").size();
    if (held < 70) usleep(250);
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_GE(held, 70u) << "the temporary files never showed";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_EQ(Listing("out"), std::vector<std::string>{});
}

}  // namespace
}  // namespace lorvan::test
