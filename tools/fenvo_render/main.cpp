// Renders banks offline to a WAV file: loads banks from a folder, posts events at given times on one
// game object that is its own listener, runs the engine's frame on this thread and writes the main
// device's mix through output capture.
//
//   fenvo_render --banks DIR --load NAME.bnk [--load ...] --post EVENT[@SECONDS] [--post ...]
//                [--rtpc [OBJECT:]NAME=VALUE[@SECONDS][~MS] ...] [--switch GROUP=STATE[@SECONDS] ...]
//                --seconds S --out OUT.wav [--png OUT.png] [--workers N] [--seed SEED] [--move FROM:TO]
//                [--emitter X,Y,Z[@SECONDS] ...] [--output stereo|5.1|7.1|7.1.4|ambi1|ambi2|ambi3]
//                [--state GROUP=STATE[@SECONDS] ...] [--trigger NAME[@SECONDS] ...]
//                [--prepare KIND:WHAT[@SECONDS] ...]
//                [--obstruct OBSTRUCTION,OCCLUSION[@SECONDS] ...]
// --prepare prepares, synchronously before the buffer of its time, an event (event:NAME), a bank
// (bank:NAME.bnk, structure and media) or a switch or state value (switch:GROUP=STATE,
// state:GROUP=STATE; either turns game-sync preparation on at Init); with it the program lists the
// files it opened at the end ("opened: PATH"). A post of an event whose played objects are not
// loaded (nor prepared) is refused.
//
// --state and --trigger queue a state change or a trigger (on the events' game object) at their
// time, after the events of that buffer, in the order given.
//
// 48 kHz, 512-frame buffers. S seconds are B = ceil(S x 48000 / 512) buffers; an event at T is posted
// before buffer ceil(T x 48000 / 512), so it sounds from the first frame of that buffer and never
// earlier. Game parameters and switches are set at their times the same way, in the order given
// among those of one buffer, before the buffer's events: a game parameter at the global scope, or
// on game object OBJECT (the events play on object 1; another is registered for the purpose), moving
// to VALUE over MS milliseconds (linearly) or at once; a switch on object 1. --workers N lends the
// job manager N host worker threads (0, the default: the frame runs every job itself); the output is
// the same whatever N. --seed SEED starts the engine's random generator from SEED before anything
// plays. --emitter puts the sound on a second game object at X,Y,Z (facing +z) from the buffer of
// SECONDS on (0 without it), heard by the listener at the origin; --output sets the main output's
// channels (stereo by default), which the capture writes (ambisonics in FuMa order). Exit 0 on
// success, 2 for a usage error, 1 for any other failure (its ZU_ name is printed).
//
// --obstruct OBSTRUCTION,OCCLUSION[@SECONDS] sets the sound's object's obstruction and occlusion (0 to
// 1) towards the listener at that time, as --post is timed.
//
// --move FROM:TO posts the events on the second game object instead, 2 m in front of the listener
// (which faces +Z with +Y up), whose X goes from FROM to TO metres in even steps, one a buffer; it
// does not go with --emitter.
#include <errno.h>
#include <math.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDecoderFactory.h"
#include "SoundEngine/Codecs/ZuOpusDecoder/ZuOpusDecoderFactory.h"
#include "SoundEngine/ZuAudiolib/Common/ZuCaptureFile.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZuBenchWorkers.h"
#include "ZuTestJavaHost.h"
#include "ZuTestPosixFileHook.h"

extern char** environ;

namespace {

const ZuUInt32 kRate = 48000;
const ZuUInt32 kFramesPerBuffer = 512;
const ZuGameObjectID kGameObject = 1;
// The second game object, of --move and --emitter.
const ZuGameObjectID kEmitterObject = 2;
const double kMovingObjectZ = 2.0;
// Calls of RenderAudio that may pass without a buffer before the render counts as stuck.
const int kMaxIdleRenders = 8;
const ZuUInt32 kMaxWorkers = 64;

const char kUsage[] =
    "usage: fenvo_render --banks DIR --load NAME.bnk [--load NAME.bnk ...] --post EVENT[@SECONDS] [--post ...]\n"
    "                    [--rtpc [OBJECT:]NAME=VALUE[@SECONDS][~MS] ...] [--switch GROUP=STATE[@SECONDS] ...]\n"
    "                    --seconds S --out OUT.wav [--png OUT.png] [--workers N] [--seed SEED] [--move FROM:TO]\n"
    "                    [--emitter X,Y,Z[@SECONDS] ...] [--output stereo|5.1|7.1|7.1.4|ambi1|ambi2|ambi3]\n"
    "                    [--state GROUP=STATE[@SECONDS] ...] [--trigger NAME[@SECONDS] ...]\n"
    "                    [--prepare event:NAME|bank:NAME.bnk|switch:GROUP=STATE|state:GROUP=STATE[@SECONDS] ...]\n"
    "                    [--obstruct OBSTRUCTION,OCCLUSION[@SECONDS] ...]\n"
    "EVENT is an event name or a decimal ID; SECONDS and S are decimal numbers (S above 0);\n"
    "NAME, GROUP and STATE are names or decimal IDs, VALUE a finite number, MS a count of\n"
    "milliseconds, OBJECT a decimal game-object ID (events play on 1; without it, every object);\n"
    "N is a count of job worker threads, 0 to 64 (default 0); SEED is a decimal number below 2^32;\n"
    "FROM and TO are metres; X, Y and Z are the emitter's position in metres (x right, y up, z ahead);\n"
    "OBSTRUCTION and OCCLUSION are from 0 to 1, towards the listener; --move does not go with --emitter.\n";

struct OutputChoice {
  const char* name;
  ZuChannelConfig config;
};
const OutputChoice kOutputs[] = {
    {"stereo", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO)},
    {"5.1", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1)},
    {"7.1", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1)},
    {"7.1.4", ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1 | ZU_SPEAKER_HEIGHT_FRONT_LEFT |
                                          ZU_SPEAKER_HEIGHT_FRONT_RIGHT | ZU_SPEAKER_HEIGHT_BACK_LEFT |
                                          ZU_SPEAKER_HEIGHT_BACK_RIGHT)},
    {"ambi1", ZU::ChannelConfig::Make(4, ZU_ChannelConfigType_Ambisonic, 0)},
    {"ambi2", ZU::ChannelConfig::Make(9, ZU_ChannelConfigType_Ambisonic, 0)},
    {"ambi3", ZU::ChannelConfig::Make(16, ZU_ChannelConfigType_Ambisonic, 0)},
};

