// Parts of the render tests' bank writers: a second of a 1 kHz stereo sine at half scale (a whole
// number of periods, so a loop joins without a click), item bodies after their ID, bank headers, and
// the Init bank with the master bus on the "System" audio device.
#pragma once

#include <math.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestHircWriter.h"

namespace ZuTest {

inline std::vector<ZuUInt8> HalfScaleSine1kStereo(ZuUInt32 in_uRate) {
  std::vector<ZuUInt8> out;
  for (ZuUInt32 f = 0; f < in_uRate; ++f) {
    const long s = lround(0.5 * cos(2.0 * M_PI * 1000.0 * f / in_uRate) * 32767.0);
    const ZuUInt16 u = (ZuUInt16)(ZuInt16)s;
    for (int c = 0; c < 2; ++c) {
      out.push_back((ZuUInt8)(u & 0xFF));
      out.push_back((ZuUInt8)(u >> 8));
    }
  }
  return out;
}

inline std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

inline BankHeaderSpec NamedHeader(const char* in_pszName) {
  BankHeaderSpec h;
  h.uBankID = ZU::SoundEngine::GetBankIDFromString(in_pszName);
  return h;
}

// Nothing above -96.3 dB is cut as inaudible.
inline bool WriteSystemInit(const std::string& in_dir, ZuUInt32 in_masterBus, GlobalSettingsSpec in_settings) {
  HircBus master;
  master.id = in_masterBus;
  master.deviceShareset = 0xE611314A;  // the name hash of "System"
  in_settings.fVolumeThresholdDB = -96.3f;
  BankWriter w;
  w.Header(NamedHeader("Init.bnk"))
      .GlobalSettings(in_settings)
      .Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});
  return w.WriteNamed(in_dir, "Init");
}

}  // namespace ZuTest
