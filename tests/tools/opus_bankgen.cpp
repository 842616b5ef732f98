// Writes the banks of the Opus render test, with streams made by libopus's encoder and libogg, and the
// reference decode of each (opusfile's, in WAVE channel order):
//   Init.bnk      the master bus on the "System" audio device
//   Opus.bnk      Play_Opus_Stereo   engine Opus media (0x3041), stereo, in the bank
//                 Play_Opus_51       Ogg Opus media (0x3040), 5.1, streamed from Media/
//                 Play_Opus_Loop3    the stereo medium looping [loop_start, loop_end] 3 times
//   OpusPcm.bnk   Play_Pcm_Opus      the stereo medium in a bank passed through DecodeBank
//   refs/region.f32 the stereo medium decoded from the loop start as the codec restarts there: a
//                 fresh decoder from the packet 80 ms of pre-roll before it, to the medium's end
//   refs/NAME.f32 interleaved 32-bit floats; refs/media.txt NAME CHANNELS FRAMES LOOP_START LOOP_END
//
//   opus_bankgen DIR
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "SoundEngine/Codecs/ZuOpusDecoder/ZuOpusCommon.h"
#include "SoundEngine/Codecs/ZuOpusDecoder/ZuOpusDecoderFactory.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuRenderTestBanks.h"
#include "support/ZuTestOpusMedia.h"
#include "support/ZuTestVorbisMedia.h"

