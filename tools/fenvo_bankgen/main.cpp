// Writes the demo banks and media with the project's bank writer:
//   Init.bnk   the master bus, on the "System" audio device
//   Demo.bnk   three sounds routed to the master bus, each with a play event:
//                Play_Sine_1kHz  1 s of a 1 kHz sine at half scale, stereo, in the bank
//                Play_Chord      2 s of an A major triad (440, 554.37, 659.26 Hz), stereo, in the bank
//                Play_Stream     2 s of a 250 Hz sine, mono, streamed from Media/<id>.fem
//                Play_Mover      1.5 s of a 220 Hz tone with seven overtones, mono, positioned in 3D
//                                by its game object; Play_Mover_High the same tone played a fifth
//                                higher for 1 s, and Play_Mover_High_Dark that for 1.5 s through the
//                                voice's low-pass filter (value 50): posted one after the other they
//                                change its pitch, then its filter. Each fades in and out over 5 ms
//                Play_Game_Voice_0 .. _6  the render benchmark's game path: one looping mono
//                                44.1 kHz 440 Hz sine, each sound at its own pitch (1 + k x 0.01),
//                                with a low-pass value and a distance attenuation in 3D
//
//                Play_State_Sine  a looping full-scale 1 kHz sine, stereo, 12 dB lower in state B of
//                                the Init bank's group "Mode" (500 ms between states, 250 ms between
//                                A and B), under an actor-mixer adding 6 to the low-pass value in A
//                Play_Vorbis_Chord   the chord of Play_Chord as Vorbis media, in the bank
//                Play_Vorbis_Stream  2 s of a 330 Hz sine, mono, Vorbis, streamed from Media/<id>.fem
//                                behind a 2 KB head in the bank (where the Vorbis encoder is found)
//
//   fenvo_bankgen DIR
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestStateChunk.h"
#ifdef FENVO_BANKGEN_VORBIS
#include "support/ZuTestVorbisMedia.h"
#include "support/ZuTestVorbisStreams.h"
#endif

