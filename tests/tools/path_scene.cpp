// Writes the banks of the 3D path render check into a folder: Init.bnk (the master bus on the System
// device, and the project's occlusion volume curve 0 -> 0 dB, 100 -> -24 dB) and Path.bnk with
// Play_Path, a looping 1 kHz mono sine at half scale whose emitter follows one automated path,
// (0, 0, 1) -> (0, 0, 100) over 2000 ms, through an attenuation whose dry curve goes from 0 dB at 0
// to -40 dB at 100 and whose occlusion volume is the project's curve.
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "tone_bank_parts.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kRate = 48000;
const ZuUInt32 kSystemShareSet = 0xE611314A;  // the name hash of "System"
const ZuUInt32 kPcmCodec = 0x00010001;
const ZuUInt32 kMediaID = 120001, kSoundID = 220001, kActionID = 320001, kAttID = 420001;

// One second: a whole number of periods, so the loop is seamless.
std::vector<ZuUInt8> Sine() {
  std::vector<ZuUInt8> pcm;
  for (ZuUInt32 f = 0; f < kRate; ++f) {
    const ZuInt16 s = (ZuInt16)lround(0.5 * 32767.0 * cos(2.0 * M_PI * 1000.0 * f / kRate));
    pcm.push_back((ZuUInt8)((ZuUInt16)s & 0xFF));
    pcm.push_back((ZuUInt8)((ZuUInt16)s >> 8));
  }
  return Media::File({Media::FmtChunk(Media::Format::Pcm16(1, kRate)), Media::DataChunk(pcm)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: path_scene DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const ZuUInt32 masterBus = ZU::SoundEngine::GetIDFromString("Master Audio Bus");
  HircBus master;
  master.id = masterBus;
  master.deviceShareset = kSystemShareSet;
  std::vector<EnvCurveSpec> env(6);
  for (EnvCurveSpec& c : env) c.uEnabled = 0;
  env[3].uEnabled = 1;  // occlusion volume
  env[3].points = {{0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, -24.f, ZuCurveInterpolation_Linear}};
  BankWriter init;
  init.Header(NamedHeader("Init.bnk"))
      .EnvSettings(env)
      .Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});

  HircAttenuation att;
  att.id = kAttID;
  HircCurve dry;
  dry.points = {ZuRTPCGraphPoint{0.f, 0.f, ZuCurveInterpolation_Linear},
                ZuRTPCGraphPoint{100.f, -40.f, ZuCurveInterpolation_Linear}};
  att.curves.push_back(dry);
  att.curveToUse[AttenuationCurveID_VolumeDry] = 0;
  att.curveToUse[AttenuationCurveID_OcclusionVolume] = AttenuationCurveID_Project;

  HircNodeBase node;
  node.overrideBus = masterBus;
  node.posBits = 0x01 | 0x02 | (1 << 5);  // own positioning, listener-relative, emitter with automation
  node.pos3DBits = 0x01 | 0x08;           // position, with the attenuation
  node.pathMode = 0;                      // step sequence: one list a play
  node.pathTransitionMs = 0;
  node.vertices = {HircPathVertex{0.f, 0.f, 1.f, 2000}, HircPathVertex{0.f, 0.f, 100.f, 0}};
  node.pathItems = {HircPathItem{0, 2, {0.f, 0.f, 0.f}}};
  node.props.push_back({ZuPropID_Loop, 0});  // for ever
  node.props.push_back(HircProp{ZuPropID_AttenuationID, kAttID});
  ByteWriter sound;
  sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, kMediaID, (ZuUInt32)Sine().size(), 0));
  WriteNodeBase(sound, node);
  HircAction play;
  play.id = kActionID;
  play.type = ZuActionType_Play;
  play.target = kSoundID;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  const ZuUInt32 eventID = ZU::SoundEngine::GetIDFromString("Play_Path");

  BankWriter bank;
  bank.Header(NamedHeader("Path.bnk"));
  bank.Media({{kMediaID, Sine(), 0}});
  bank.Hierarchy({{ZuBank::HIRCType_Attenuation, kAttID, AfterID(WriteAttenuationBody(att))},
                  {ZuBank::HIRCType_Sound, kSoundID, sound.Bytes()},
                  {ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))},
                  {ZuBank::HIRCType_Event, eventID, AfterID(WriteEventBody(eventID, {kActionID}))}});
  if (!init.WriteNamed(dir, "Init") || !bank.WriteNamed(dir, "Path")) {
    fprintf(stderr, "path_scene: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
