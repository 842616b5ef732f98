// Writes the banks of the game-parameter render test with the tests' bank writer:
//   Init.bnk   the master bus on the "System" audio device; game parameter "Level" (default 100, no
//              ramping of its own)
//   Level.bnk  event "Play": a 1 kHz sine at half scale, stereo, looping for ever, whose volume
//              follows "Level": 0 -> -96.3 dB, 100 -> 0 dB, linear in dB
//
//   rtpc_bankgen DIR
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAction.h"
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
const ZuUInt32 kPcmCodec = 0x00010001;
const ZuUInt32 kMediaID = 410001;
const ZuUInt32 kSoundID = 420001;
const ZuUInt32 kActionID = 430001;
const ZuUInt32 kCurveID = 440001;

ZuUInt32 Hash(const char* in_psz) { return ZU::SoundEngine::GetIDFromString(in_psz); }




bool WriteInit(const std::string& in_dir, ZuUInt32 in_masterBus) {
  GlobalSettingsSpec settings;
  settings.gameParams.push_back({Hash("Level"), 100.0f, 0, 0.0f, 0.0f, 0});
  return WriteSystemInit(in_dir, in_masterBus, settings);
}

bool WriteLevel(const std::string& in_dir, ZuUInt32 in_masterBus) {
  const std::vector<ZuUInt8> file =
      Media::File({Media::FmtChunk(Media::Format::Pcm16(2, kRate)), Media::DataChunk(HalfScaleSine1kStereo(kRate))});
  HircNodeBase node;
  node.overrideBus = in_masterBus;
  node.props.push_back({ZuPropID_Loop, 0});  // for ever
  HircRtpcCurve volume;
  volume.rtpcID = Hash("Level");
  volume.rtpcType = 0;   // game parameter
  volume.rtpcAccum = 2;  // additive, in dB
  volume.paramID = ZuPropID_Volume;
  volume.curveID = kCurveID;
  volume.scaling = 0;
  volume.points = {{0.0f, -96.3f, ZuCurveInterpolation_Linear}, {100.0f, 0.0f, ZuCurveInterpolation_Linear}};
  node.curves.push_back(volume);
  ByteWriter sound;
  sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, kMediaID, (ZuUInt32)file.size(), 0));
  WriteNodeBase(sound, node);

  HircAction play;
  play.id = kActionID;
  play.type = ZuActionType_Play;
  play.target = kSoundID;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};  // linear fade curve, no bank of its own
  const ZuUInt32 eventID = Hash("Play");
  BankWriter w;
  w.Header(NamedHeader("Level.bnk"))
      .Media({{kMediaID, file, 0}})
      .Hierarchy({{ZuBank::HIRCType_Sound, kSoundID, sound.Bytes()},
                  {ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))},
                  {ZuBank::HIRCType_Event, eventID, AfterID(WriteEventBody(eventID, {kActionID}))}});
  return w.WriteNamed(in_dir, "Level");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: rtpc_bankgen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const ZuUInt32 masterBus = Hash("Master Audio Bus");
  if (!WriteInit(dir, masterBus) || !WriteLevel(dir, masterBus)) {
    fprintf(stderr, "rtpc_bankgen: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
