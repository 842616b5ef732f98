// Writes the banks of the 3D panning render check into a folder: Init.bnk (the master bus on the
// System device) and Pan3D.bnk with Play_Sine_3D, 2 s of a 1 kHz mono sine at half scale, panned in
// 3D by the emitter's position (listener-relative, position only, no attenuation), and
// Play_Sine_3D_Spread, the same sine through an attenuation whose only curve holds the spread at 100 %.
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

namespace {

using namespace ZuTest;

const ZuUInt32 kRate = 48000;
const ZuUInt32 kSystemShareSet = 0xE611314A;  // the name hash of "System"
const ZuUInt32 kPcmCodec = 0x00010001;
const ZuUInt32 kMediaID = 110001, kSoundID = 210001, kActionID = 310001;
const ZuUInt32 kSpreadSoundID = 210002, kSpreadActionID = 310002, kSpreadAttID = 410001;

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

BankHeaderSpec Header(const char* in_pszName) {
  BankHeaderSpec h;
  h.uBankID = ZU::SoundEngine::GetBankIDFromString(in_pszName);
  return h;
}

std::vector<ZuUInt8> Sine() {
  std::vector<ZuUInt8> pcm;
  for (ZuUInt32 f = 0; f < 2 * kRate; ++f) {
    const ZuInt16 s = (ZuInt16)lround(0.5 * 32767.0 * cos(2.0 * M_PI * 1000.0 * f / kRate));
    pcm.push_back((ZuUInt8)((ZuUInt16)s & 0xFF));
    pcm.push_back((ZuUInt8)((ZuUInt16)s >> 8));
  }
  return Media::File({Media::FmtChunk(Media::Format::Pcm16(1, kRate)), Media::DataChunk(pcm)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: pan3d_scene DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const ZuUInt32 masterBus = ZU::SoundEngine::GetIDFromString("Master Audio Bus");
  HircBus master;
  master.id = masterBus;
  master.deviceShareset = kSystemShareSet;
  BankWriter init;
  init.Header(Header("Init.bnk")).Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});

  HircNodeBase node;
  node.overrideBus = masterBus;
  node.posBits = 0x01 | 0x02;  // own positioning, listener-relative, emitter position
  node.pos3DBits = 0x01;       // position only, no attenuation
  ByteWriter sound;
  sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, kMediaID, (ZuUInt32)Sine().size(), 0));
  WriteNodeBase(sound, node);
  HircAction play;
  play.id = kActionID;
  play.type = ZuActionType_Play;
  play.target = kSoundID;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  const ZuUInt32 eventID = ZU::SoundEngine::GetIDFromString("Play_Sine_3D");

  // The spread sound: the attenuation gives no volume, only the spread.
  HircAttenuation att;
  att.id = kSpreadAttID;
  HircCurve spread;
  spread.points = {ZuRTPCGraphPoint{0.f, 100.f, ZuCurveInterpolation_Linear},
                   ZuRTPCGraphPoint{1000.f, 100.f, ZuCurveInterpolation_Linear}};
  att.curves.push_back(spread);
  att.curveToUse[AttenuationCurveID_Spread] = 0;
  HircNodeBase spreadNode = node;
  spreadNode.pos3DBits = 0x01 | 0x08;  // position only, with the attenuation
  spreadNode.props.push_back(HircProp{ZuPropID_AttenuationID, kSpreadAttID});
  ByteWriter spreadSound;
  spreadSound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, kMediaID, (ZuUInt32)Sine().size(), 0));
  WriteNodeBase(spreadSound, spreadNode);
  HircAction playSpread = play;
  playSpread.id = kSpreadActionID;
  playSpread.target = kSpreadSoundID;
  const ZuUInt32 spreadEventID = ZU::SoundEngine::GetIDFromString("Play_Sine_3D_Spread");

  BankWriter bank;
  bank.Header(Header("Pan3D.bnk"));
  bank.Media({{kMediaID, Sine(), 0}});
  bank.Hierarchy({{ZuBank::HIRCType_Sound, kSoundID, sound.Bytes()},
                  {ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))},
                  {ZuBank::HIRCType_Event, eventID, AfterID(WriteEventBody(eventID, {kActionID}))},
                  {ZuBank::HIRCType_Attenuation, kSpreadAttID, AfterID(WriteAttenuationBody(att))},
                  {ZuBank::HIRCType_Sound, kSpreadSoundID, spreadSound.Bytes()},
                  {ZuBank::HIRCType_Action, playSpread.id, AfterID(WriteActionBody(playSpread))},
                  {ZuBank::HIRCType_Event, spreadEventID, AfterID(WriteEventBody(spreadEventID, {kSpreadActionID}))}});
  if (!init.WriteNamed(dir, "Init") || !bank.WriteNamed(dir, "Pan3D")) {
    fprintf(stderr, "pan3d_scene: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
