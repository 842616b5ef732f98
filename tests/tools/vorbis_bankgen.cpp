// Writes the banks of the Vorbis render test, with streams made by libvorbisenc and libvorbis's decode
// of each as the reference:
//   Init.bnk       the master bus on the "System" audio device
//   Vorbis.bnk     Vorbis sounds routed to the master bus, 48 kHz, each with a play event:
//                  Play_Vorbis_Stereo       stereo, in the bank (a seek point every 4096 frames)
//                  Play_Vorbis_Mono         mono, streamed from Media/ behind a 2 KB head in the bank
//                  Play_Vorbis_51           5.1 coded without coupling, streamed from Media/
//                  Play_Vorbis_Loop3        stereo, in the bank, looping [loop_start, loop_end] (on
//                                           packet boundaries) with a loop count of 3
//                  Play_Vorbis_LoopForever  the same medium streamed, looping for ever
//                  Play_Vorbis_LoopForever_Bank  the same in the bank; Break_Vorbis_Loops lets both
//                                           play out to the medium's end
//   VorbisPcm.bnk  the stereo and mono sounds again (events Play_Pcm_Stereo, Play_Pcm_Mono) in a bank
//                  passed through DecodeBank: the stereo medium decoded to 16-bit PCM, the mono
//                  one's head left as it is
//   refs/NAME.f32  libvorbis's decode of each medium, interleaved 32-bit floats in the medium's order
//   refs/media.txt one line per medium: NAME CHANNELS FRAMES LOOP_START LOOP_END (-1 -1 without loop)
//   refs/seeks.txt one line per seek event: EVENT MEDIUM TARGET_FRAME; Seek_Vorbis_Stereo_Start,
//                  _SeekPoint (the first seek point on a whole millisecond) and _Between (10 ms past
//                  it) seek the stereo sound, Seek_Vorbis_Mono (300 ms) and Seek_Vorbis_51 (700 ms)
//                  the streamed ones, whose media have no seek table
//
//   vorbis_bankgen DIR
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDecoderFactory.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuRenderTestBanks.h"
#include "support/ZuTestVorbisMedia.h"
#include "support/ZuTestVorbisStreams.h"

