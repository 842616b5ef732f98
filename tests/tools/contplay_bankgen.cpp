// Writes the banks of the continuous-playback render test with the tests' bank writer:
//   Init.bnk   the master bus on the "System" audio device
//   Cont.bnk   continuous sequence containers of two sines each (mono, half scale), played once:
//              event "PlayCrossFade": 1.5 s at 400 Hz then 600 Hz, power cross-fade of 2000 ms
//              event "PlayJoined": the same two, joined sample-accurately
//              event "PlayDelayed": the same two, 100 ms apart
//              event "PlayShort": 40 ms at 400 Hz then 600 Hz, power cross-fade of 2000 ms
//   Switch.bnk a continuous switch container on "Surface" (below)
//
//   contplay_bankgen DIR
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuTransitionMode.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "ZuRenderTestBanks.h"

namespace {

using namespace ZuTest;
using namespace ZuRenderTestBanks;

struct Chain {
  const char* event;
  ZuUInt8 mode;
  float transitionMs;
  bool shortItems;
};

bool WriteContainers(const std::string& in_dir, ZuUInt32 in_masterBus) {
  // 400 and 600 Hz, long then short.
  std::vector<std::vector<ZuUInt8>> files = {SineFile(400, kRate * 3 / 2), SineFile(600, kRate * 3 / 2),
                                             SineFile(400, kRate / 25), SineFile(600, kRate / 25)};
  std::vector<MediaSpec> media;
  for (ZuUInt32 i = 0; i < files.size(); ++i) media.push_back({610001 + i, files[i], 0});
  const Chain chains[] = {{"PlayCrossFade", Transition_CrossFadePower, 2000, false},
                          {"PlayJoined", Transition_SampleAccurate, 0, false},
                          {"PlayDelayed", Transition_Delay, 100, false},
                          {"PlayShort", Transition_CrossFadePower, 2000, true}};
  std::vector<HircItemSpec> items;
  for (ZuUInt32 c = 0; c < 4; ++c) {
    HircRanSeqCntr cntr;
    cntr.id = 620001 + c;
    cntr.node.overrideBus = in_masterBus;
    cntr.flags = 0x02 | 0x08 | 0x10;  // reset at each play, continuous, global
    cntr.transitionMode = chains[c].mode;
    cntr.transitionTime = chains[c].transitionMs;
    for (ZuUInt32 i = 0; i < 2; ++i) {
      const ZuUInt32 soundID = 630001 + 10 * c + i;
      const MediaSpec& m = media[(chains[c].shortItems ? 2 : 0) + i];
      cntr.children.push_back(soundID);
      cntr.playlist.push_back({soundID, 50000});
      HircNodeBase node;
      node.parent = cntr.id;
      ByteWriter sound;
      sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, m.id, (ZuUInt32)m.bytes.size(), 0));
      WriteNodeBase(sound, node);
      items.push_back({ZuBank::HIRCType_Sound, soundID, sound.Bytes()});
    }
    items.push_back({ZuBank::HIRCType_RanSeqCntr, cntr.id, AfterID(WriteRanSeqCntrBody(cntr))});
    HircAction play;
    play.id = 640001 + c;
    play.type = ZuActionType_Play;
    play.target = cntr.id;
    play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    const ZuUInt32 eventID = Hash(chains[c].event);
    items.push_back({ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))});
    items.push_back({ZuBank::HIRCType_Event, eventID, AfterID(WriteEventBody(eventID, {play.id}))});
  }
  BankWriter w;
  w.Header(Header("Cont.bnk")).Media(media).Hierarchy(items);
  return w.WriteNamed(in_dir, "Cont");
}

// Switch.bnk: event "PlaySurface", a continuous switch container on switch group "Surface" with
// packages Grass (a looping 300 Hz sine, stopped with a 200 ms fade-out on a change) and Gravel (a
// looping 500 Hz sine that fades in over 300 ms).
bool WriteSwitch(const std::string& in_dir, ZuUInt32 in_masterBus) {
  std::vector<std::vector<ZuUInt8>> files = {SineFile(300, kRate), SineFile(500, kRate)};
  std::vector<MediaSpec> media = {{650001, files[0], 0}, {650002, files[1], 0}};
  HircSwitchCntr cntr;
  cntr.id = 660001;
  cntr.node.overrideBus = in_masterBus;
  cntr.group = Hash("Surface");
  cntr.continuous = 1;
  std::vector<HircItemSpec> items;
  const ZuUInt32 sounds[2] = {670001, 670002};
  for (ZuUInt32 i = 0; i < 2; ++i) {
    cntr.children.push_back(sounds[i]);
    HircNodeBase node;
    node.parent = cntr.id;
    node.props.push_back({ZuPropID_Loop, 0});  // for ever
    ByteWriter sound;
    sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, media[i].id, (ZuUInt32)media[i].bytes.size(), 0));
    WriteNodeBase(sound, node);
    items.push_back({ZuBank::HIRCType_Sound, sounds[i], sound.Bytes()});
  }
  cntr.packages = {{Hash("Grass"), {sounds[0]}}, {Hash("Gravel"), {sounds[1]}}};
  cntr.settings = {{sounds[0], 0, 1, 200, 0}, {sounds[1], 0, 0, 0, 300}};
  items.push_back({ZuBank::HIRCType_SwitchCntr, cntr.id, AfterID(WriteSwitchCntrBody(cntr))});
  HircAction play;
  play.id = 680001;
  play.type = ZuActionType_Play;
  play.target = cntr.id;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  const ZuUInt32 eventID = Hash("PlaySurface");
  items.push_back({ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))});
  items.push_back({ZuBank::HIRCType_Event, eventID, AfterID(WriteEventBody(eventID, {play.id}))});
  BankWriter w;
  w.Header(Header("Switch.bnk")).Media(media).Hierarchy(items);
  return w.WriteNamed(in_dir, "Switch");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: contplay_bankgen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const ZuUInt32 masterBus = Hash("Master Audio Bus");
  if (!WriteInit(dir, masterBus) || !WriteContainers(dir, masterBus) || !WriteSwitch(dir, masterBus)) {
    fprintf(stderr, "contplay_bankgen: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
