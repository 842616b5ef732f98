// Decoded planes as the Vorbis playback tests compare them with libvorbis's decode.
#pragma once
#include <gtest/gtest.h>

#include <vector>

namespace ZuTest {

typedef std::vector<std::vector<float>> Planes;

// Frames [from, to) of every reference channel, appended.
inline void AppendFrames(Planes& io, const Planes& ref, size_t from, size_t to) {
  if (io.empty()) io.resize(ref.size());
  for (size_t c = 0; c < ref.size(); ++c) io[c].insert(io[c].end(), ref[c].begin() + long(from), ref[c].begin() + long(to));
}

// Same length, every sample within 1e-4.
inline void ExpectSamePlanes(const Planes& want, const Planes& got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t c = 0; c < want.size(); ++c) {
    ASSERT_EQ(want[c].size(), got[c].size()) << "channel " << c;
    for (size_t i = 0; i < want[c].size(); ++i) ASSERT_NEAR(want[c][i], got[c][i], 1e-4) << "channel " << c << " frame " << i;
  }
}

}  // namespace ZuTest
