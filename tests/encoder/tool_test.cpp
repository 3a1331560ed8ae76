// lorvan-encode as a user runs it: what it refuses, what it converts, the
// frames it writes.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using lorvan::test::RunOptions;
using lorvan::test::RunResult;

const std::string kTool = LORVAN_ENCODE_TOOL;

class EncodeTool : public lorvan::test::ScratchDirTest {
 protected:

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
  EXPECT_EQ(Run("'" + ok + "' '" + Path("no/such/dir/out.bit") + "'", err), 1);
}

TEST_F(EncodeTool, BadCommandLinesAreUsageErrorsAsInTheOtherTools) {
  WriteWav("ok.wav", 8000, 1, SF_FORMAT_PCM_16);
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the first line of standard error
  };
  const Case cases[] = {
      {{"--rate", "8", "ok.wav", "out.bit"}, "lorvan-encode: --rate: 8 not in {6.3,5.3}"},
      {{"ok.wav"}, "lorvan-encode: OUTPUT is required"},
      {{}, "lorvan-encode: INPUT is required"},
      {{"--loud", "ok.wav", "out.bit"}, "lorvan-encode: The following argument was not expected: --loud"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), kTool);
    const RunResult r = lorvan::test::RunProgram(args, dir_);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
    EXPECT_FALSE(fs::exists(Path("out.bit")));
  }
  const RunResult version = lorvan::test::RunProgram({kTool, "--version"}, dir_);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("lorvan-encode ", 0), 0u) << version.out;
  const RunResult help = lorvan::test::RunProgram({kTool, "--help"}, dir_);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: lorvan-encode [OPTIONS] INPUT OUTPUT"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("1-byte untransmitted frames between them"), std::string::npos) << help.out;
}

TEST_F(EncodeTool, AnExistingSoundFileIsNotWrittenOverWithoutForce) {
  // `lorvan-encode speech.wav victim.wav`: the second sound file stays.
  WriteWav("speech.wav", 8000, 1, SF_FORMAT_PCM_16);
  WriteWav("victim.wav", 16000, 1, SF_FORMAT_PCM_16);
  const std::vector<unsigned char> victim = Read(Path("victim.wav"));
  RunResult r = lorvan::test::RunProgram({kTool, "speech.wav", "victim.wav"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lorvan-encode: victim.wav: is a sound file (WAV (Microsoft)); frames would replace it "
                   "(--force writes them anyway)\n");
  EXPECT_EQ(Read(Path("victim.wav")), victim);
  // A stream written before is replaced, and --force replaces a sound file.
  ASSERT_EQ(lorvan::test::RunProgram({kTool, "-q", "speech.wav", "out.bit"}, dir_).status, 0);
  ASSERT_EQ(lorvan::test::RunProgram({kTool, "-q", "--rate", "5.3", "speech.wav", "out.bit"}, dir_).status, 0);
  EXPECT_EQ(Read(Path("out.bit")).size(), 34u * 20);
  r = lorvan::test::RunProgram({kTool, "-q", "--force", "speech.wav", "victim.wav"}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read(Path("victim.wav")).size(), 34u * 24);
}

TEST_F(EncodeTool, ReadsStandardInputInAnyFormat) {
  // FLAC is one libsndfile cannot read from a pipe itself.
  for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = format;
    SNDFILE* f = sf_open(Path("in.snd").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<short> pcm(4800);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>(6000.0 * std::sin(i * 0.2));
    sf_writef_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(f);
    std::string err;
    ASSERT_EQ(Run("-q '" + Path("in.snd") + "' '" + Path("file.bit") + "'", err), 0) << err;
    ASSERT_EQ(Run("-q - '" + Path("piped.bit") + "' < '" + Path("in.snd") + "'", err), 0) << err;
    EXPECT_EQ(Read(Path("piped.bit")), Read(Path("file.bit")));
    EXPECT_EQ(Read(Path("piped.bit")).size(), 20u * 24);
  }
  std::string err;
  EXPECT_EQ(Run("- '" + Path("empty.bit") + "' < /dev/null", err), 1);
  EXPECT_EQ(err, "lorvan-encode: standard input: empty, no sound in it\n");
}

TEST_F(EncodeTool, AWavCutShortIsEncodedAsFarAsItGoesAndSaysSo) {
  // The header announces 8000 samples; the file holds 2000 of them.
  WriteWav("cut.wav", 8000, 1, SF_FORMAT_PCM_16);
  fs::resize_file(Path("cut.wav"), 44 + 2 * 2000);
  const RunResult r = lorvan::test::RunProgram({kTool, "-q", "cut.wav", "cut.bit"}, dir_);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "lorvan-encode: cut.wav: cut short: its header announces more sound than the file holds; "
                   "encoded the 0.25 s it holds\n");
  EXPECT_EQ(Read(Path("cut.bit")).size(), 9u * 24);  // 2000 samples: 9 frames
  // A whole file says nothing of the kind.
  WriteWav("whole.wav", 8000, 1, SF_FORMAT_PCM_16);
  EXPECT_EQ(lorvan::test::RunProgram({kTool, "-q", "whole.wav", "whole.bit"}, dir_).status, 0);
}

