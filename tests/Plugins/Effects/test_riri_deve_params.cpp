// The RiriDeve reverb's parameters: defaults, the block layout, live changes with their limits and
// change flags, unknown IDs, and the safe ranges every count, time and enumeration is held to.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveFXParams.h"
#include "support/ZuTestPluginAlloc.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

float Lin(float in_fDb) { return exp2f(in_fDb * 0.1660964f); }

// Each test gets a fresh object built from defaults. The allocator is declared before the
// parameters, so it is destroyed after them.
class RiriDeveParams : public testing::Test {
 protected:
  // A null block of size 0 asks for the defaults and leaves both change flags raised.
  void SetUp() override { ASSERT_EQ(ZU_Success, p.Init(&alloc, nullptr, 0)); }
  ZURESULT SetF(ZuPluginParamID id, float v) { return p.SetParam(id, &v, 4); }
  // Same four bytes as SetF but holding an integer's bits, so the tests can send both encodings of
  // an integer field.
  ZURESULT SetU(ZuPluginParamID id, uint32_t v) { return p.SetParam(id, &v, 4); }
  // Init leaves both flags set, so a test must clear them before it can tell which one a write
  // raised.
  void Clean() { p.SetDirty(false); }
  ZuTest::PluginAlloc alloc;
  CZuRiriDeveFXParams p;
};

TEST_F(RiriDeveParams, DefaultsFromAnEmptyBlock) {
  EXPECT_TRUE(p.sRTPCParams.bDirty);
  EXPECT_TRUE(p.sInvariantParams.bDirty);
  EXPECT_EQ(23u, p.sInvariantParams.uERPattern);
  EXPECT_EQ(8u, p.sInvariantParams.uNumReverbUnits);
  EXPECT_TRUE(p.sInvariantParams.bEnableEarlyReflections);
  EXPECT_FALSE(p.sInvariantParams.bEnableToneControls);
  // A tenth of the 0.7079458 that ID 62 gives at 0 dB: -20 dB plus the same fixed -3 dB.
  EXPECT_FLOAT_EQ(0.07079458f, p.sRTPCParams.fReverbLevel);
  EXPECT_FLOAT_EQ(0.1f, p.sRTPCParams.fERLevel);
  // This is -96 dB, just above the -96.3 dB floor that live levels are held to.
  EXPECT_FLOAT_EQ(1.5848926e-5f, p.sRTPCParams.fLFELevel);
  EXPECT_FLOAT_EQ(1.5848926e-5f, p.sInvariantParams.fInputLFELevel);
  EXPECT_EQ(FILTERCURVETYPE_HIGHSHELF, p.sInvariantParams.eFilter3Curve);
  EXPECT_EQ(40.0f, p.sAlgoTunings.fDCFilterCutFreq);
  // The writer's default block gives the same object.
  CZuRiriDeveFXParams q;
  const std::vector<uint8_t> b = ZuTest::RiriDeveBlock().Bytes();
  ASSERT_EQ(186u, b.size());
  ASSERT_EQ(ZU_Success, q.Init(&alloc, b.data(), (ZuUInt32)b.size()));
  // The byte comparisons of the first two groups stop at a named member, so the flag bDirty stays
  // out of the first one; the tunings are compared whole.
  EXPECT_EQ(0, memcmp(&p.sRTPCParams, &q.sRTPCParams, offsetof(RTPCParams, bDirty)));
  EXPECT_EQ(0, memcmp(&p.sInvariantParams, &q.sInvariantParams, offsetof(InvariantParams, bEnableToneControls)));
  EXPECT_EQ(0, memcmp(&p.sAlgoTunings, &q.sAlgoTunings, sizeof(AlgorithmTunings)));
}

