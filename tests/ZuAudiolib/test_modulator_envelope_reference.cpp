// The modulator engine's envelope in both forms against a double-precision model of its segments,
// over a grid of attacks, curves, decays, releases, release frames, offsets, start values and buffers
// of 512 and 441 frames.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorEngine.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

// Each reference case is replayed for six buffers, the output of one going into the next, and is
// held to within 1e-4 of the model. Output, peak and end state are checked for every buffer,
// single frames only in the form that fills one.
TEST(ModulatorEnvelopeReference, BothFormsFollowTheModel) {
  const char* path = getenv("FENVO_ENVELOPE_REFERENCE");
  ASSERT_NE(nullptr, path) << "run through ctest: the model writes the vectors first";
  ZuTest::ReferenceCases cases;
  ASSERT_TRUE(ZuTest::ReadReferenceCases(path, cases));
  ASSERT_EQ(2304u, cases.size());
  const ZuUInt32 kBuffers = 6;
  for (const auto& c : cases) {
    const std::vector<double>& p = c.second.at("params");
    const std::vector<double>& want = c.second.at("out");
    ZuEnvelopeParams e{};
    e.m_uAttack = (ZuUInt32)p[0];
    e.m_fCurve = (float)p[1];
    e.m_uDecay = (ZuUInt32)p[2];
    e.m_fSustain = (float)p[3];
    e.m_uRelease = (ZuUInt32)p[4];
    e.m_uReleaseFrame = (ZuUInt32)p[5];
    e.m_uStartOffsetFrames = (ZuUInt32)p[6];
    e.m_fStartValue = (float)p[7];
    const ZuUInt32 frames = (ZuUInt32)p[8];
    const bool bBuffer = p[9] != 0;
    // The wanted numbers begin with output, peak and end flag for each buffer, 18 in all, followed
    // by the frames. With 512 frames that is 18 + 3072 = 3090.
    ASSERT_EQ(kBuffers * 3 + (bBuffer ? kBuffers * frames : 0), want.size());
    float prev = e.m_fStartValue;
    // Rounded up to whole groups of four: 441 becomes 444.
    std::vector<float> buf((frames + 3) & ~3u);
    for (ZuUInt32 k = 0; k < kBuffers; ++k) {
      // Elapsed frames count to the end of the buffer, so the first one already has 512 or 441.
      e.m_uElapsedFrames = (k + 1) * frames;
      e.m_fPreviousOutput = prev;
      ZuEnvelopeOutput out{};
      ZuEnvelopeProcess(e, frames, out, bBuffer ? buf.data() : nullptr);
      const std::string where = c.first + " buffer " + std::to_string(k);
      ASSERT_NEAR(want[3 * k], out.m_fOutput, 1e-4) << where;
      ASSERT_NEAR(want[3 * k + 1], out.m_fPeak, 1e-4) << where;
      ASSERT_EQ(want[3 * k + 2] != 0, out.m_eNextState == ZuModulatorState_Finished) << where;
      if (bBuffer) {
        for (ZuUInt32 i = 0; i < frames; ++i)
          ASSERT_NEAR(want[kBuffers * 3 + k * frames + i], buf[i], 1e-4) << where << " frame " << i;
      }
      prev = out.m_fOutput;
    }
  }
}

}  // namespace
