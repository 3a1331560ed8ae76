// Every conformance stream, decoded through the module's two exports, must
// give its expected output byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "lorvan/lorvan.h"
#include "support/conformance.h"

namespace lorvan::test {
namespace {

EntryPoints ModuleEntryPoints() {
  return {[](int16_t mode) { return static_cast<int32_t>(INITdec(mode)); },
          [](const uint8_t* bytes, int16_t* pcm) {
            return DecSoundFrame(reinterpret_cast<const short*>(bytes), pcm);
          }};
}

class Conformance : public testing::TestWithParam<std::string> {};

TEST_P(Conformance, MatchesExpectedOutput) {
  const std::string dir = ConformanceDir();
  std::vector<LvsRecord> records;
  ASSERT_TRUE(ReadLvs(dir + "/streams/" + GetParam() + ".lvs", records));
  const std::vector<uint8_t> expected = ReadFile(dir + "/expected/" + GetParam() + ".out");
  const std::vector<uint8_t> actual = Replay(records, ModuleEntryPoints());
  ASSERT_EQ(actual.size(), expected.size());
  // Name the first differing record, which is where to start looking.
  size_t offset = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    const size_t size = records[r].kind == LvsRecord::Init ? 4 : 2 + 480;
    ASSERT_EQ(0, std::memcmp(actual.data() + offset, expected.data() + offset, size))
        << GetParam() << ": first difference in record " << r;
    offset += size;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance, testing::ValuesIn(ConformanceStreams()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Conformance);

TEST(ConformanceSet, IsPresent) {
  // A checkout without it would otherwise run no conformance case at all.
  EXPECT_EQ(ConformanceStreams().size(), 39u);
}

}  // namespace
}  // namespace lorvan::test