namespace {

using namespace ZuTest;

const ZuUInt32 kRate = 48000;
const ZuUInt32 kSystemShareSet = 0xE611314A;  // the name hash of "System"
const ZuUInt32 kPcmCodec = 0x00010001;
const ZuUInt32 kStateMixer = 400030;
const ZuUInt32 kGameAttenuation = 400001;
const char* const kGameVoiceEvents[7] = {"Play_Game_Voice_0", "Play_Game_Voice_1", "Play_Game_Voice_2",
                                         "Play_Game_Voice_3", "Play_Game_Voice_4", "Play_Game_Voice_5",
                                         "Play_Game_Voice_6"};

struct Tone {
  const char* event;
  ZuUInt32 mediaID;
  ZuUInt32 soundID;
  ZuUInt32 actionID;
  ZuUInt16 channels;
  double seconds;
  std::vector<double> hz;
  double amplitude;  // of each partial
  bool bStreamed;
  double edgeMs = 0.0;  // fade in and out of the medium itself
  ZuUInt32 rate = kRate;
  bool bLoop = false;
  bool b3D = false;
  float pitchCents = 0.f;
  float lowPass = 0.f;  // 0 (open) to 100
  ZuUInt32 attenuation = 0;
  ZuUInt32 parent = 0;  // an actor-mixer; routed through it instead of to the master bus
  std::vector<ZuUInt8> stateChunk = {};
  bool bVorbis = false;  // Vorbis media; streamed ones behind a 2 KB head in the bank
};

ZuUInt32 Hash(const char* in_psz) { return ZU::SoundEngine::GetIDFromString(in_psz); }

ZuUInt32 ToneFrames(const Tone& in_tone) { return (ZuUInt32)lround(in_tone.seconds * in_tone.rate); }

// The partials summed at frame in_f; each starts at its peak (a cosine) so the first frame of a sound
// is not silent.
double ToneValue(const Tone& in_tone, ZuUInt32 in_f) {
  const ZuUInt32 uFrames = ToneFrames(in_tone);
  double v = 0.0;
  for (double hz : in_tone.hz) v += in_tone.amplitude * cos(2.0 * M_PI * hz * in_f / in_tone.rate);
  const double edge = in_tone.edgeMs * in_tone.rate / 1000.0;
  if (edge > 0.0) v *= std::min(1.0, std::min((in_f + 0.5) / edge, (uFrames - in_f - 0.5) / edge));
  return v;
}

// 16-bit PCM of the tone, the same on every channel.
std::vector<ZuUInt8> PcmBytes(const Tone& in_tone) {
  const ZuUInt32 uFrames = ToneFrames(in_tone);
  std::vector<ZuUInt8> out;
  out.reserve((size_t)uFrames * in_tone.channels * 2);
  for (ZuUInt32 f = 0; f < uFrames; ++f) {
    const double v = ToneValue(in_tone, f);
    const long s = lround(v * 32767.0);
    const ZuUInt16 u = (ZuUInt16)(ZuInt16)(s > 32767 ? 32767 : (s < -32768 ? -32768 : s));
    for (ZuUInt16 c = 0; c < in_tone.channels; ++c) {
      out.push_back((ZuUInt8)(u & 0xFF));
      out.push_back((ZuUInt8)(u >> 8));
    }
  }
  return out;
}

std::vector<ZuUInt8> MediaFile(const Tone& in_tone) {
  return Media::File({Media::FmtChunk(Media::Format::Pcm16(in_tone.channels, in_tone.rate)), Media::DataChunk(PcmBytes(in_tone))});
}

#ifdef FENVO_BANKGEN_VORBIS
// The tone encoded by libvorbisenc (quality 0.4) and converted to the engine's Vorbis media, a seek
// point every 4096 frames; the source record of its sound, the medium placed in the bank or in Media/.
std::vector<ZuUInt8> VorbisSource(const std::string& in_dir, const Tone& in_tone, std::vector<MediaSpec>& io_media) {
  VorbisEncodeParams p;
  p.channels = in_tone.channels;
  p.rate = (long)in_tone.rate;
  std::vector<std::vector<float>> planes(in_tone.channels, std::vector<float>(ToneFrames(in_tone)));
  for (ZuUInt32 f = 0; f < planes[0].size(); ++f)
    for (std::vector<float>& plane : planes) plane[f] = (float)ToneValue(in_tone, f);
  const std::vector<uint8_t> ogg = EncodeOggVorbis(p, planes);
  fenvo_vorbis_tool::ConvertedVorbis converted;
  std::string why;
  if (ogg.empty() || !fenvo_vorbis_tool::ConvertOggVorbis(ogg.data(), ogg.size(), converted, why)) {
    fprintf(stderr, "fenvo_bankgen: %s: no Vorbis media (%s)\n", in_tone.event, why.c_str());
    return {};
  }
  VorbisMediaSpec spec;
  spec.uSeekEvery = 4096;
  return PlaceVorbisMedia(in_dir, in_tone.mediaID, MakeVorbisFem(converted, spec).bytes,
                          in_tone.bStreamed ? VorbisPlace::StreamedWithHead : VorbisPlace::InBank, io_media);
}
#endif

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

BankHeaderSpec Header(const char* in_pszName) {
  BankHeaderSpec h;
  h.uBankID = ZU::SoundEngine::GetBankIDFromString(in_pszName);
  return h;
}

// The "Mode" state group: 500 ms between states by default, 250 ms between A and B either way.
GlobalSettingsSpec InitSettings() {
  GlobalSettingsSpec s;
  const ZuUInt32 a = Hash("A"), b = Hash("B");
  s.stateGroups.push_back(StateGroupSpec{Hash("Mode"), 500, {{a, b, 250}, {b, a, 250}}});
  return s;
}

bool WriteInit(const std::string& in_dir, ZuUInt32 in_masterBus) {
  HircBus master;
  master.id = in_masterBus;
  master.deviceShareset = kSystemShareSet;
  BankWriter w;
  w.Header(Header("Init.bnk")).GlobalSettings(InitSettings()).Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});
  return w.WriteNamed(in_dir, "Init");
}

HircProp FloatProp(ZuUInt8 in_id, float in_f) { return {in_id, FloatBits(in_f)}; }
HircProp IntProp(ZuUInt8 in_id, ZuUInt32 in_u) { return {in_id, in_u}; }

// The distance attenuation of the game path's voices: 0 dB at the listener to -40 dB at 100 m.
HircAttenuation GameAttenuation() {
  HircAttenuation att;
  att.id = kGameAttenuation;
  att.curveToUse[AttenuationCurveID_VolumeDry] = 0;
  att.curves.push_back({ZuCurveScaling_dB, {{0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, -40.f, ZuCurveInterpolation_Linear}}});
  return att;
}

HircAction PlayAction(ZuUInt32 in_id, ZuUInt32 in_sound) {
  HircAction a;
  a.id = in_id;
  a.type = ZuActionType_Play;
  a.target = in_sound;
  a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};  // linear fade curve, no bank of its own
  return a;
}

