// Writes the banks of the container render test with the tests' bank writer:
//   Init.bnk   the master bus on the "System" audio device
//   Cntr.bnk   three 0.2 s sines at 300, 500 and 700 Hz (mono, half scale) under three containers:
//              event "PlayRandom": a step-mode random container (normal mode, avoid-repeat 1)
//              event "PlaySequence": a step-mode sequence container that restarts backward
//              event "PlayTrigger": a continuous sequence container in the trigger-rate mode with a
//              transition time of 100 ms, which plays its three children once
//
//   ranseq_bankgen DIR
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuTransitionMode.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "ZuRenderTestBanks.h"

namespace {

using namespace ZuTest;
using namespace ZuRenderTestBanks;

const double kFrequencies[3] = {300, 500, 700};

std::vector<ZuUInt8> SineFile(double in_fHz) { return ZuRenderTestBanks::SineFile(in_fHz, kRate / 5); }

bool WriteContainers(const std::string& in_dir, ZuUInt32 in_masterBus) {
  std::vector<MediaSpec> media;
  std::vector<std::vector<ZuUInt8>> files;
  for (ZuUInt32 i = 0; i < 3; ++i) {
    files.push_back(SineFile(kFrequencies[i]));
    media.push_back({510001 + i, files.back(), 0});
  }
  std::vector<HircItemSpec> items;
  const char* events[3] = {"PlayRandom", "PlaySequence", "PlayTrigger"};
  for (ZuUInt32 c = 0; c < 3; ++c) {
    HircRanSeqCntr cntr;
    cntr.id = 520001 + c;
    cntr.node.overrideBus = in_masterBus;
    if (c == 0) {
      cntr.mode = 0;
      cntr.avoidRepeatCount = 1;
      cntr.flags = 0x10;  // global
    } else if (c == 1) {
      cntr.flags = 0x04 | 0x10;  // restart backward, global
    } else {
      cntr.flags = 0x02 | 0x08 | 0x10;  // reset at each play, continuous, global
      cntr.transitionMode = Transition_TriggerRate;
      cntr.transitionTime = 100;
    }
    for (ZuUInt32 i = 0; i < 3; ++i) {
      const ZuUInt32 soundID = 530001 + 10 * c + i;
      cntr.children.push_back(soundID);
      cntr.playlist.push_back({soundID, 50000});
      HircNodeBase node;
      node.parent = cntr.id;
      ByteWriter sound;
      sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, media[i].id,
                                         (ZuUInt32)files[i].size(), 0));
      WriteNodeBase(sound, node);
      items.push_back({ZuBank::HIRCType_Sound, soundID, sound.Bytes()});
    }
    items.push_back({ZuBank::HIRCType_RanSeqCntr, cntr.id, AfterID(WriteRanSeqCntrBody(cntr))});
    HircAction play;
    play.id = 540001 + c;
    play.type = ZuActionType_Play;
    play.target = cntr.id;
    play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    const ZuUInt32 eventID = Hash(events[c]);
    items.push_back({ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))});
    items.push_back({ZuBank::HIRCType_Event, eventID, AfterID(WriteEventBody(eventID, {play.id}))});
  }
  BankWriter w;
  w.Header(Header("Cntr.bnk")).Media(media).Hierarchy(items);
  return w.WriteNamed(in_dir, "Cntr");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: ranseq_bankgen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const ZuUInt32 masterBus = Hash("Master Audio Bus");
  if (!WriteInit(dir, masterBus) || !WriteContainers(dir, masterBus)) {
    fprintf(stderr, "ranseq_bankgen: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