TEST_F(EncodeTool, BadInputsAndOutputsAreNamedAndLeaveNothingBehind) {
  const std::string tone = WriteWav("tone.wav", 8000, 1, SF_FORMAT_PCM_16);  // 34 frames: 816 bytes
  auto write = [this](const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  };
  std::mt19937 rng(5);
  std::string garbage(3000, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> args;
    bool needs_permissions;
    std::string message;
    RunOptions options;
  };
  RunOptions small_files;
  small_files.file_size_limit = 500;
  const Case cases[] = {
      {"missing", [] {}, {"missing.wav", "out.bit"}, false,
       "lorvan-encode: missing.wav: cannot open: No such file or directory\n", {}},
      {"a directory", [this] { fs::create_directory(Path("sounds")); }, {"sounds", "out.bit"}, false,
       "lorvan-encode: sounds: is a directory, not a sound file\n", {}},
      {"empty", [&] { write("empty.wav", ""); }, {"empty.wav", "out.bit"}, false,
       "lorvan-encode: empty.wav: empty file, no sound in it\n", {}},
      {"text", [&] { write("notes.wav", "not audio\n"); }, {"notes.wav", "out.bit"}, false,
       "lorvan-encode: notes.wav: not a sound file libsndfile reads (Format not recognised.)\n", {}},
      {"binary garbage", [&] { write("noise.wav", garbage); }, {"noise.wav", "out.bit"}, false,
       "lorvan-encode: noise.wav: not a sound file libsndfile reads (Format not recognised.)\n", {}},
      {"an endless device", [] {}, {"/dev/zero", "out.bit"}, false,
       "lorvan-encode: /dev/zero: not a sound file libsndfile reads (Format not recognised.)\n", {}},
      {"no samples", [this] { WriteWav("silent.wav", 8000, 1, SF_FORMAT_PCM_16); fs::resize_file(Path("silent.wav"), 44); },
       {"silent.wav", "out.bit"}, false, "lorvan-encode: silent.wav: no samples in it\n", {}},
      // A header over a sparse file: 300 million samples, and no disk taken.
      {"huge",
       [this] {
         WriteWav("long.wav", 8000, 1, SF_FORMAT_PCM_16);
         fs::resize_file(Path("long.wav"), 44 + 600000000);
         std::fstream f(Path("long.wav"), std::ios::in | std::ios::out | std::ios::binary);
         auto put32 = [&f](std::streamoff at, uint32_t v) {
           const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
           f.seekp(at).write(b, 4);
         };
         put32(4, 36 + 600000000);  // the RIFF chunk
         put32(40, 600000000);      // the data chunk
       },
       {"long.wav", "out.bit"}, false,
       "lorvan-encode: long.wav: 300000000 samples in 1 channel: too long to encode at once (at most 268435456 "
       "samples over all channels)\n",
       {}},
      {"unreadable",
       [this] {
         WriteWav("secret.wav", 8000, 1, SF_FORMAT_PCM_16);
         fs::permissions(Path("secret.wav"), fs::perms::none);
       },
       {"secret.wav", "out.bit"}, true, "lorvan-encode: secret.wav: cannot open: Permission denied\n", {}},
      {"output in a missing directory", [] {}, {"tone.wav", "nodir/out.bit"}, false,
       "lorvan-encode: nodir/out.bit: cannot create a file in nodir: No such file or directory\n", {}},
      {"output a directory", [this] { fs::create_directory(Path("outdir")); }, {"tone.wav", "outdir"}, false,
       "lorvan-encode: outdir: is a directory\n", {}},
      {"output the input", [] {}, {"tone.wav", "tone.wav"}, false,
       "lorvan-encode: tone.wav: is the input file; it would be overwritten\n", {}},
      {"output a full device", [] {}, {"tone.wav", "/dev/full"}, false,
       "lorvan-encode: /dev/full: cannot write: No space left on device\n", {}},
      {"disk full half way", [&] { write("out.bit", "earlier"); }, {"tone.wav", "out.bit"}, false,
       "lorvan-encode: out.bit: cannot write: File too large\n", small_files},
      {"output in a read-only directory",
       [this] {
         fs::create_directory(Path("locked"));
         fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
       },
       {"tone.wav", "locked/out.bit"}, true,
       "lorvan-encode: locked/out.bit: cannot create a file in locked: Permission denied\n", {}},
      {"output a read-only file",
       [&] {
         write("out.bit", "earlier");
         fs::permissions(Path("out.bit"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       {"tone.wav", "out.bit"}, true, "lorvan-encode: out.bit: cannot write: Permission denied\n", {}},
  };
  ASSERT_FALSE(tone.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options = c.options;
    if (c.needs_permissions && !lorvan::test::PermissionsHold(kTool, dir_, options)) continue;
    c.setup();
    const auto before = lorvan::test::Snapshot(dir_);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), kTool);
    const RunResult r = lorvan::test::RunProgram(args, dir_, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_TRUE(lorvan::test::Snapshot(dir_) == before);  // no file added, none changed
    fs::remove(Path("long.wav"));
  }
}

TEST_F(EncodeTool, AFullFileSystemLeavesNothingBehind) {
  const std::string tone = WriteWav("tone.wav", 8000, 1, SF_FORMAT_PCM_16);  // 816 bytes of frames
  fs::create_directory(Path("small"));
  RunOptions options;
  options.small_fs_dir = "small";
  options.small_fs_bytes = 512;  // rounded up to a page: fill it first
  const RunResult r = lorvan::test::RunProgram(
      {"/bin/sh", "-c",
       "head -c 4096 /dev/zero > small/filler 2>/dev/null; " + lorvan::test::ShellQuote(kTool) +
           " -q tone.wav small/out.bit; status=$?; ls -A small; exit $status"},
      dir_, options);
  if (r.status == lorvan::test::kCannotSetUp) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lorvan-encode: small/out.bit: cannot write: No space left on device\n");
  EXPECT_EQ(r.out, "filler\n");
}

TEST_F(EncodeTool, WritesToStandardOutput) {
  const std::string in = WriteWav("tone.wav", 8000, 1, SF_FORMAT_PCM_16);
  std::string err;
  ASSERT_EQ(Run("-q '" + in + "' '" + Path("file.bit") + "'", err), 0) << err;
  ASSERT_EQ(Run("-q '" + in + "' - > '" + Path("piped.bit") + "'", err), 0) << err;
  EXPECT_EQ(Read(Path("piped.bit")), Read(Path("file.bit")));
  EXPECT_EQ(Read(Path("piped.bit")).size(), 34u * 24);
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