TEST_F(RiriDeveParams, LiveValuesAreLimitedAndRaiseTheirGroupsFlag) {
  struct Case {
    ZuPluginParamID id;
    float in;
    // Points into the fixture's object, so it reads the value as it stands after the write.
    const float* field;
    float want;
    // Tells which group's flag must rise; the other one must stay clear.
    bool bInvariant;
  };
  const RTPCParams& r = p.sRTPCParams;
  const InvariantParams& v = p.sInvariantParams;
  // Levels are limited in dB before conversion: -120 dB to ID 61 becomes -96.3 dB, and +6 dB
  // becomes a gain of 1, while ID 40 lets +6 dB through as 1.995. NaN has its own result per
  // field: the lower limit for decay time, but 1 for damping, which lies inside its range.
  const Case cases[] = {
      {16, 200.0f, &r.fStereoWidth, 180.0f, false},
      {15, -5.0f, &r.fDiffusion, 0.0f, false},
      {23, 40.0f, &r.fFilter1Gain, 32.0f, false},
      {33, -40.0f, &r.fFilter3Gain, -32.0f, false},
      {29, 2500.0f, &r.fFilter2Freq, 2500.0f, false},
      {61, -120.0f, &r.fERLevel, Lin(-96.3f), false},
      {61, 6.0f, &r.fERLevel, 1.0f, false},
      {62, 0.0f, &r.fReverbLevel, 0.7079458f, false},
      {53, -6.0f, &r.fLFELevel, Lin(-6.0f), false},
      {40, 6.0f, &v.fInputCenterLevel, 1.9952623f, true},
      {41, NAN, &v.fInputLFELevel, 1.0f, true},
      // Times and sizes that would reach truncations and allocation sizes.
      {10, 0.0f, &r.fDecayTime, 0.001f, false},
      {10, -1.0f, &r.fDecayTime, 0.001f, false},
      {10, NAN, &r.fDecayTime, 0.001f, false},
      {10, 1e30f, &r.fDecayTime, 100.0f, false},
      {11, 0.0f, &r.fHFDamping, 0.01f, false},
      {11, NAN, &r.fHFDamping, 1.0f, false},
      {11, 1e9f, &r.fHFDamping, 100.0f, false},
      {1, -3.0f, &v.fReverbDelay, 0.0f, true},
      {1, 1e30f, &v.fReverbDelay, 60000.0f, true},
      {3, NAN, &v.fERFrontBackDelay, 0.0f, true},
      {2, 1e6f, &v.fRoomSize, 1000.0f, true},
      {2, -1e6f, &v.fRoomSize, -1000.0f, true},
      {12, 150.0f, &v.fDensity, 100.0f, true},
      {13, -1.0f, &v.fRoomShape, 0.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Clean();
    EXPECT_EQ(ZU_Success, SetF(c.id, c.in));
    EXPECT_FLOAT_EQ(c.want, *c.field);
    EXPECT_EQ(c.bInvariant, v.bDirty);
    EXPECT_EQ(!c.bInvariant, r.bDirty);
  }
}

TEST_F(RiriDeveParams, CountsAndEnumerationsSaturate) {
  struct Case {
    ZuPluginParamID id;
    uint32_t in;
    uint32_t want;
  };
  const InvariantParams& v = p.sInvariantParams;
  // All ones is a NaN float by the value rule (bank integers sit below 2^23): 0.
  const Case cases[] = {{0, 9, 9},  {0, 31, 30},        {0, 1000, 30}, {0, 0xFFFFFFFFu, 0}, {14, 17, 16},
                        {14, 0, 0}, {14, 0xFFFFFFFFu, 0}, {21, 7, 3},   {22, 9, 2},         {31, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Clean();
    EXPECT_EQ(ZU_Success, SetU(c.id, c.in));
    // The last branch takes every ID not named above it, so a case with a new ID needs its own
    // branch here.
    const uint32_t got = c.id == 0    ? v.uERPattern
                         : c.id == 14 ? v.uNumReverbUnits
                         : c.id == 21 ? (uint32_t)v.eFilter1Pos
                         : c.id == 22 ? (uint32_t)v.eFilter1Curve
                                      : (uint32_t)v.eFilter3Pos;
    EXPECT_EQ(c.want, got);
    // The flag marks a write, not a change: pattern 1000 follows 31, both end at 30, and the flag
    // must still rise.
    EXPECT_TRUE(v.bDirty);
    EXPECT_FALSE(p.sRTPCParams.bDirty);
  }
  // The engine's floats for integer fields, and booleans as 4-byte floats compared with 0.
  EXPECT_EQ(ZU_Success, SetF(0, 12.0f));
  EXPECT_EQ(12u, v.uERPattern);
  // Casting 1e20 straight to a 32-bit integer is undefined in C++, so the limit of 16 has to be
  // applied while the value is still a float.
  EXPECT_EQ(ZU_Success, SetF(14, 1e20f));
  EXPECT_EQ(16u, v.uNumReverbUnits);
  EXPECT_EQ(ZU_Success, SetF(4, 0.0f));
  EXPECT_FALSE(v.bEnableEarlyReflections);
  // Truncating 0.25 to an integer would give false; the comparison with 0 gives true.
  EXPECT_EQ(ZU_Success, SetF(20, 0.25f));
  EXPECT_TRUE(v.bEnableToneControls);
  // A boolean may also arrive as a single byte.
  const uint8_t zero = 0;
  EXPECT_EQ(ZU_Success, p.SetParam(20, &zero, 1));
  EXPECT_FALSE(v.bEnableToneControls);
}

TEST_F(RiriDeveParams, UnknownIDsTuningsAndBadValues) {
  // Copied before the flags are cleared, so the comparison below has to stop short of bDirty.
  const CZuRiriDeveFXParams before = p;
  Clean();
  for (ZuPluginParamID id : {5, 9, 17, 36, 39, 42, 54, 63, 99, 111, 999, -1}) {
    SCOPED_TRACE(id);
    // An unknown ID reports success and is ignored; it is not an error.
    EXPECT_EQ(ZU_Success, SetF(id, 3.0f));
    EXPECT_FALSE(p.sRTPCParams.bDirty);
    EXPECT_FALSE(p.sInvariantParams.bDirty);
  }
  EXPECT_EQ(0, memcmp(&before.sRTPCParams, &p.sRTPCParams, offsetof(RTPCParams, bDirty)));
  // Tunings are stored at once but raise neither flag. Negative values and NaN end at 0 in the two
  // cases below.
  EXPECT_EQ(ZU_Success, SetF(105, 80.0f));
  EXPECT_EQ(80.0f, p.sAlgoTunings.fDiffusionDelayScalePerc);
  EXPECT_EQ(ZU_Success, SetF(100, -4.0f));
  EXPECT_EQ(0.0f, p.sAlgoTunings.fDensityDelayMin);
  EXPECT_EQ(ZU_Success, SetF(110, NAN));
  EXPECT_EQ(0.0f, p.sAlgoTunings.fReverbUnitInputDelayRmdPerc);
  // The flags were clear after the loop, so this covers all three tuning writes.
  EXPECT_FALSE(p.sRTPCParams.bDirty || p.sInvariantParams.bDirty);
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(10, nullptr, 4));
  float f = 2.0f;
  // Two bytes cannot hold the float. The write is refused and the decay time keeps its default of
  // 1.2.
  EXPECT_EQ(ZU_InvalidParameter, p.SetParam(10, &f, 2));
  EXPECT_EQ(1.2f, p.sRTPCParams.fDecayTime);
}

TEST_F(RiriDeveParams, BlockFieldsCutBlocksAndClones) {
  ZuTest::RiriDeveBlock b;
  b.bEnableEarlyReflections = false;
  b.uERPattern = 9;
  b.fReverbDb = 0.0f;
  // Index 10 is the same field as ID 110: tuning IDs are 100 plus the index.
  b.fTunings[10] = 25.0f;
  b.uFilterCurve[1] = 2;
  const std::vector<uint8_t> bytes = b.Bytes();
  // The switch takes one byte at 80, so the pattern number starts unaligned at 81, low byte first.
  EXPECT_EQ(0, bytes[80]);
  EXPECT_EQ(9, bytes[81]);
  Clean();
  ASSERT_EQ(ZU_Success, p.SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size()));
  EXPECT_EQ(9u, p.sInvariantParams.uERPattern);
  EXPECT_FALSE(p.sInvariantParams.bEnableEarlyReflections);
  EXPECT_FLOAT_EQ(0.7079458f, p.sRTPCParams.fReverbLevel);
  EXPECT_EQ(25.0f, p.sAlgoTunings.fReverbUnitInputDelayRmdPerc);
  EXPECT_EQ(FILTERCURVETYPE_HIGHSHELF, p.sInvariantParams.eFilter2Curve);
  EXPECT_TRUE(p.sRTPCParams.bDirty && p.sInvariantParams.bDirty);
  // Every cut of the block is refused and changes nothing.
  const CZuRiriDeveFXParams before = p;
  // The cut counts bytes left out: 185 leaves one byte, and 186 leaves none, so a null pointer
  // with size 0 goes in. Init takes that as a request for defaults, but SetParamsBlock must refuse
  // it.
  for (size_t cut = 1; cut <= bytes.size(); ++cut) {
    const std::vector<uint8_t> shortBlock = b.Bytes(cut);
    ASSERT_EQ(ZU_InvalidParameter, p.SetParamsBlock(shortBlock.empty() ? nullptr : shortBlock.data(),
                                                    (ZuUInt32)shortBlock.size()))
        << cut;
  }
  // The whole group is compared, flag included, so a refused block may not even mark a change.
  EXPECT_EQ(0, memcmp(&before.sInvariantParams, &p.sInvariantParams, sizeof(InvariantParams)));
  // Bad values from a bank are held to the same safe ranges as live ones.
  ZuTest::RiriDeveBlock bad;
  bad.uERPattern = 31;
  bad.uNumReverbUnits = 0xFFFFFFFFu;
  bad.fDecayTime = -1.0f;
  bad.fHFDamping = NAN;
  bad.fRoomSize = 1e6f;
  bad.fStereoWidth = NAN;
  bad.fDryDb = 1e30f;
  bad.uFilterPos[2] = 1000;
  bad.fReverbDelay = INFINITY;
  const std::vector<uint8_t> badBytes = bad.Bytes();
  ASSERT_EQ(ZU_Success, p.SetParamsBlock(badBytes.data(), (ZuUInt32)badBytes.size()));
  EXPECT_EQ(30u, p.sInvariantParams.uERPattern);
  // In a block this field is a plain integer, so all ones is a huge count and saturates at 16. The
  // same bits sent live are read as NaN and give 0.
  EXPECT_EQ(16u, p.sInvariantParams.uNumReverbUnits);
  EXPECT_EQ(0.001f, p.sRTPCParams.fDecayTime);
  EXPECT_EQ(1.0f, p.sRTPCParams.fHFDamping);
  EXPECT_EQ(1000.0f, p.sInvariantParams.fRoomSize);
  EXPECT_EQ(0.0f, p.sRTPCParams.fStereoWidth);
  EXPECT_EQ(1.0f, p.sRTPCParams.fDryLevel);
  EXPECT_EQ(FILTERINSERTTYPE_ERANDREVERB, p.sInvariantParams.eFilter3Pos);
  EXPECT_EQ(60000.0f, p.sInvariantParams.fReverbDelay);
  // A clone reports both groups changed.
  Clean();
  // The source's flags were just cleared, so raised flags on the clone come from cloning and not
  // from the copied state.
  IZuPluginParam* pClone = p.Clone(&alloc);
  ASSERT_NE(nullptr, pClone);
  CZuRiriDeveFXParams* c = static_cast<CZuRiriDeveFXParams*>(pClone);
  EXPECT_TRUE(c->sRTPCParams.bDirty && c->sInvariantParams.bDirty);
  EXPECT_EQ(30u, c->sInvariantParams.uERPattern);
  pClone->Term(&alloc);
  // The fixture's own object still exists here, so a count of 0 shows that the clone gave back all
  // it took.
  EXPECT_EQ(0, alloc.m_live);
}

}  // namespace
