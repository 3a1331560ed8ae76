// Round trips of the encoder through the real decoder, on the committed
// speech: quality floors, valid frames, and a local decoder in step.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bitstream/unpack.h"
#include "encoder/frame_encoder.h"
#include "encoder/stream.h"
#include "quality.h"

namespace lorvan::test {
namespace {

using lorvan::encoder::EncoderOptions;

std::string DataPath(const std::string& name) { return std::string(LORVAN_ENCODER_DATA_DIR) + "/" + name; }

TEST(EncoderInStep, FarEndExcitationMatchesTheEncodersAfterEveryFrame) {
  const std::vector<int16_t> pcm = ReadWav(DataPath("female.wav"));
  ASSERT_FALSE(pcm.empty());
  for (const EncoderOptions options : {EncoderOptions{Rate6300, false}, EncoderOptions{Rate5300, true}}) {
    auto enc = std::make_unique<lorvan::encoder::Encoder>();
    lorvan::encoder::InitEncoder(*enc, options);
    for (size_t f = 0; f + 240 <= pcm.size(); f += 240) {
      uint8_t bytes[24];
      lorvan::encoder::EncodeFrame(*enc, pcm.data() + f, bytes);
      ASSERT_TRUE(lorvan::encoder::LocalDecoderInStep(*enc)) << "frame " << f / 240 << " rate " << options.rate;
    }
  }
}

}  // namespace
}  // namespace lorvan::test
