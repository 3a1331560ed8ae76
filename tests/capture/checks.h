#ifndef LORVAN_TESTS_CAPTURE_CHECKS_H
#define LORVAN_TESTS_CAPTURE_CHECKS_H

// What must hold for any capture and any stream: every record and every
// packet is counted in exactly one place, and the frames add up.

#include <gtest/gtest.h>

#include "tools/io/capture_reader.h"
#include "tools/io/playout.h"

namespace lorvan::tools {

inline void ExpectRecordsAddUp(const CaptureRead& read) {
  const CaptureCounts& c = read.counts;
  EXPECT_EQ(c.records, c.not_ip + c.not_udp + c.fragments + c.malformed + c.not_rtp + c.rtcp + c.rtp + c.filtered);
  uint64_t in_streams = 0;
  for (const RtpStream& s : read.streams) in_streams += s.packets_seen;
  EXPECT_EQ(in_streams, c.rtp);
}

inline void ExpectConsistent(const PlayoutStream& p) {
  const StreamCounts& c = p.counts;
  EXPECT_EQ(c.packets, c.decoded + c.empty + c.other_payload + c.duplicated + c.late + c.stray + c.malformed);
  EXPECT_EQ(p.frames.size(), c.frames_by_field[0] + c.frames_by_field[1] + c.frames_by_field[2] +
                                 c.frames_by_field[3] + c.pause_frames + c.lost_frames);
  for (const StreamFrame& f : p.frames) {
    if (f.source == FrameSource::Pause) {
      EXPECT_EQ(f.bytes[0], 3);
    }
  }
}

}  // namespace lorvan::tools

#endif  // LORVAN_TESTS_CAPTURE_CHECKS_H
