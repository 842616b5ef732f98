// K-weighted power and true peak against double-precision results (scipy.signal.lfilter) of the
// vectors that meter_reference.py writes; CTest runs the script first and names the file in
// FENVO_METER_REFERENCE_VECTORS. Each case meters two consecutive buffers of one meter.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMeterCtx.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

// Feeds every reference case through a fresh meter in two consecutive buffers and compares mean
// power and per-channel true peak after each. The meter is kept between the two buffers, so the
// second result also depends on the filter memories and sample history left by the first. Without
// a readable vector file the test is skipped before the memory manager is started.
TEST(MeterReference, KPowerAndTruePeakAcrossTwoBuffers) {
  const char* path = getenv("FENVO_METER_REFERENCE_VECTORS");
  ZuTest::ReferenceCases cases;
  if (!path || !ZuTest::ReadReferenceCases(path, cases)) GTEST_SKIP() << "no reference vectors (run through CTest)";
  ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const ZuTest::ReferenceFields& f = c.second;
    const ZuChannelConfig cfg = ZU::ChannelConfig::Deserialize((ZuUInt32)f.at("cfg")[0]);
    const ZuUInt32 frames = (ZuUInt32)f.at("frames")[0];
    const float gain = (float)f.at("gain")[0];
    const std::vector<double>& x = f.at("x");
    const ZuUInt32 ch = cfg.uNumChannels;
    // Each channel's samples for both buffers lie together, channel after channel. Buffer k of
    // channel p starts at p * 2 * frames + k * frames: with 100 frames, channel 1 of buffer 1
    // starts at 300.
    ASSERT_EQ((size_t)ch * 2 * frames, x.size());
    ZuMeterCtxFactory factory;
    factory.Set((ZuMeteringFlags)(ZU_EnableBusMeter_KPower | ZU_EnableBusMeter_TruePeak), cfg);
    ZuMeterCtx* pMeter = factory.CreateMeterContext();
    ASSERT_NE(nullptr, pMeter);
    std::vector<float> planes((size_t)ch * frames);
    for (ZuUInt32 k = 0; k < 2; ++k) {
      for (ZuUInt32 p = 0; p < ch; ++p)
        for (ZuUInt32 i = 0; i < frames; ++i) planes[p * frames + i] = (float)x[(size_t)p * 2 * frames + k * frames + i];
      ZuAudioBuffer b;
      b.AttachContiguousDeinterleavedData(planes.data(), (ZuUInt16)frames, (ZuUInt16)frames, cfg);
      MeterBuffer(gain, &b, pMeter);
      const double kp = f.at("kpower")[k];
      // The tolerance is relative, one part in ten thousand of the expected power, so quiet and
      // loud cases are held to the same accuracy.
      EXPECT_NEAR(kp, pMeter->m_metering.fMeanPowerK, 1e-4 * kp)
          << "config 0x" << std::hex << ZU::ChannelConfig::Serialize(cfg) << std::dec << " buffer " << k;
      for (ZuUInt32 p = 0; p < ch; ++p) {
        // Expected peaks are stored buffer by buffer with ch values each; in stereo, buffer 1
        // channel 0 is entry 2.
        const double tp = f.at("truepeak")[k * ch + p];
        EXPECT_NEAR(tp, pMeter->m_metering.truePeak[p], 1e-4 * tp) << "buffer " << k << " channel " << p;
      }
    }
  }
  ZuTest::MemHooks::TermMemoryMgr();
}

}  // namespace
