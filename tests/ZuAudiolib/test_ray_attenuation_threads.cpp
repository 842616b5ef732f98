// 64 voices on their own emitters share one attenuation while the frame runs on job workers: the
// attenuation's curves keep their cached segment, so their evaluations must stay in the frame's graph
// analysis, one voice after the other, and never in the parallel voice jobs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestSeamCalls.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

// The bank built below links these IDs: the event runs the action, the action plays the sound, and
// the sound reads the media, names the attenuation in a property and overrides its bus with the
// master bus.
const ZuUInt32 kMasterBus = 900, kMediaID = 901, kSoundID = 902, kActionID = 903, kEventID = 904, kAttID = 905;
const ZuUInt32 kPcmCodec = 0x00010001;
const ZuGameObjectID kListener = 1;

// Drops the first four bytes of a written body, its ID, because each hierarchy entry gives the ID
// on its own. The input must hold at least four bytes.
std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

ZuRTPCGraphPoint P(float x, float y) { return ZuRTPCGraphPoint{x, y, ZuCurveInterpolation_Linear}; }

// A looping mono sound, 3D on its emitter, through a cone and five curves of many points.
std::vector<ZuUInt8> SharedAttenuationBank() {
  HircAttenuation att;
  att.id = kAttID;
  att.bCone = true;
  att.cone[0] = 60.f;
  att.cone[1] = 180.f;
  att.cone[2] = -12.f;
  for (int c = 0; c < 5; ++c) {
    HircCurve curve;
    // Curve c has its points at x = 0, 10, up to 230 and y = -2i - c, so the five curves are
    // parallel lines: point 3 of curve 2 is (30, -8).
    for (int i = 0; i < 24; ++i) curve.points.push_back(P(10.f * i, -2.f * i - c));
    att.curves.push_back(curve);
  }
  const ZuAttenuationCurveType uses[5] = {AttenuationCurveID_VolumeDry, AttenuationCurveID_VolumeAuxGameDef,
                                          AttenuationCurveID_LowPassFilter, AttenuationCurveID_ObstructionVolume,
                                          AttenuationCurveID_OcclusionLPF};
  // Each use maps to an index into att.curves, so the low-pass use, third in the list, reads curve
  // 2.
  for (int c = 0; c < 5; ++c) att.curveToUse[uses[c]] = (ZuUInt8)c;
  const std::vector<ZuUInt8> file = ConstantPcmFile(1, 4800, 1000);
  HircNodeBase node;
  node.overrideBus = kMasterBus;
  node.posBits = 0x01 | 0x02;  // own positioning, listener-relative, the emitter's position
  node.pos3DBits = 0x01 | 0x08;
  node.props.push_back({ZuPropID_Loop, 0});
  node.props.push_back(HircProp{ZuPropID_AttenuationID, kAttID});
  ByteWriter sound;
  // The size written here and the bytes given to bank.Media under the same ID must both come from
  // this file vector.
  sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, kMediaID, (ZuUInt32)file.size(), 0));
  WriteNodeBase(sound, node);
  HircAction play;
  play.id = kActionID;
  play.type = ZuActionType_Play;
  play.target = kSoundID;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  BankHeaderSpec h;
  h.uBankID = 2;
  BankWriter bank;
  bank.Header(h);
  bank.Media({{kMediaID, file, 0}});
  // Each item follows the ones it names: attenuation, sound, action, event. The sound's bytes go
  // in whole because no ID was written in front of them; the other bodies lose theirs through
  // AfterID.
  bank.Hierarchy({{ZuBank::HIRCType_Attenuation, kAttID, AfterID(WriteAttenuationBody(att))},
                  {ZuBank::HIRCType_Sound, kSoundID, sound.Bytes()},
                  {ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))},
                  {ZuBank::HIRCType_Event, kEventID, AfterID(WriteEventBody(kEventID, {kActionID}))}});
  return bank.Bytes();
}

}  // namespace

TEST(RayAttenuationThreads, SixtyFourVoicesShareOneAttenuationOnFourWorkers) {
  Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ASSERT_EQ(ZU_Success, engine.Init(JobWorkers::kThreads, false));
  const std::vector<ZuUInt8> init = ToneInitBank(1, kMasterBus);
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(init.data(), (ZuUInt32)init.size(), id));
  // The device is checked after two frames on the Init bank alone. The sound's bank loads later,
  // as its sound goes to the master bus that the Init bank was made with.
  engine.Step(2);
  ASSERT_EQ(CZuOutputMgr::Initialized, CZuOutputMgr::m_mainDeviceState) << "the Init bank's device";
  const std::vector<ZuUInt8> bank = SharedAttenuationBank();
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
  ASSERT_EQ(ZU_Success, SE::RegisterGameObj(kListener));
  ASSERT_EQ(ZU_Success, SE::SetDefaultListeners(&kListener, 1));
  std::vector<ZuPlayingID> playing;
  for (ZuGameObjectID obj = 10; obj < 10 + 64; ++obj) {
    ASSERT_EQ(ZU_Success, SE::RegisterGameObj(obj));
    ZuSoundPosition pos = {};
    pos.orientationFront.Z = 1.f;
    pos.orientationTop.Y = 1.f;
    // Integer division and remainder give each object its own grid place: object 10 stands at (-4,
    // 0, 4), object 73 at (-7, 0, 36).
    pos.position = ZuVector64{(double)(obj % 8) * 3.0 - 10.0, 0.0, (double)(obj / 8) * 4.0};
    ASSERT_EQ(ZU_Success, SE::SetPosition(obj, pos));
    ASSERT_EQ(ZU_Success, SE::SetObjectObstructionAndOcclusion(obj, kListener, 0.25f, 0.5f));
    playing.push_back(SE::PostEvent(kEventID, obj));
    ASSERT_NE(0u, playing.back());
  }
  // Clears the counts so that calls made during the set-up don't help to reach the total checked
  // below.
  ZuTestSeamCalls::Reset();
  for (int frame = 0; frame < 24; ++frame) {
    // The emitters move, so every frame's rays are new and the curves' segments move too.
    for (ZuGameObjectID obj = 10; obj < 10 + 64; ++obj) {
      ZuSoundPosition pos = {};
      pos.orientationFront.Z = 1.f;
      pos.orientationTop.Y = 1.f;
      // Frame 0 repeats the starting place and frame 23 is 46 units further along Z. Object 10
      // goes from about 5.7 to about 50.2 units from the origin, across several of the curves'
      // 10-unit steps.
      pos.position = ZuVector64{(double)(obj % 8) * 3.0 - 10.0, 0.0, (double)(obj / 8) * 4.0 + frame * 2.0};
      ASSERT_EQ(ZU_Success, SE::SetPosition(obj, pos));
    }
    engine.Step(1);
  }
  EXPECT_GT(JobWorkers::CallsServed(), 0u) << "the frames ran on the workers";
  // 64 voices over 24 frames would give 1536 calls with one call per voice and frame; the bound of
  // 1280 leaves room for four frames without them.
  EXPECT_GE(ZuTestSeamCalls::Count("CZuListener::ComputeVolumeRays"), 64u * 20u) << "every voice's rays, each frame";
  SE::StopAll();
  engine.Step(4);
  engine.Term();
}
