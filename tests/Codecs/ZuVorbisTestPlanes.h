// Decoded planes as the Vorbis playback tests compare them with libvorbis's decode.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/ZuTestVorbisVoice.h"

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

struct EncodedVorbis {
  fenvo_vorbis_tool::ConvertedVorbis media;
  Planes ref;  // libvorbis's decode of the same stream
};

// The test signal encoded once per program for each set of parameters, converted, and decoded by libvorbis.
inline const EncodedVorbis& CachedVorbis(int channels, long rate, double seconds, bool coupling = true) {
  static std::map<std::tuple<int, long, double, bool>, EncodedVorbis> cache;
  const auto key = std::make_tuple(channels, rate, seconds, coupling);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  EncodedVorbis& e = cache[key];
  VorbisEncodeParams params;
  params.channels = channels;
  params.rate = rate;
  params.coupling = coupling;
  params.seconds = seconds;
  std::string why;
  EXPECT_TRUE(MakeVorbisMedia(params, e.media, &e.ref, why)) << why;
  return e;
}

}  // namespace ZuTest