struct EmitterMove {
  std::string what;  // as given
  ZuReal64 x = 0, y = 0, z = 0;
  ZuUInt32 uBuffer = 0;  // placed before this buffer
};

struct Post {
  std::string what;  // as given
  std::string name;  // the event part
  ZuUniqueID id = 0;
  ZuUInt32 uBuffer = 0;  // posted before this buffer
};

// A game parameter or switch set before a buffer.
struct GameSync {
  std::string what;  // as given
  bool bSwitch = false;
  bool bOnObject = false;  // else the global scope (game parameters only)
  ZuGameObjectID object = 0;
  ZuUInt32 id = 0;
  ZuUInt32 stateID = 0;
  ZuReal32 fValue = 0.0f;
  ZuTimeMs msRamp = 0;
  ZuUInt32 uBuffer = 0;
};

// A state change or a trigger at a time; states and triggers are names or decimal IDs.
struct TimedSync {
  Post value;  // the state or the trigger, and when
  ZuUniqueID group = 0;
  bool bTrigger = false;
};

// A preparation before a buffer: an event, a bank, or a switch or state value.
struct Preparation {
  std::string kind;
  std::string bank;  // bank:
  TimedSync sync;    // the event (value) or the group and value, and the buffer
};

struct Options {
  std::vector<Preparation> prepares;
  bool bGameSyncPreparation = false;
  std::string banks;
  std::vector<std::string> loads;
  std::vector<Post> posts;
  std::vector<GameSync> syncs;
  std::vector<TimedSync> stateSyncs;  // --state and --trigger
  std::string secondsText;
  ZuUInt32 uBuffers = 0;
  std::string out;
  std::string png;
  ZuUInt32 uWorkers = 0;
  bool bSeed = false;
  ZuUInt32 uSeed = 0;
  bool bMove = false;
  double fMoveFrom = 0.0;
  double fMoveTo = 0.0;
  std::vector<EmitterMove> emitter;
  std::vector<EmitterMove> obstructs;  // --obstruct: x obstruction, y occlusion
  const OutputChoice* pOutput = &kOutputs[0];
  ZuUInt32 BytesPerFrame() const { return pOutput->config.uNumChannels * 2; }
};

int UsageError(const char* in_pszFormat, const char* in_pszArg) {
  fprintf(stderr, "fenvo_render: ");
  fprintf(stderr, in_pszFormat, in_pszArg);
  fprintf(stderr, "\n%s", kUsage);
  return 2;
}

int Failure(ZURESULT in_eResult, const std::string& in_what) {
  fprintf(stderr, "fenvo_render: %s: %s\n", ZuGetResultName(in_eResult), in_what.c_str());
  return 1;
}

