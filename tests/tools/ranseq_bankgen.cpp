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

namespace {

using namespace ZuTest;

const ZuUInt32 kRate = 48000;
const ZuUInt32 kSystemShareSet = 0xE611314A;  // the name hash of "System"
const ZuUInt32 kPcmCodec = 0x00010001;
const double kFrequencies[3] = {300, 500, 700};

ZuUInt32 Hash(const char* in_psz) { return ZU::SoundEngine::GetIDFromString(in_psz); }

std::vector<ZuUInt8> SineFile(double in_fHz) {
  std::vector<ZuUInt8> pcm;
  for (ZuUInt32 f = 0; f < kRate / 5; ++f) {
    const long s = lround(0.5 * sin(2.0 * M_PI * in_fHz * f / kRate) * 32767.0);
    const ZuUInt16 u = (ZuUInt16)(ZuInt16)s;
    pcm.push_back((ZuUInt8)(u & 0xFF));
    pcm.push_back((ZuUInt8)(u >> 8));
  }
  return Media::File({Media::FmtChunk(Media::Format::Pcm16(1, kRate)), Media::DataChunk(pcm)});
}

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

BankHeaderSpec Header(const char* in_pszName) {
  BankHeaderSpec h;
  h.uBankID = ZU::SoundEngine::GetBankIDFromString(in_pszName);
  return h;
}

bool WriteInit(const std::string& in_dir, ZuUInt32 in_masterBus) {
  HircBus master;
  master.id = in_masterBus;
  master.deviceShareset = kSystemShareSet;
  BankWriter w;
  w.Header(Header("Init.bnk")).Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});
  return w.WriteNamed(in_dir, "Init");
}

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
