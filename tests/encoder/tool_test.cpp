// lorvan-encode as a user runs it: what it refuses, what it converts, the
// frames it writes.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

const std::string kTool = LORVAN_ENCODE_TOOL;

class EncodeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lorvan-encode-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A second of a 200 Hz tone in the given format.
  std::string WriteWav(const std::string& name, int rate, int channels, int subtype) const {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subtype;
    const std::string path = Path(name);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    std::vector<short> pcm(static_cast<size_t>(rate * channels));
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>(8000.0 * std::sin(i / channels * 0.157));
    sf_writef_short(f, pcm.data(), rate);
    sf_close(f);
    return path;
  }

  // Runs the tool; returns its exit status, with its error output in `err`.
  int Run(const std::string& args, std::string& err) const {
    const std::string log = Path("stderr.txt");
    const int status = std::system((kTool + " " + args + " 2>'" + log + "'").c_str());
    std::ifstream in(log);
    err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::vector<unsigned char> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string dir_;
};

TEST_F(EncodeTool, RefusesWhatIsNotSpeechItCanRead) {
  {
    std::ofstream text(Path("notes.wav"));
    text << "not audio\n";
  }
  std::string err;
  EXPECT_EQ(Run("'" + Path("notes.wav") + "' '" + Path("out.bit") + "'", err), 1);
  EXPECT_NE(err.find("notes.wav"), std::string::npos) << err;
  EXPECT_EQ(Run("'" + Path("missing.wav") + "' '" + Path("out.bit") + "'", err), 1);
  EXPECT_NE(err.find("missing.wav"), std::string::npos) << err;
  const std::string ok = WriteWav("ok.wav", 8000, 1, SF_FORMAT_PCM_16);
  EXPECT_NE(Run("--rate 8 '" + ok + "' '" + Path("out.bit") + "'", err), 0);
  EXPECT_NE(Run("'" + ok + "'", err), 0);  // no output named
  EXPECT_EQ(Run("'" + ok + "' '" + Path("no/such/dir/out.bit") + "'", err), 1);
}

TEST_F(EncodeTool, ResamplesAndMixesDownOtherFormats) {
  // A second of sound at any rate and channel count becomes a second at 8 kHz.
  struct Case {
    const char* name;
    int rate, channels, subtype;
  };
  for (const Case& c : {Case{"wide.wav", 16000, 1, SF_FORMAT_PCM_16}, Case{"cd.wav", 44100, 2, SF_FORMAT_PCM_16},
                        Case{"float.wav", 8000, 1, SF_FORMAT_FLOAT}}) {
    const std::string in = WriteWav(c.name, c.rate, c.channels, c.subtype);
    std::string err;
    ASSERT_EQ(Run("'" + in + "' '" + Path("out.bit") + "'", err), 0) << err;
    EXPECT_NE(err.find("taken as 8000 Hz mono 16-bit"), std::string::npos) << err;
    const size_t frames = Read(Path("out.bit")).size() / 24;
    EXPECT_GE(frames, 33u) << c.name;
    EXPECT_LE(frames, 35u) << c.name;
  }
}

TEST_F(EncodeTool, WritesFramesOfTheChosenRate) {
  const std::string in = WriteWav("tone.wav", 8000, 1, SF_FORMAT_PCM_16);
  // 8000 samples: 34 frames, the last one part silence.
  struct Case {
    const char* args;
    size_t bytes;
    unsigned char type_field;
  };
  for (const Case& c : {Case{"", 34 * 24, 0}, Case{"--rate 6.3", 34 * 24, 0}, Case{"--rate 5.3", 34 * 20, 1}}) {
    std::string err;
    ASSERT_EQ(Run(std::string(c.args) + " -q '" + in + "' '" + Path("tone.bit") + "'", err), 0) << err;
    const std::vector<unsigned char> out = Read(Path("tone.bit"));
    ASSERT_EQ(out.size(), c.bytes) << c.args;
    for (size_t at = 0; at < out.size(); at += c.bytes / 34) EXPECT_EQ(out[at] & 3, c.type_field) << at;
  }
}

}  // namespace