// Buffers from the first frame to a time: ceil(seconds x 48000 / 512) = ceil(seconds x 375 / 4),
// computed exactly from the decimal text (at most 6 integer and 9 fraction digits). False for
// anything else.
bool BuffersAt(const std::string& in_text, ZuUInt32& out_uBuffers) {
  ZuUInt64 uNumerator = 0, uDenominator = 1;
  int nInt = 0, nFrac = 0;
  bool bPoint = false;
  for (char c : in_text) {
    if (c == '.' && !bPoint) {
      bPoint = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    if (bPoint) {
      if (++nFrac > 9) return false;
      uDenominator *= 10;
    } else if (++nInt > 6) {
      return false;
    }
    uNumerator = uNumerator * 10 + (ZuUInt64)(c - '0');
  }
  if (nInt + nFrac == 0) return false;
  const ZuUInt64 uScaled = uNumerator * kRate;
  const ZuUInt64 uPerBuffer = uDenominator * kFramesPerBuffer;
  const ZuUInt64 uBuffers = (uScaled + uPerBuffer - 1) / uPerBuffer;
  if (uBuffers > 0xFFFFFFFFull) return false;
  out_uBuffers = (ZuUInt32)uBuffers;
  return true;
}

// FROM:TO, two finite decimal numbers.
bool ParseMove(const std::string& in_text, double& out_from, double& out_to) {
  const size_t colon = in_text.find(':');
  if (colon == std::string::npos) return false;
  const std::string parts[2] = {in_text.substr(0, colon), in_text.substr(colon + 1)};
  double values[2];
  for (int i = 0; i < 2; ++i) {
    if (parts[i].empty()) return false;
    char* end = nullptr;
    errno = 0;
    values[i] = strtod(parts[i].c_str(), &end);
    if (errno != 0 || *end != 0 || !isfinite(values[i])) return false;
  }
  out_from = values[0];
  out_to = values[1];
  return true;
}

// A name (hashed) or a decimal ID above 0.
bool ParseID(const std::string& in_text, ZuUInt32& out_id) {
  if (in_text.empty()) return false;
  if (in_text.find_first_not_of("0123456789") != std::string::npos) {
    out_id = ZU::SoundEngine::GetIDFromString(in_text.c_str());
    return out_id != 0;
  }
  errno = 0;
  const unsigned long long id = strtoull(in_text.c_str(), nullptr, 10);
  if (errno != 0 || id == 0 || id > 0xFFFFFFFFull) return false;
  out_id = (ZuUInt32)id;
  return true;
}

// NAME[@SECONDS]: an event, a state or a trigger, and the buffer it comes before.
bool ParseEvent(const std::string& in_text, Post& out_post) {
  out_post.what = in_text;
  const size_t at = in_text.rfind('@');
  out_post.name = in_text.substr(0, at);
  out_post.uBuffer = 0;
  if (at != std::string::npos && !BuffersAt(in_text.substr(at + 1), out_post.uBuffer)) return false;
  return ParseID(out_post.name, out_post.id);
}

// The time and the ramp after the value: "[@SECONDS][~MS]".
bool ParseTiming(const std::string& in_text, bool in_bRamp, ZuUInt32& out_uBuffer, ZuTimeMs& out_msRamp,
                 std::string& out_rest) {
  std::string text = in_text;
  out_msRamp = 0;
  out_uBuffer = 0;
  const size_t tilde = in_bRamp ? text.rfind('~') : std::string::npos;
  if (tilde != std::string::npos) {
    const std::string ms = text.substr(tilde + 1);
    if (ms.empty() || ms.size() > 7 || ms.find_first_not_of("0123456789") != std::string::npos) return false;
    out_msRamp = (ZuTimeMs)atol(ms.c_str());
    text = text.substr(0, tilde);
  }
  const size_t at = text.rfind('@');
  if (at != std::string::npos) {
    if (!BuffersAt(text.substr(at + 1), out_uBuffer)) return false;
    text = text.substr(0, at);
  }
  out_rest = text;
  return true;
}

// [OBJECT:]NAME=VALUE[@SECONDS][~MS]
bool ParseRtpc(const std::string& in_text, GameSync& out_sync) {
  out_sync.what = in_text;
  std::string rest;
  if (!ParseTiming(in_text, true, out_sync.uBuffer, out_sync.msRamp, rest)) return false;
  const size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    const std::string object = rest.substr(0, colon);
    if (object.empty() || object.size() > 19 || object.find_first_not_of("0123456789") != std::string::npos)
      return false;
    errno = 0;
    out_sync.object = (ZuGameObjectID)strtoull(object.c_str(), nullptr, 10);
    if (errno != 0 || out_sync.object >= ZU_FIRST_RESERVED_GAME_OBJECT) return false;
    out_sync.bOnObject = true;
    rest = rest.substr(colon + 1);
  }
  const size_t eq = rest.find('=');
  if (eq == std::string::npos || !ParseID(rest.substr(0, eq), out_sync.id)) return false;
  const std::string value = rest.substr(eq + 1);
  if (value.empty()) return false;
  char* pEnd = nullptr;
  errno = 0;
  const double d = strtod(value.c_str(), &pEnd);
  if (errno != 0 || *pEnd != 0 || !(d > -3.4e38 && d < 3.4e38)) return false;
  out_sync.fValue = (ZuReal32)d;
  return true;
}

// GROUP=STATE[@SECONDS]
bool ParseSwitch(const std::string& in_text, GameSync& out_sync) {
  out_sync.what = in_text;
  out_sync.bSwitch = true;
  out_sync.bOnObject = true;
  out_sync.object = kGameObject;
  std::string rest;
  if (!ParseTiming(in_text, false, out_sync.uBuffer, out_sync.msRamp, rest)) return false;
  const size_t eq = rest.find('=');
  return eq != std::string::npos && ParseID(rest.substr(0, eq), out_sync.id) &&
         ParseID(rest.substr(eq + 1), out_sync.stateID);
}

