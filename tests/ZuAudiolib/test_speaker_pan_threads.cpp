// Panning from several threads at once, as plug-ins on parallel voice and bus jobs do: the shared
// ambisonic decoders and encoders are read without a lock, and one device's caches are built once
// under its locks.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "support/ZuTestMemHooks.h"

namespace {

typedef CZuSpeakerPan SP;
const ZuChannelConfig k714 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1 | 0x1000 | 0x4000 | 0x8000 | 0x20000);
const ZuChannelConfig kAmbi9 = ZU::ChannelConfig::Make(9, ZU_ChannelConfigType_Ambisonic, 0);
const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO);

// Everything one job asks of the panner, in one vector.
std::vector<ZuReal32> Work(SP::SpeakerInfo* in_pInfo) {
  ZuWorldTransform t = {};
  t.orientationFront = ZuVector{0, 0, 1};
  t.orientationTop = ZuVector{0, 1, 0};
  t.position = ZuVector64{1, 2, 3};
  std::vector<ZuReal32> all;
  std::vector<ZuReal32> m(SP::MatrixSize(kAmbi9, k714));
  SP::DecodeAmbisonicsBasic(kAmbi9, k714, m.data(), in_pInfo);
  all.insert(all.end(), m.begin(), m.end());
  SP::GetSpeakerVolumes(t, 0.5f, 0.5f, 0.2f, m.data(), kAmbi9, 0xFFFFFFFF, k714, in_pInfo);
  all.insert(all.end(), m.begin(), m.end());
  std::vector<ZuReal32> rows(SP::MatrixSize(kMono, kAmbi9)), two(2 * rows.size(), 0.f);
  SP::GetSpeakerVolumes(t, 0.f, 0.3f, 0.f, two.data(), kMono, 0xFFFFFFFF, kAmbi9, in_pInfo);
  t.position = ZuVector64{-3, 0, -1};
  SP::GetSpeakerVolumes(t, 0.f, 0.3f, 0.f, two.data() + rows.size(), kMono, 0xFFFFFFFF, kAmbi9, in_pInfo);
  // Planar arcs, found without the lock once one job has made them.
  const ZuChannelConfig k51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
  std::vector<ZuReal32> planar(SP::MatrixSize(kMono, k51));
  for (ZuReal32 div : {1.f, 0.5f}) {
    SP::GetSpeakerVolumes(t, div, 0.f, 0.f, planar.data(), kMono, 0xFFFFFFFF, k51, in_pInfo);
    all.insert(all.end(), planar.begin(), planar.end());
  }
  const ZuReal32 w[2] = {1.f, 0.7f};
  SP::MultiDirectionAmbisonicPan(kMono, kAmbi9, two.data(), (ZuUInt32)rows.size(), w, 2, rows.data());
  all.insert(all.end(), rows.begin(), rows.end());
  return all;
}

}  // namespace

TEST(SpeakerPanThreads, SharedDecodersAndOneDevicesCaches) {
  ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
  ASSERT_EQ(ZU_Success, SP::Init());
  const ZuReal32 angles[3] = {45.f, 90.f, 135.f};
  std::vector<ZuReal32> want;
  {
    SP::SpeakerInfo alone;
    ASSERT_EQ(ZU_Success, alone.SetSpeakerAngles(angles, 3, 54.7f));
    want = Work(&alone);
  }
  for (int round = 0; round < 8; ++round) {
    SP::SpeakerInfo shared;
    ASSERT_EQ(ZU_Success, shared.SetSpeakerAngles(angles, 3, 54.7f));
    std::vector<std::vector<ZuReal32>> got(4);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) threads.emplace_back([&, k]() { got[k] = Work(&shared); });
    for (std::thread& th : threads) th.join();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(want, got[k]) << "round " << round << " thread " << k;
    EXPECT_EQ(1u, shared.NumDecodeMatrices()) << "built once";
  }
  SP::Term();
  ZuTest::MemHooks::TermMemoryMgr();
}