namespace {

using namespace ZuTest;
using namespace ZuRenderTestBanks;

std::vector<uint8_t> Place(const std::string& in_dir, uint32_t in_id, uint32_t in_codec, const std::vector<uint8_t>& in_file,
                           bool in_bStreamed, std::vector<MediaSpec>& io_media) {
  if (in_bStreamed) {
    if (!BankWriter::WriteMediaFile(in_dir, in_id, in_file)) return {};
    return BankWriter::SourceRecord((in_codec << 16) | 1, ZuBank::SourceType_Streaming, in_id, 0, 0);
  }
  io_media.push_back({in_id, in_file, 0});
  return BankWriter::SourceRecord((in_codec << 16) | 1, ZuBank::SourceType_Data, in_id, uint32_t(in_file.size()), 0);
}

bool WriteReference(const std::string& in_dir, const char* in_name, const OggOpusStream& in_s, long in_start, long in_end,
                    FILE* io_list, const std::vector<std::vector<float>>* in_pRef = nullptr) {
  const std::vector<std::vector<float>> ref = in_pRef ? *in_pRef : DecodeOggOpusReference(in_s.ogg);
  if (ref.size() != size_t(in_s.channels)) return false;
  uint8_t slot[255];
  ZU::Opus::LoadOrder(ZU::ChannelConfig::Deserialize(in_s.uChannelConfig), in_s.family, slot);
  const size_t frames = ref[0].size(), ch = ref.size();
  std::vector<float> interleaved(frames * ch);
  for (size_t f = 0; f < frames; ++f)
    for (size_t c = 0; c < ch; ++c) interleaved[f * ch + slot[c]] = ref[c][f];
  FILE* f = fopen((in_dir + "/" + in_name + ".f32").c_str(), "wb");
  if (!f) return false;
  const bool bOk = fwrite(interleaved.data(), sizeof(float), interleaved.size(), f) == interleaved.size();
  fclose(f);
  fprintf(io_list, "%s %zu %zu %ld %ld\n", in_name, ch, frames, in_start, in_end);
  return bOk;
}

bool Decoded(const std::vector<ZuUInt8>& in_bank, std::vector<ZuUInt8>& out) {
  bool bOk = ZuFemOpusDecoder_linkonceonly && CZuEffectsMgr::Init(nullptr) == ZU_Success;
  void* p = nullptr;
  ZuUInt32 size = 0;
  bOk = bOk && ZU::SoundEngine::DecodeBank(in_bank.data(), (ZuUInt32)in_bank.size(), (ZuMemPoolId)-1, p, size) == ZU_Success;
  if (bOk) {
    out.assign(size, 0);
    p = out.data();
    bOk = ZU::SoundEngine::DecodeBank(in_bank.data(), (ZuUInt32)in_bank.size(), (ZuMemPoolId)-1, p, size) == ZU_Success;
  }
  CZuEffectsMgr::Term();
  return bOk;
}

bool WriteBanks(const std::string& in_dir, ZuUInt32 in_masterBus) {
  OpusEncodeParams sp;
  sp.frames = 57600;  // 1.2 s
  const OggOpusStream stereo = EncodeOggOpus(sp);
  OpusEncodeParams fp = sp;
  fp.channels = 6;
  fp.family = 1;
  fp.uChannelConfig = ZU::ChannelConfig::Serialize(ZU::ChannelConfig::Standard(0x60F));
  fp.frameSize = 480;
  const OggOpusStream surround = EncodeOggOpus(fp);
  if (stereo.ogg.empty() || surround.ogg.empty()) return false;
  const long loopStart = 14400 + 37, loopEnd = 43199;
  OpusMediaSpec loop;
  loop.bLoop = true;
  loop.uLoopStart = uint32_t(loopStart);
  loop.uLoopEnd = uint32_t(loopEnd);

  std::vector<MediaSpec> media;
  std::vector<HircItemSpec> items;
  std::vector<uint8_t> src = Place(in_dir, 740001, 20, MakeFemOpus(stereo), false, media);
  AddPlayedSound(items, 750001, src, in_masterBus, 760001, "Play_Opus_Stereo");
  src = Place(in_dir, 740002, 19, MakeOggOpusMedia(surround), true, media);
  if (src.empty()) return false;
  AddPlayedSound(items, 750002, src, in_masterBus, 760002, "Play_Opus_51");
  src = Place(in_dir, 740003, 20, MakeFemOpus(stereo, loop), false, media);
  AddPlayedSound(items, 750003, src, in_masterBus, 760003, "Play_Opus_Loop3", 3);
  BankWriter w;
  w.Header(Header("Opus.bnk")).Media(media).Hierarchy(items);
  if (!w.WriteNamed(in_dir, "Opus")) return false;

  media.clear();
  items.clear();
  src = Place(in_dir, 740011, 20, MakeFemOpus(stereo), false, media);
  AddPlayedSound(items, 750011, src, in_masterBus, 760011, "Play_Pcm_Opus");
  BankWriter pcm;
  pcm.Header(Header("OpusPcm.bnk")).Media(media).Hierarchy(items);
  std::vector<ZuUInt8> decoded;
  if (!Decoded(pcm.Bytes(), decoded) || !BankWriter::WriteFile(in_dir + "/OpusPcm.bnk", decoded)) return false;

  const std::string refs = in_dir + "/refs";
  mkdir(refs.c_str(), 0755);
  FILE* list = fopen((refs + "/media.txt").c_str(), "w");
  if (!list) return false;
  bool bOk = WriteReference(refs, "stereo", stereo, loopStart, loopEnd, list);
  bOk = WriteReference(refs, "surround", surround, -1, -1, list) && bOk;
  // The packet and the samples dropped at the loop start: whole packets back to 80 ms of pre-roll.
  const uint32_t spp = uint32_t(stereo.frameSize), target = uint32_t(stereo.preSkip + loopStart);
  uint32_t packet = target / spp, skip = target - packet * spp;
  while (target >= spp && skip < 3840 && packet > 0) {
    skip += spp;
    --packet;
  }
  const std::vector<std::vector<float>> region = DecodePacketsReference(stereo, packet, skip);
  bOk = WriteReference(refs, "region", stereo, -1, -1, list, &region) && bOk;
  return fclose(list) == 0 && bOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: opus_bankgen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) return 1;
  const bool bOk = WriteInit(dir, Hash("Master Audio Bus")) && WriteBanks(dir, Hash("Master Audio Bus"));
  ZU::MemoryMgr::Term();
  if (!bOk) {
    fprintf(stderr, "opus_bankgen: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