// N comma-separated finite decimal numbers (a sign allowed), then the time as for --post.
bool ParseNumbersAt(const std::string& in_text, int in_n, ZuReal64* out_v, ZuUInt32& out_uBuffer) {
  const size_t at = in_text.rfind('@');
  const std::string xyz = in_text.substr(0, at);
  out_uBuffer = 0;
  if (at != std::string::npos && !BuffersAt(in_text.substr(at + 1), out_uBuffer)) return false;
  size_t start = 0;
  for (int k = 0; k < in_n; ++k) {
    const size_t comma = k < in_n - 1 ? xyz.find(',', start) : xyz.size();
    if (comma == std::string::npos) return false;
    const std::string part = xyz.substr(start, comma - start);
    if (part.empty() || part.find_first_not_of("+-.0123456789") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    out_v[k] = strtod(part.c_str(), &end);
    if (errno != 0 || end != part.c_str() + part.size() || !(out_v[k] - out_v[k] == 0.0)) return false;
    start = comma + 1;
  }
  return true;
}

// X,Y,Z[@SECONDS].
bool ParseEmitter(const std::string& in_text, EmitterMove& out_move) {
  out_move.what = in_text;
  ZuReal64 v[3];
  if (!ParseNumbersAt(in_text, 3, v, out_move.uBuffer)) return false;
  out_move.x = v[0];
  out_move.y = v[1];
  out_move.z = v[2];
  return true;
}

// OBSTRUCTION,OCCLUSION[@SECONDS], each from 0 to 1.
bool ParseObstruct(const std::string& in_text, EmitterMove& out_move) {
  out_move.what = in_text;
  ZuReal64 v[2];
  if (!ParseNumbersAt(in_text, 2, v, out_move.uBuffer)) return false;
  if (v[0] < 0.0 || v[0] > 1.0 || v[1] < 0.0 || v[1] > 1.0) return false;
  out_move.x = v[0];
  out_move.y = v[1];
  return true;
}

// GROUP=STATE[@SECONDS] for --state, NAME[@SECONDS] for --trigger.
bool ParseSync(const std::string& in_text, bool in_bTrigger, TimedSync& out_sync) {
  out_sync.bTrigger = in_bTrigger;
  if (in_bTrigger) return ParseEvent(in_text, out_sync.value);
  const size_t eq = in_text.find('=');
  Post group;
  if (eq == std::string::npos || in_text.substr(0, eq).find('@') != std::string::npos ||
      !ParseEvent(in_text.substr(0, eq), group) || !ParseEvent(in_text.substr(eq + 1), out_sync.value))
    return false;
  out_sync.group = group.id;
  out_sync.value.what = in_text;
  return true;
}

// Sets the state or posts the trigger through the game's interface.
ZURESULT PostSync(const TimedSync& in_sync, ZuGameObjectID in_gameObj) {
  if (in_sync.bTrigger) return ZU::SoundEngine::PostTrigger(in_sync.value.id, in_gameObj);
  return ZU::SoundEngine::SetState(in_sync.group, in_sync.value.id);
}

// KIND:WHAT[@SECONDS] of --prepare.
bool ParsePrepare(const std::string& in_text, Preparation& out_prep) {
  const size_t colon = in_text.find(':');
  if (colon == std::string::npos) return false;
  out_prep.kind = in_text.substr(0, colon);
  const std::string rest = in_text.substr(colon + 1);
  out_prep.sync.value.what = in_text;
  if (out_prep.kind == "event") {
    const bool bOk = ParseEvent(rest, out_prep.sync.value);
    out_prep.sync.value.what = in_text;
    return bOk;
  }
  if (out_prep.kind == "switch" || out_prep.kind == "state") {
    const bool bOk = ParseSync(rest, false, out_prep.sync);
    out_prep.sync.value.what = in_text;
    return bOk;
  }
  if (out_prep.kind != "bank") return false;
  const size_t at = rest.rfind('@');
  out_prep.bank = rest.substr(0, at);
  out_prep.sync.value.uBuffer = 0;
  if (at != std::string::npos && !BuffersAt(rest.substr(at + 1), out_prep.sync.value.uBuffer)) return false;
  return out_prep.bank.size() > 4 && out_prep.bank.compare(out_prep.bank.size() - 4, 4, ".bnk") == 0;
}

// The preparation through the game's interface, waiting for it.
ZURESULT RunPreparation(const Preparation& in_prep) {
  namespace SE = ZU::SoundEngine;
  if (in_prep.kind == "event") return SE::PrepareEvent(SE::Preparation_Load, &in_prep.sync.value.id, 1);
  if (in_prep.kind == "bank") return SE::PrepareBank(SE::Preparation_Load, in_prep.bank.c_str(), SE::ZuBankContent_All);
  return SE::PrepareGameSyncs(SE::Preparation_Load, in_prep.kind == "state" ? ZuGroupType_State : ZuGroupType_Switch,
                              in_prep.sync.group, &in_prep.sync.value.id, 1);
}

// Whether every object the event plays is loaded (a prepared one is).
bool PlayedObjectsLoaded(ZuUniqueID in_id) {
  CZuEvent* pEvent = g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuEvent>(in_id) : nullptr;
  if (!pEvent) return false;
  bool bAll = true;
  for (CZuAction* a = pEvent->Actions(); a && bAll; a = a->pNextLightItem) {
    if (a->ActionType() != ZuActionType_Play) continue;
    CZuIndexable* pTarget = a->GetAndRefTarget();
    bAll = pTarget != nullptr;
    if (pTarget) pTarget->Release();
  }
  pEvent->Release();
  return bAll;
}

// 0 when the options hold, else the exit code of a usage error (printed).
int ParseOptions(int argc, char** argv, Options& out_opt) {
  bool bSeconds = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool bKnown = arg == "--banks" || arg == "--load" || arg == "--post" || arg == "--seconds" ||
                        arg == "--out" || arg == "--png" || arg == "--workers" || arg == "--seed" ||
                        arg == "--move" || arg == "--rtpc" || arg == "--switch" || arg == "--emitter" ||
                        arg == "--output" || arg == "--state" || arg == "--trigger" || arg == "--prepare" ||
                        arg == "--obstruct";
    if (!bKnown) return UsageError("unknown argument '%s'", argv[i]);
    if (i + 1 >= argc || argv[i + 1][0] == 0) return UsageError("%s needs a value", argv[i]);
    const std::string value = argv[++i];
    if (arg == "--banks") {
      out_opt.banks = value;
    } else if (arg == "--load") {
      out_opt.loads.push_back(value);
    } else if (arg == "--post") {
      Post post;
      if (!ParseEvent(value, post)) return UsageError("bad --post '%s' (EVENT or EVENT@SECONDS)", value.c_str());
      out_opt.posts.push_back(post);
    } else if (arg == "--rtpc") {
      GameSync sync;
      if (!ParseRtpc(value, sync))
        return UsageError("bad --rtpc '%s' ([OBJECT:]NAME=VALUE[@SECONDS][~MS])", value.c_str());
      out_opt.syncs.push_back(sync);
    } else if (arg == "--switch") {
      GameSync sync;
      if (!ParseSwitch(value, sync)) return UsageError("bad --switch '%s' (GROUP=STATE[@SECONDS])", value.c_str());
      out_opt.syncs.push_back(sync);
    } else if (arg == "--state" || arg == "--trigger") {
      TimedSync sync;
      if (!ParseSync(value, arg == "--trigger", sync))
        return UsageError(arg == "--state" ? "bad --state '%s' (GROUP=STATE or GROUP=STATE@SECONDS)"
                                           : "bad --trigger '%s' (NAME or NAME@SECONDS)",
                          value.c_str());
      out_opt.stateSyncs.push_back(sync);
    } else if (arg == "--prepare") {
      Preparation prep;
      if (!ParsePrepare(value, prep))
        return UsageError("bad --prepare '%s' (event:NAME, bank:NAME.bnk, switch:GROUP=STATE or state:GROUP=STATE, "
                          "each with @SECONDS or not)",
                          value.c_str());
      if (prep.kind == "switch" || prep.kind == "state") out_opt.bGameSyncPreparation = true;
      out_opt.prepares.push_back(prep);
    } else if (arg == "--seconds") {
      out_opt.secondsText = value;
      if (!BuffersAt(value, out_opt.uBuffers) || out_opt.uBuffers == 0)
        return UsageError("bad --seconds '%s' (a decimal number above 0)", value.c_str());
      bSeconds = true;
    } else if (arg == "--out") {
      out_opt.out = value;
    } else if (arg == "--workers") {
      const bool bDigits = value.size() <= 2 && value.find_first_not_of("0123456789") == std::string::npos;
      if (!bDigits || (ZuUInt32)atoi(value.c_str()) > kMaxWorkers)
        return UsageError("bad --workers '%s' (0 to 64)", value.c_str());
      out_opt.uWorkers = (ZuUInt32)atoi(value.c_str());
    } else if (arg == "--seed") {
      const bool bDigits = value.size() <= 10 && value.find_first_not_of("0123456789") == std::string::npos;
      const unsigned long long uSeed = bDigits ? strtoull(value.c_str(), nullptr, 10) : ~0ull;
      if (uSeed > 0xFFFFFFFFull) return UsageError("bad --seed '%s' (0 to 4294967295)", value.c_str());
      out_opt.bSeed = true;
      out_opt.uSeed = (ZuUInt32)uSeed;
    } else if (arg == "--move") {
      if (!ParseMove(value, out_opt.fMoveFrom, out_opt.fMoveTo))
        return UsageError("bad --move '%s' (FROM:TO in metres)", value.c_str());
      out_opt.bMove = true;
    } else if (arg == "--emitter") {
      EmitterMove move;
      if (!ParseEmitter(value, move)) return UsageError("bad --emitter '%s' (X,Y,Z or X,Y,Z@SECONDS)", value.c_str());
      out_opt.emitter.push_back(move);
    } else if (arg == "--obstruct") {
      EmitterMove values;
      if (!ParseObstruct(value, values))
        return UsageError("bad --obstruct '%s' (OBSTRUCTION,OCCLUSION[@SECONDS], each 0 to 1)", value.c_str());
      out_opt.obstructs.push_back(values);
    } else if (arg == "--output") {
      const OutputChoice* pFound = nullptr;
      for (const OutputChoice& o : kOutputs)
        if (value == o.name) pFound = &o;
      if (!pFound) return UsageError("bad --output '%s' (stereo, 5.1, 7.1, 7.1.4, ambi1, ambi2 or ambi3)", value.c_str());
      out_opt.pOutput = pFound;
    } else {
      out_opt.png = value;
    }
  }
  if (out_opt.banks.empty()) return UsageError("%s is missing", "--banks");
  if (out_opt.loads.empty()) return UsageError("%s is missing", "--load");
  if (out_opt.posts.empty()) return UsageError("%s is missing", "--post");
  if (!bSeconds) return UsageError("%s is missing", "--seconds");
  if (out_opt.out.empty()) return UsageError("%s is missing", "--out");
  // The capture's sizes are 32-bit: the RIFF size 60 + data must fit.
  if ((ZuUInt64)out_opt.uBuffers * kFramesPerBuffer * out_opt.BytesPerFrame() + 60 > 0xFFFFFFFFull)
    return UsageError("--seconds %s is too long for a WAV file", out_opt.secondsText.c_str());
  for (const Post& p : out_opt.posts)
    if (p.uBuffer >= out_opt.uBuffers) {
      const std::string what = "--post " + p.what + " is at or past the end of " + out_opt.secondsText + " s";
      return UsageError("%s", what.c_str());
    }
  for (const GameSync& g : out_opt.syncs)
    if (g.uBuffer >= out_opt.uBuffers) {
      const std::string what = std::string(g.bSwitch ? "--switch " : "--rtpc ") + g.what + " is at or past the end of " +
                               out_opt.secondsText + " s";
      return UsageError("%s", what.c_str());
    }
  if (out_opt.bMove && !out_opt.emitter.empty()) return UsageError("%s", "--move does not go with --emitter");
  for (const EmitterMove& m : out_opt.emitter)
    if (m.uBuffer >= out_opt.uBuffers) {
      const std::string what = "--emitter " + m.what + " is at or past the end of " + out_opt.secondsText + " s";
      return UsageError("%s", what.c_str());
    }
  for (const EmitterMove& m : out_opt.obstructs)
    if (m.uBuffer >= out_opt.uBuffers) {
      const std::string what = "--obstruct " + m.what + " is at or past the end of " + out_opt.secondsText + " s";
      return UsageError("%s", what.c_str());
    }
  return 0;
}