namespace {

using namespace ZuTest;
using namespace ZuRenderTestBanks;
using fenvo_vorbis_tool::ConvertedVorbis;

struct Medium {
  const char* name;
  ConvertedVorbis converted;
  std::vector<std::vector<float>> ref;
  VorbisMediaFile file;
  long loopStart = -1, loopEnd = -1;
};

bool Encode(const char* in_pszName, int in_channels, bool in_bCoupling, uint32_t in_seed, Medium& out) {
  VorbisEncodeParams p;
  p.channels = in_channels;
  p.rate = kRate;
  p.coupling = in_bCoupling;
  p.seconds = 1.2;
  p.seed = in_seed;
  const std::vector<uint8_t> ogg = EncodeOggVorbis(p);
  std::string why = "the encoder refuses the parameters";
  out.name = in_pszName;
  if (ogg.empty() || !fenvo_vorbis_tool::ConvertOggVorbis(ogg.data(), ogg.size(), out.converted, why) ||
      !DecodeOggVorbisReference(ogg, out.ref)) {
    fprintf(stderr, "vorbis_bankgen: %s: %s\n", in_pszName, why.c_str());
    return false;
  }
  return true;
}

bool WriteReference(const std::string& in_dir, const Medium& in_m, FILE* io_list) {
  std::vector<float> interleaved;
  const size_t frames = in_m.ref[0].size();
  for (size_t f = 0; f < frames; ++f)
    for (const std::vector<float>& plane : in_m.ref) interleaved.push_back(plane[f]);
  FILE* f = fopen((in_dir + "/" + in_m.name + ".f32").c_str(), "wb");
  if (!f) return false;
  const bool bOk = fwrite(interleaved.data(), sizeof(float), interleaved.size(), f) == interleaved.size();
  fclose(f);
  fprintf(io_list, "%s %zu %zu %ld %ld\n", in_m.name, in_m.ref.size(), frames, in_m.loopStart, in_m.loopEnd);
  return bOk;
}

// The bank's bytes through DecodeBank, in a block of the caller's.
bool Decoded(const std::vector<ZuUInt8>& in_bank, std::vector<ZuUInt8>& out) {
  bool bOk = ZuVorbisDecoder_linkonceonly && CZuEffectsMgr::Init(nullptr) == ZU_Success;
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
  std::string seekList;  // EVENT MEDIUM TARGET_FRAME lines
  Medium stereo, mono, surround, looped;
  if (!Encode("stereo", 2, true, 1, stereo) || !Encode("mono", 1, true, 2, mono) ||
      !Encode("surround", 6, false, 3, surround) || !Encode("loop", 2, true, 4, looped))
    return false;
  VorbisMediaSpec seekable;
  seekable.uSeekEvery = 4096;
  stereo.file = MakeVorbisFem(stereo.converted, seekable);
  mono.file = MakeVorbisFem(mono.converted, VorbisMediaSpec());
  surround.file = MakeVorbisFem(surround.converted, VorbisMediaSpec());
  // The loop from the end of the quarter's packet to the end of the three quarters' one.
  const std::vector<uint32_t> ends = VorbisPacketEnds(looped.converted);
  VorbisMediaSpec loop = seekable;
  loop.bLoop = true;
  loop.uLoopStart = ends[ends.size() / 4];
  loop.uLoopEnd = ends[3 * ends.size() / 4] - 1;
  looped.file = MakeVorbisFem(looped.converted, loop);
  looped.loopStart = loop.uLoopStart;
  looped.loopEnd = loop.uLoopEnd;

  // The mono file's data under the head is zeroed: it plays right only when taken from the bank.
  std::vector<uint8_t> monoFile = mono.file.bytes;
  for (size_t i = mono.file.uDataOffset; i < 2048 && i < monoFile.size(); ++i) monoFile[i] = 0;

  std::vector<MediaSpec> media;
  std::vector<HircItemSpec> items;
  const struct {
    ZuUInt32 id;
    const std::vector<uint8_t>* file;
    VorbisPlace where;
    const char* event;
    int loops;
  } sounds[] = {
      {710001, &stereo.file.bytes, VorbisPlace::InBank, "Play_Vorbis_Stereo", 1},
      {710002, &mono.file.bytes, VorbisPlace::StreamedWithHead, "Play_Vorbis_Mono", 1},
      {710003, &surround.file.bytes, VorbisPlace::Streamed, "Play_Vorbis_51", 1},
      {710004, &looped.file.bytes, VorbisPlace::InBank, "Play_Vorbis_Loop3", 3},
      {710005, &looped.file.bytes, VorbisPlace::Streamed, "Play_Vorbis_LoopForever", 0},
      {710006, &looped.file.bytes, VorbisPlace::InBank, "Play_Vorbis_LoopForever_Bank", 0},
  };
  for (const auto& s : sounds) {
    std::vector<uint8_t> source = PlaceVorbisMedia(in_dir, s.id, *s.file, s.where, media);
    if (source.empty()) return false;
    AddPlayedSound(items, s.id + 10000, source, in_masterBus, s.id + 20000, s.event, s.loops);
  }
  if (!BankWriter::WriteMediaFile(in_dir, 710002, monoFile)) return false;
  // One event breaks both endless loops.
  std::vector<ZuUInt32> breaks;
  for (ZuUInt32 sound : {720005u, 720006u}) {
    HircAction breakLoop;
    breakLoop.id = sound + 10100;
    breakLoop.type = ZuActionType_Break_E;
    breakLoop.target = sound;
    items.push_back({ZuBank::HIRCType_Action, breakLoop.id, AfterID(WriteActionBody(breakLoop))});
    breaks.push_back(breakLoop.id);
  }
  const ZuUInt32 breakEvent = Hash("Break_Vorbis_Loops");
  items.push_back({ZuBank::HIRCType_Event, breakEvent, AfterID(WriteEventBody(breakEvent, breaks))});
  // Seeks: the stereo sound (a seek table) to 0, onto a seek point and 10 ms past it; the mono and
  // 5.1 sounds (no seek table) into their medium.
  uint32_t point = 0;
  for (uint32_t f : stereo.file.seekFrames)
    if (!point && f % 48 == 0) point = f;
  if (!point) {
    fprintf(stderr, "vorbis_bankgen: no seek point on a whole millisecond\n");
    return false;
  }
  const struct {
    const char* event;
    const char* medium;
    ZuUInt32 sound;
    uint32_t ms;
  } seeks[] = {{"Seek_Vorbis_Stereo_Start", "stereo", 720001, 0},
               {"Seek_Vorbis_Stereo_SeekPoint", "stereo", 720001, point / 48},
               {"Seek_Vorbis_Stereo_Between", "stereo", 720001, point / 48 + 10},
               {"Seek_Vorbis_Mono", "mono", 720002, 300},
               {"Seek_Vorbis_51", "surround", 720003, 700}};
  ZuUInt32 seekAction = 730201;
  for (const auto& k : seeks) {
    ByteWriter params;
    params.U8(0).F32((float)k.ms).F32(0.f).F32(0.f).U8(0).VarU32(0);  // absolute, no range, no snap
    HircAction seek;
    seek.id = seekAction++;
    seek.type = ZuActionType_Seek_E;
    seek.target = k.sound;
    seek.params = params.Bytes();
    const ZuUInt32 event = Hash(k.event);
    items.push_back({ZuBank::HIRCType_Action, seek.id, AfterID(WriteActionBody(seek))});
    items.push_back({ZuBank::HIRCType_Event, event, AfterID(WriteEventBody(event, {seek.id}))});
    seekList += std::string(k.event) + " " + k.medium + " " + std::to_string(k.ms * 48) + "\n";
  }
  BankWriter w;
  w.Header(Header("Vorbis.bnk")).Media(media).Hierarchy(items);
  if (!w.WriteNamed(in_dir, "Vorbis")) return false;

  // The same stereo and mono media under sounds of their own, the bank decoded before it is written.
  media.clear();
  items.clear();
  std::vector<uint8_t> source = PlaceVorbisMedia(in_dir, 710011, stereo.file.bytes, VorbisPlace::InBank, media);
  AddPlayedSound(items, 720011, source, in_masterBus, 730011, "Play_Pcm_Stereo");
  source = PlaceVorbisMedia(in_dir, 710012, mono.file.bytes, VorbisPlace::StreamedWithHead, media);
  if (source.empty() || !BankWriter::WriteMediaFile(in_dir, 710012, monoFile)) return false;
  AddPlayedSound(items, 720012, source, in_masterBus, 730012, "Play_Pcm_Mono");
  BankWriter pcm;
  pcm.Header(Header("VorbisPcm.bnk")).Media(media).Hierarchy(items);
  std::vector<ZuUInt8> decoded;
  if (!Decoded(pcm.Bytes(), decoded)) {
    fprintf(stderr, "vorbis_bankgen: DecodeBank fails\n");
    return false;
  }
  if (!BankWriter::WriteFile(in_dir + "/VorbisPcm.bnk", decoded)) return false;

  const std::string refs = in_dir + "/refs";
  mkdir(refs.c_str(), 0755);
  FILE* list = fopen((refs + "/media.txt").c_str(), "w");
  if (!list) return false;
  bool bOk = true;
  for (const Medium* m : {&stereo, &mono, &surround, &looped}) bOk = bOk && WriteReference(refs, *m, list);
  bOk = fclose(list) == 0 && bOk;
  return bOk && BankWriter::WriteFile(refs + "/seeks.txt", std::vector<ZuUInt8>(seekList.begin(), seekList.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vorbis_bankgen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const ZuUInt32 masterBus = Hash("Master Audio Bus");
  // The converter sizes the decoder's setup memory, and DecodeBank decodes, through the memory manager.
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) return 1;
  const bool bOk = WriteInit(dir, masterBus) && WriteBanks(dir, masterBus);
  ZU::MemoryMgr::Term();
  if (!bOk) {
    fprintf(stderr, "vorbis_bankgen: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
