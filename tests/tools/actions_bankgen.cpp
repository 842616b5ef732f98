// Writes the banks of the value-action render test with the tests' bank writer:
//   Init.bnk     the master bus on the "System" audio device
//   Actions.bnk  a 1 kHz sine at half scale, stereo, looping for ever, and the events
//                "Play", "Duck" (volume offset -12 dB over 500 ms, linear), "Restore" (volume reset
//                over 250 ms), "Hush" (mute at once), "Unhush" (unmute over 100 ms) and "Octave"
//                (pitch +1200 cents at once), each acting on the sound for every game object
//
//   actions_bankgen DIR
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
const ZuUInt32 kMediaID = 510001;
const ZuUInt32 kSoundID = 520001;
const ZuUInt32 kFirstActionID = 530001;
const uint8_t kLinear = 4;

ZuUInt32 Hash(const char* in_psz) { return ZU::SoundEngine::GetIDFromString(in_psz); }





struct EventSpec {
  const char* name;
  uint16_t type;
  int32_t transitionMs;
  std::vector<uint8_t> params;
};

bool WriteActions(const std::string& in_dir, ZuUInt32 in_masterBus) {
  const std::vector<ZuUInt8> file =
      Media::File({Media::FmtChunk(Media::Format::Pcm16(2, kRate)), Media::DataChunk(HalfScaleSine1kStereo(kRate))});
  HircNodeBase node;
  node.overrideBus = in_masterBus;
  node.props.push_back({ZuPropID_Loop, 0});  // for ever
  ByteWriter sound;
  sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, kMediaID, (ZuUInt32)file.size(), 0));
  WriteNodeBase(sound, node);

  const EventSpec events[] = {
      {"Play", ZuActionType_Play, 0, {kLinear, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Duck", 0x0A02, 500, WritePropParams(kLinear, ZuValueMeaning_Offset, -12.f, 0.f, 0.f)},
      {"Restore", 0x0B02, 250, WritePropParams(kLinear, ZuValueMeaning_Offset, 0.f, 0.f, 0.f)},
      {"Hush", 0x0602, 0, WriteMuteParams(kLinear)},
      {"Unhush", 0x0702, 100, WriteMuteParams(kLinear)},
      {"Octave", 0x0802, 0, WritePropParams(kLinear, ZuValueMeaning_Offset, 1200.f, 0.f, 0.f)},
  };
  std::vector<HircItemSpec> items = {{ZuBank::HIRCType_Sound, kSoundID, sound.Bytes()}};
  ZuUInt32 actionID = kFirstActionID;
  for (const EventSpec& e : events) {
    HircAction a;
    a.id = actionID++;
    a.type = e.type;
    a.target = kSoundID;
    if (e.transitionMs) a.props.push_back({ZuPropID_TransitionTime, (uint32_t)e.transitionMs});
    a.params = e.params;
    const ZuUInt32 eventID = Hash(e.name);
    items.push_back({ZuBank::HIRCType_Action, a.id, AfterID(WriteActionBody(a))});
    items.push_back({ZuBank::HIRCType_Event, eventID, AfterID(WriteEventBody(eventID, {a.id}))});
  }
  BankWriter w;
  w.Header(NamedHeader("Actions.bnk")).Media({{kMediaID, file, 0}}).Hierarchy(items);
  return w.WriteNamed(in_dir, "Actions");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: actions_bankgen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const ZuUInt32 masterBus = Hash("Master Audio Bus");
  if (!WriteSystemInit(dir, masterBus, GlobalSettingsSpec()) || !WriteActions(dir, masterBus)) {
    fprintf(stderr, "actions_bankgen: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