// The capture's writer is the file writer; this one around it tells whether the file started.
class WatchedWriter : public IZuCaptureWriter {
 public:
  WatchedWriter(IZuCaptureWriter* in_pInner, ZURESULT& out_eStart) : m_pInner(in_pInner), m_eStart(out_eStart) {}
  ZURESULT StartCapture(const ZuOSChar* in_pszName, const void* in_pHeader, ZuUInt32 in_uHeaderSize) override {
    m_eStart = m_pInner->StartCapture(in_pszName, in_pHeader, in_uHeaderSize);
    return m_eStart;
  }
  ZURESULT StopCapture(const void* in_pHeader, ZuUInt32 in_uHeaderSize) override {
    return m_pInner->StopCapture(in_pHeader, in_uHeaderSize);
  }
  ZURESULT PassAudioData(const void* in_pData, ZuUInt32 in_uSize) override {
    return m_pInner->PassAudioData(in_pData, in_uSize);
  }
  ZURESULT WriteGenericData(const void* in_pData, ZuUInt32 in_uSize) override {
    return m_pInner->WriteGenericData(in_pData, in_uSize);
  }
  void Destroy() override {
    m_pInner->Destroy();
    this->~WatchedWriter();
    ZU::MemoryMgr::Free(ZuMemID_Object, this);
  }

