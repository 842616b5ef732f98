// What the render tests' bank writers share: half-scale sine media, the master bus bank and the
// item bodies without their IDs.
#pragma once

#include <math.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"

namespace ZuRenderTestBanks {

const ZuUInt32 kRate = 48000;
const ZuUInt32 kSystemShareSet = 0xE611314A;  // the name hash of "System"
const ZuUInt32 kPcmCodec = 0x00010001;

inline ZuUInt32 Hash(const char* in_psz) { return ZU::SoundEngine::GetIDFromString(in_psz); }

// A mono 16-bit WAV of a half-scale sine from phase 0.
inline std::vector<ZuUInt8> SineFile(double in_fHz, ZuUInt32 in_uFrames) {
  std::vector<ZuUInt8> pcm;
  for (ZuUInt32 f = 0; f < in_uFrames; ++f) {
    const long s = lround(0.5 * sin(2.0 * M_PI * in_fHz * f / kRate) * 32767.0);
    const ZuUInt16 u = (ZuUInt16)(ZuInt16)s;
    pcm.push_back((ZuUInt8)(u & 0xFF));
    pcm.push_back((ZuUInt8)(u >> 8));
  }
  using namespace ZuTest;
  return Media::File({Media::FmtChunk(Media::Format::Pcm16(1, kRate)), Media::DataChunk(pcm)});
}

inline std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) {
  return {in_body.begin() + 4, in_body.end()};
}

inline ZuTest::BankHeaderSpec Header(const char* in_pszName) {
  ZuTest::BankHeaderSpec h;
  h.uBankID = ZU::SoundEngine::GetBankIDFromString(in_pszName);
  return h;
}

// Init.bnk: the master bus on the "System" device.
inline bool WriteInit(const std::string& in_dir, ZuUInt32 in_masterBus) {
  using namespace ZuTest;
  HircBus master;
  master.id = in_masterBus;
  master.deviceShareset = kSystemShareSet;
  BankWriter w;
  w.Header(Header("Init.bnk")).Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});
  return w.WriteNamed(in_dir, "Init");
}

}  // namespace ZuRenderTestBanks