bool WriteDemo(const std::string& in_dir, ZuUInt32 in_masterBus, const std::vector<Tone>& in_tones) {
  std::vector<MediaSpec> media;
  std::vector<HircItemSpec> items;
  items.push_back({ZuBank::HIRCType_Attenuation, kGameAttenuation, AfterID(WriteAttenuationBody(GameAttenuation()))});
  // The actor-mixer of the state scene raises the low-pass value of its sounds by 6 in Mode A.
  std::vector<ZuUInt32> mixed;
  for (const Tone& t : in_tones)
    if (t.parent == kStateMixer) mixed.push_back(t.soundID);
  HircNodeBase mixer;
  mixer.overrideBus = in_masterBus;
  mixer.stateChunk = StateChunk({{ZuPropID_LPF, ZuRtpcAccum_Additive, 0}},
                                {{Hash("Mode"), 0, {{Hash("A"), {{(uint16_t)ZuPropID_LPF, 6.f}}}}}});
  items.push_back({ZuBank::HIRCType_ActorMixer, kStateMixer, AfterID(WriteActorMixerBody(kStateMixer, mixer, mixed))});
  for (const Tone& t : in_tones) {
    std::vector<ZuUInt8> source;
#ifdef FENVO_BANKGEN_VORBIS
    if (t.bVorbis && (source = VorbisSource(in_dir, t, media)).empty()) return false;
#endif
    if (!t.bVorbis) {
      const std::vector<ZuUInt8> file = MediaFile(t);
      ZuUInt8 uStreamType = ZuBank::SourceType_Data;
      ZuUInt32 uInMemorySize = (ZuUInt32)file.size();
      if (t.bStreamed) {
        if (!BankWriter::WriteMediaFile(in_dir, t.mediaID, file)) return false;
        uStreamType = ZuBank::SourceType_Streaming;
        uInMemorySize = 0;
      } else {
        // Sounds may share one medium, as the benchmark's peer shares one buffer.
        bool bHave = false;
        for (const MediaSpec& m : media) bHave = bHave || m.id == t.mediaID;
        if (!bHave) media.push_back({t.mediaID, file, 0});
      }
      source = BankWriter::SourceRecord(kPcmCodec, uStreamType, t.mediaID, uInMemorySize, 0);
    }
    HircNodeBase node;
    node.overrideBus = t.parent ? 0 : in_masterBus;
    node.parent = t.parent;
    if (!t.stateChunk.empty()) node.stateChunk = t.stateChunk;
    if (t.pitchCents != 0.f) node.props.push_back(FloatProp(ZuPropID_Pitch, t.pitchCents));
    if (t.lowPass != 0.f) node.props.push_back(FloatProp(ZuPropID_LPF, t.lowPass));
    if (t.bLoop) node.props.push_back(IntProp(ZuPropID_Loop, 0));  // 0: without end
    if (t.attenuation) node.props.push_back(IntProp(ZuPropID_AttenuationID, t.attenuation));
    if (t.b3D) {
      node.posBits = 0x03;                                // overrides its parent; 3D, emitter position
      node.pos3DBits = 0x01 | (t.attenuation ? 0x08 : 0);  // position only; attenuation when it has one
    }
    ByteWriter sound;
    sound.Raw(source);
    WriteNodeBase(sound, node);
    items.push_back({ZuBank::HIRCType_Sound, t.soundID, sound.Bytes()});

    const HircAction play = PlayAction(t.actionID, t.soundID);
    items.push_back({ZuBank::HIRCType_Action, play.id, AfterID(WriteActionBody(play))});
    const ZuUInt32 eventID = Hash(t.event);
    items.push_back({ZuBank::HIRCType_Event, eventID, AfterID(WriteEventBody(eventID, {t.actionID}))});
  }
  BankWriter w;
  w.Header(Header("Demo.bnk"));
  if (!media.empty()) w.Media(media);
  w.Hierarchy(items);
  return w.WriteNamed(in_dir, "Demo");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fenvo_bankgen DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const ZuUInt32 masterBus = Hash("Master Audio Bus");
  std::vector<Tone> tones = {
      {"Play_Sine_1kHz", 100001, 200001, 300001, 2, 1.0, {1000.0}, 0.5, false},
      {"Play_Chord", 100002, 200002, 300002, 2, 2.0, {440.0, 554.365, 659.255}, 0.25, false},
      {"Play_Stream", 100003, 200003, 300003, 1, 2.0, {250.0}, 0.5, true},
      // The render benchmark's voice, as its peer's mono sources.
      {"Play_Sine_1kHz_Mono", 100004, 200004, 300004, 1, 1.0, {1000.0}, 0.5, false},
  };
  // The demo scene's moving source: eight partials at 0.06, a peak of 0.48 at most. Its changes are
  // the same tone for as long again at the higher pitch (a fifth: 1.4983 times the medium's frames).
  const double fifth = pow(2.0, 7.0 / 12.0);
  Tone mover{"Play_Mover", 100005, 200005, 300005, 1, 1.5, {220, 440, 660, 880, 1100, 1320, 1540, 1760}, 0.06, false};
  mover.b3D = true;
  mover.edgeMs = 5.0;
  tones.push_back(mover);
  // A change: the tone again under IDs of its own, lasting in_fSeconds a fifth higher.
  const auto fifthHigher = [&mover, fifth](const char* in_pszEvent, ZuUInt32 in_uNth, double in_fSeconds) {
    Tone t = mover;
    t.event = in_pszEvent;
    t.mediaID += in_uNth;
    t.soundID += in_uNth;
    t.actionID += in_uNth;
    t.seconds = in_fSeconds * fifth;
    t.edgeMs *= fifth;
    t.pitchCents = 700.f;
    return t;
  };
  tones.push_back(fifthHigher("Play_Mover_High", 1, 1.0));
  Tone dark = fifthHigher("Play_Mover_High_Dark", 2, 1.5);
  dark.lowPass = 50.f;
  tones.push_back(dark);
  for (ZuUInt32 k = 0; k < 7; ++k) {
    Tone voice{kGameVoiceEvents[k], 100010, 200010 + k, 300020 + k, 1, 1.0, {440.0}, 0.5, false};
    voice.rate = 44100;
    voice.bLoop = true;
    voice.b3D = true;
    voice.pitchCents = (float)(1200.0 * log2(1.0 + 0.01 * k));
    voice.lowPass = 20.f;
    voice.attenuation = kGameAttenuation;
    tones.push_back(voice);
  }
  // The state scene: a looping full-scale 1 kHz sine 12 dB lower in Mode B, under the actor-mixer.
  Tone stateSine{"Play_State_Sine", 100030, 200030, 300030, 2, 1.0, {1000.0}, 1.0, false};
  stateSine.bLoop = true;
  stateSine.parent = kStateMixer;
  stateSine.stateChunk = StateChunk({{ZuPropID_Volume, ZuRtpcAccum_Additive, 1}},
                                    {{Hash("Mode"), 0, {{Hash("B"), {{(uint16_t)ZuPropID_Volume, -12.f}}}}}});
  tones.push_back(stateSine);
#ifdef FENVO_BANKGEN_VORBIS
  // The chord and a streamed tone as Vorbis media.
  Tone vorbisChord{"Play_Vorbis_Chord", 100040, 200040, 300040, 2, 2.0, {440.0, 554.365, 659.255}, 0.25, false};
  vorbisChord.bVorbis = true;
  tones.push_back(vorbisChord);
  Tone vorbisStream{"Play_Vorbis_Stream", 100041, 200041, 300041, 1, 2.0, {330.0}, 0.5, true};
  vorbisStream.bVorbis = true;
  tones.push_back(vorbisStream);
#endif
  // The Vorbis converter sizes the decoder's setup memory through the memory manager.
  ZuMemSettings memSettings;
  ZU::MemoryMgr::GetDefaultSettings(memSettings);
  if (ZU::MemoryMgr::Init(&memSettings) != ZU_Success) return 1;
  const bool bWritten = WriteInit(dir, masterBus) && WriteDemo(dir, masterBus, tones);
  ZU::MemoryMgr::Term();
  if (!bWritten) {
    fprintf(stderr, "fenvo_bankgen: cannot write the banks into %s\n", dir.c_str());
    return 1;
  }
  printf("%s/Init.bnk: master bus %u on the System device\n", dir.c_str(), masterBus);
  for (const Tone& t : tones)
    printf("%s/Demo.bnk: %s (event %u), %.1f s, %u channel(s)%s\n", dir.c_str(), t.event, Hash(t.event), t.seconds,
           (unsigned)t.channels, t.bVorbis ? (t.bStreamed ? ", Vorbis, streamed behind a 2 KB head" : ", Vorbis") : (t.bStreamed ? ", streamed from Media/" : ""));
  return 0;
}