 private:
  IZuCaptureWriter* m_pInner;
  ZURESULT& m_eStart;
};

class WatchedWriterFactory : public IZuCaptureWriterFactory {
 public:
  IZuCaptureWriter* CreateWriter() override {
    m_bAsked = true;
    m_eStart = ZU_InsufficientMemory;
    IZuCaptureWriter* pInner = FileCaptureWriterFactory::Instance().CreateWriter();
    if (!pInner) return nullptr;
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(WatchedWriter));
    if (!p) {
      pInner->Destroy();
      return nullptr;
    }
    return new (p) WatchedWriter(pInner, m_eStart);
  }
  bool m_bAsked = false;
  ZURESULT m_eStart = ZU_Fail;
};

std::string DirName(const std::string& in_path) {
  const size_t slash = in_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : in_path.substr(0, slash);
}
std::string BaseName(const std::string& in_path) {
  const size_t slash = in_path.rfind('/');
  return slash == std::string::npos ? in_path : in_path.substr(slash + 1);
}
std::string WithSlash(const std::string& in_dir) { return in_dir.back() == '/' ? in_dir : in_dir + "/"; }

// Runs one buffer of the frame: RenderAudio until the engine's buffer count moves. The frame time
// is a little under one buffer, so no call renders two.
ZURESULT RenderOneBuffer() {
  const ZuUInt32 uBefore = g_pAudioMgr->GetBufferTick();
  for (int i = 0; i < kMaxIdleRenders; ++i) {
    const ZURESULT e = ZU::SoundEngine::RenderAudio(true);
    if (e != ZU_Success) return e;
    if (g_pAudioMgr->GetBufferTick() != uBefore) return ZU_Success;
  }
  return ZU_Fail;
}

// One pass over the command queue on this thread, rendering nothing (offline or not yet).
void QueuePass() { g_pAudioMgr->RenderAudio(true, true); }

bool EventIsLoaded(ZuUniqueID in_id) {
  CZuIndexable* p = g_pIndex ? g_pIndex->GetPtrAndAddRef(CZuIndexable::Events, in_id) : nullptr;
  if (!p) return false;
  p->Release();
  return true;
}

