// Writes the banks of the layer-container render test with the tests' bank writer:
//   Init.bnk   the master bus on the "System" audio device; game parameter "Blend" (default 0)
//   Layer.bnk  event "Play": a layer container with continuous validation over two looping sines,
//              300 Hz with fade curve (0, 1) (50, 1) (100, 0) and 700 Hz with (0, 0, Constant)
//              (50, 0) (100, 1), both on "Blend"; event "PlayFree": the same without continuous
//              validation. The containers come before their sounds, which attach themselves.
//
//   layer_bankgen DIR
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZuRenderTestBanks.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestHircWriter.h"
#include "tone_bank_parts.h"

namespace {

using namespace ZuTest;
using ZuRenderTestBanks::Hash;
using ZuRenderTestBanks::kPcmCodec;
using ZuRenderTestBanks::kRate;
using ZuRenderTestBanks::SineFile;

bool WriteLayer(const std::string& in_dir, ZuUInt32 in_masterBus) {
  const std::vector<MediaSpec> media = {{710001, SineFile(300, kRate), 0}, {710002, SineFile(700, kRate), 0}};
  const std::vector<ZuRTPCGraphPoint> curves[2] = {
      {{0, 1, ZuCurveInterpolation_Linear}, {50, 1, ZuCurveInterpolation_Linear}, {100, 0, ZuCurveInterpolation_Linear}},
      {{0, 0, ZuCurveInterpolation_Constant}, {50, 0, ZuCurveInterpolation_Linear}, {100, 1, ZuCurveInterpolation_Linear}}};
  const char* events[2] = {"Play", "PlayFree"};
  std::vector<HircItemSpec> items;
  for (ZuUInt32 c = 0; c < 2; ++c) {
    HircLayerCntr cntr;
    cntr.id = 720001 + c;
    cntr.node.overrideBus = in_masterBus;
    cntr.continuous = c == 0 ? 1 : 0;
    HircLayer layer;
    layer.id = 730001 + c;
    layer.crossfadeID = Hash("Blend");
    std::vector<HircItemSpec> sounds;
    for (ZuUInt32 i = 0; i < 2; ++i) {
      const ZuUInt32 soundID = 740001 + 10 * c + i;
      cntr.children.push_back(soundID);
      layer.assocs.push_back({soundID, curves[i]});
      HircNodeBase node;
      node.parent = cntr.id;
      node.props.push_back({ZuPropID_Loop, 0});  // for ever
      ByteWriter sound;
      sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, media[i].id,
                                         (ZuUInt32)media[i].bytes.size(), 0));
      WriteNodeBase(sound, node);
      sounds.push_back({ZuBank::HIRCType_Sound, soundID, sound.Bytes()});
    }
    cntr.layers.push_back(layer);
    items.push_back({ZuBank::HIRCType_LayerCntr, cntr.id, AfterID(WriteLayerCntrBody(cntr))});
    items.insert(items.end(), sounds.begin(), sounds.end());
    HircAction play;
    play.id = 750001 + c;
    play.type = ZuActionType_Play;
    play.target = cntr.id;
    play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    const ZuUInt32 eventID = Hash(events[c]);
    items.push_back({ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))});
    items.push_back({ZuBank::HIRCType_Event, eventID, AfterID(WriteEventBody(eventID, {play.id}))});
  }
  BankWriter w;
  w.Header(NamedHeader("Layer.bnk")).Media(media).Hierarchy(items);
  return w.WriteNamed(in_dir, "Layer");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: layer_bankgen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const ZuUInt32 masterBus = Hash("Master Audio Bus");
  GlobalSettingsSpec settings;
  settings.gameParams.push_back({Hash("Blend"), 0.0f, 0, 0.0f, 0.0f, 0});
  if (!WriteSystemInit(dir, masterBus, settings) || !WriteLayer(dir, masterBus)) {
    fprintf(stderr, "layer_bankgen: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