// Everything between the engine's start and its end; the exit code.
int RenderWithEngine(const Options& in_opt, WatchedWriterFactory& io_factory) {
  namespace SE = ZU::SoundEngine;
  ZURESULT e = SE::SetOfflineRendering(true);
  if (e == ZU_Success)
    e = SE::SetOfflineRenderingFrameTime(((ZuReal32)kFramesPerBuffer - 0.25f) / (ZuReal32)kRate);
  if (e != ZU_Success) return Failure(e, "switching offline rendering on");
  if (in_opt.bSeed) SE::SetRandomSeed(in_opt.uSeed);
  QueuePass();

  e = SE::RegisterGameObj(kGameObject, "fenvo_render");
  if (e == ZU_Success) e = SE::SetDefaultListeners(&kGameObject, 1);
  ZuSoundPosition pos = {};
  pos.orientationFront.Z = 1.0f;
  pos.orientationTop.Y = 1.0f;
  if (e == ZU_Success) e = SE::SetPosition(kGameObject, pos);
  if (e == ZU_Success && in_opt.bMove) e = SE::RegisterGameObj(kEmitterObject, "fenvo_render moving");
  if (e != ZU_Success) return Failure(e, "registering the game object and its listener");
  for (const GameSync& g : in_opt.syncs)
    if (g.bOnObject && g.object != kGameObject) {
      e = SE::RegisterGameObj(g.object, "fenvo_render game syncs");
      if (e != ZU_Success) return Failure(e, "registering game object " + std::to_string(g.object));
    }
  // With --emitter the sound comes from a second game object that the listener hears.
  const bool bEmitter = !in_opt.emitter.empty();
  const ZuGameObjectID source = bEmitter || in_opt.bMove ? kEmitterObject : kGameObject;
  if (bEmitter && !in_opt.bMove) e = SE::RegisterGameObj(kEmitterObject, "fenvo_render emitter");
  if (e != ZU_Success) return Failure(e, "registering the emitter");

  for (const std::string& bank : in_opt.loads) {
    ZuBankID bankID = 0;
    e = SE::LoadBank(bank.c_str(), bankID);
    if (e != ZU_Success) return Failure(e, "loading bank " + bank + " from " + in_opt.banks);
  }
  // The Init bank asked for the main device; this pass makes it.
  QueuePass();
  if (CZuOutputMgr::m_mainDeviceState != CZuOutputMgr::Initialized)
    return Failure(ZU_InitBankNotLoaded, "no main output device: the banks loaded include no Init bank");

  for (const Post& p : in_opt.posts)
    if (!EventIsLoaded(p.id))
      return Failure(ZU_IDNotFound, "event " + p.name + " (ID " + std::to_string(p.id) + ") is in none of the banks");

  const std::string outName = BaseName(in_opt.out);
  e = SE::StartOutputCapture(outName.c_str());
  if (e != ZU_Success) return Failure(e, "starting the capture to " + in_opt.out);
  QueuePass();
  if (!io_factory.m_bAsked) return Failure(ZU_Fail, "the capture to " + in_opt.out + " did not start");
  if (io_factory.m_eStart != ZU_Success) return Failure(io_factory.m_eStart, "opening " + in_opt.out + " for writing");

  std::vector<Post> posts = in_opt.posts;
  std::stable_sort(posts.begin(), posts.end(), [](const Post& a, const Post& b) { return a.uBuffer < b.uBuffer; });
  std::vector<GameSync> syncs = in_opt.syncs;
  std::stable_sort(syncs.begin(), syncs.end(),
                   [](const GameSync& a, const GameSync& b) { return a.uBuffer < b.uBuffer; });
  std::vector<EmitterMove> moves = in_opt.emitter;
  std::stable_sort(moves.begin(), moves.end(),
                   [](const EmitterMove& a, const EmitterMove& b) { return a.uBuffer < b.uBuffer; });
  size_t next = 0, nextSync = 0, nextMove = 0;
  int exitCode = 0;
  for (ZuUInt32 k = 0; k < in_opt.uBuffers && exitCode == 0; ++k) {
    if (in_opt.bMove) {
      const double t = in_opt.uBuffers > 1 ? (double)k / (double)(in_opt.uBuffers - 1) : 0.0;
      pos.position.X = in_opt.fMoveFrom + (in_opt.fMoveTo - in_opt.fMoveFrom) * t;
      pos.position.Z = kMovingObjectZ;
      e = SE::SetPosition(kEmitterObject, pos);
      if (e != ZU_Success) exitCode = Failure(e, "moving the game object before buffer " + std::to_string(k));
    }
    for (; exitCode == 0 && nextMove < moves.size() && moves[nextMove].uBuffer == k; ++nextMove) {
      ZuSoundPosition at = pos;
      at.position = ZuVector64{moves[nextMove].x, moves[nextMove].y, moves[nextMove].z};
      if (SE::SetPosition(kEmitterObject, at) != ZU_Success)
        exitCode = Failure(ZU_Fail, "placing the emitter at " + moves[nextMove].what);
    }
    for (const EmitterMove& o : in_opt.obstructs)
      if (exitCode == 0 && o.uBuffer == k &&
          (e = SE::SetObjectObstructionAndOcclusion(source, kGameObject, (ZuReal32)o.x, (ZuReal32)o.y)) != ZU_Success)
        exitCode = Failure(e, "setting --obstruct " + o.what);
    for (; nextSync < syncs.size() && syncs[nextSync].uBuffer == k && exitCode == 0; ++nextSync) {
      const GameSync& g = syncs[nextSync];
      e = g.bSwitch ? SE::SetSwitch(g.id, g.stateID, g.object)
                    : SE::SetRTPCValue(g.id, g.fValue, g.bOnObject ? g.object : ZU_INVALID_GAME_OBJECT, g.msRamp);
      if (e != ZU_Success) exitCode = Failure(e, std::string(g.bSwitch ? "setting --switch " : "setting --rtpc ") + g.what);
    }
    if (exitCode != 0) break;
    for (const Preparation& prep : in_opt.prepares)
      if (exitCode == 0 && prep.sync.value.uBuffer == k && (e = RunPreparation(prep)) != ZU_Success)
        exitCode = Failure(e, "--prepare " + prep.sync.value.what);
    for (; exitCode == 0 && next < posts.size() && posts[next].uBuffer == k; ++next) {
      if (!PlayedObjectsLoaded(posts[next].id))
        exitCode = Failure(ZU_IDNotFound, "posting event " + posts[next].what + ": what it plays is not loaded");
      else if (SE::PostEvent(posts[next].id, source) == 0)
        exitCode = Failure(ZU_Fail, "posting event " + posts[next].what);
    }
    for (const TimedSync& s : in_opt.stateSyncs)
      if (exitCode == 0 && s.value.uBuffer == k && (e = PostSync(s, source)) != ZU_Success)
        exitCode = Failure(e, "posting " + s.value.what);
    if (exitCode != 0) break;
    e = RenderOneBuffer();
    if (e != ZU_Success) exitCode = Failure(e, "rendering buffer " + std::to_string(k));
  }
  SE::StopOutputCapture();
  QueuePass();
  if (exitCode != 0) return exitCode;

  const ZuUInt64 uExpected = ZuCaptureFile::kHeaderSize + (ZuUInt64)in_opt.uBuffers * kFramesPerBuffer * in_opt.BytesPerFrame();
  struct stat st;
  if (stat(in_opt.out.c_str(), &st) != 0) return Failure(ZU_FileNotFound, in_opt.out + " was not written");
  if ((ZuUInt64)st.st_size != uExpected)
    return Failure(ZU_Fail, in_opt.out + " has " + std::to_string((long long)st.st_size) + " bytes, not " +
                                std::to_string((unsigned long long)uExpected));
  return 0;
}

// The memory manager, the stream manager with its device over the banks folder (writes go to OUT's
// folder), and the engine; torn down in the reverse order.
int Render(const Options& in_opt) {
  // Referring to the registration links the Vorbis codec in: banks may hold Vorbis media.
  if (!ZuVorbisDecoder_linkonceonly) return Failure(ZU_NotImplemented, "the Vorbis codec is not linked in");
  if (!ZuFemOpusDecoder_linkonceonly || !ZuOggOpusDecoder_linkonceonly)
    return Failure(ZU_NotImplemented, "the Opus codecs are not linked in");
  ZuMemSettings memSettings;
  ZU::MemoryMgr::GetDefaultSettings(memSettings);
  ZURESULT e = ZU::MemoryMgr::Init(&memSettings);
  if (e != ZU_Success) return Failure(e, "starting the memory manager");

  int exitCode = 0;
  ZuStreamMgrSettings mgrSettings;
  ZU::StreamMgr::GetDefaultSettings(mgrSettings);
  ZU::IZuStreamMgr* pMgr = ZU::StreamMgr::Create(mgrSettings);
  if (!pMgr) {
    exitCode = Failure(ZU_InsufficientMemory, "creating the stream manager");
  } else {
    ZuTest::PosixFileHook hook;
    hook.SetBanksPath(WithSlash(in_opt.banks).c_str());
    hook.SetWritePath(WithSlash(DirName(in_opt.out)).c_str());
    ZuDeviceSettings devSettings;
    ZU::StreamMgr::GetDefaultDeviceSettings(devSettings);
    e = hook.Init(devSettings);
    if (e != ZU_Success) {
      exitCode = Failure(e, "creating the stream device");
    } else {
      WatchedWriterFactory factory;
      ZuCaptureMgr::Instance().SetWriter(&factory);
      ZuInitSettings settings;
      ZuPlatformInitSettings platform;
      ZU::SoundEngine::GetDefaultInitSettings(settings);
      ZU::SoundEngine::GetDefaultPlatformInitSettings(platform);
      settings.uNumSamplesPerFrame = kFramesPerBuffer;
      settings.bUseLEngineThread = false;
      platform.uSampleRate = kRate;
      settings.settingsMainOutput.channelConfig = in_opt.pOutput->config;
      settings.bEnableGameSyncPreparation = in_opt.bGameSyncPreparation;
      hook.SetRecording(!in_opt.prepares.empty());
      ZuBenchWorkers workers;
      if (in_opt.uWorkers > 0) {
        workers.Start((int)in_opt.uWorkers);
        settings.settingsJobManager.fnRequestJobWorker = ZuBenchWorkers::Request;
        settings.settingsJobManager.pClientData = &workers;
        for (ZuUInt32 t = 0; t < ZU_NUM_JOB_TYPES; ++t) settings.settingsJobManager.uMaxActiveWorkers[t] = in_opt.uWorkers;
      }
      // As on the phone: the engine starts only with a Java VM and an activity.
      ZuTestJava::PassHostJavaVM(platform);
      e = ZU::SoundEngine::Init(&settings, &platform);
      if (e != ZU_Success) {
        exitCode = Failure(e, "starting the sound engine");
      } else {
        exitCode = RenderWithEngine(in_opt, factory);
        ZU::SoundEngine::UnregisterAllGameObj();
        ZU::SoundEngine::ClearBanks();
        ZU::SoundEngine::Term();
      }
      workers.Stop();
      if (in_opt.uWorkers > 0)
        printf("%u job workers, %ld requests from the engine\n", in_opt.uWorkers, workers.m_uRequestCalls.load());
      ZuCaptureMgr::Instance().SetWriter(nullptr);
      for (const std::string& path : hook.OpenedPaths()) printf("opened: %s\n", path.c_str());
      hook.Term();
    }
    pMgr->Destroy();
  }
  ZU::MemoryMgr::Term();
  return exitCode;
}

// The plotting script beside this program, run by Debian's interpreter (which has matplotlib).
int DrawPng(const Options& in_opt) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return Failure(ZU_FileNotFound, "finding this program's folder for the plotting script");
  self[n] = 0;
  const std::string script = WithSlash(DirName(self)) + "fenvo_render_plot.py";
  const char* argv[] = {"/usr/bin/python3", script.c_str(), in_opt.out.c_str(), in_opt.png.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return Failure(ZU_Fail, "running /usr/bin/python3 to draw " + in_opt.png);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Failure(ZU_Fail, "drawing " + in_opt.png);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  const int usage = ParseOptions(argc, argv, opt);
  if (usage != 0) return usage;
  int exitCode = Render(opt);
  if (exitCode != 0) return exitCode;
  printf("%s: %u buffers of %u frames, %.6f s at %u Hz, %s\n", opt.out.c_str(), opt.uBuffers, kFramesPerBuffer,
         (double)opt.uBuffers * kFramesPerBuffer / kRate, kRate, opt.pOutput->name);
  if (!opt.png.empty()) {
    exitCode = DrawPng(opt);
    if (exitCode == 0) printf("%s: waveform and spectrogram\n", opt.png.c_str());
  }
  return exitCode;
}
