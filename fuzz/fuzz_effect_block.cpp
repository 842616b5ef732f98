// The bank effect block and the three wrapped-media readers over arbitrary bytes. The first byte
// picks the reader: 0 the effect block, 1 media (ID 0xABCD1234), 2 plug-in media, 3 MIDI media.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

CZuAudioLibIndex* g_pFuzzIndex = nullptr;

void CheckUnwrapped(bool in_bOk, const ZuUInt8* in_pBlob, size_t in_uSize, const ZuUInt8* in_p, ZuUInt32 in_u) {
  if (!in_bOk) return;
  // A result always lies inside the blob.
  if (in_p < in_pBlob || in_p + in_u > in_pBlob + in_uSize) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) return 1;
  static CZuAudioLibIndex s_index;
  if (!s_index.Init()) return 1;
  g_pFuzzIndex = &s_index;
  g_pIndex = g_pFuzzIndex;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  if (in_uSize < 1 || in_uSize > 0x100000) return 0;
  const uint8_t mode = in_pData[0] & 3;
  // An exact-size copy: any read past the input is caught.
  std::vector<ZuUInt8> bytes(in_pData + 1, in_pData + in_uSize);
  ZuUInt8* const pBlob = bytes.empty() ? nullptr : bytes.data();
  const ZuUInt32 uBlob = (ZuUInt32)bytes.size();
  if (mode == 0) {
    ZuOwnedEffectSlots slots;
    const ZuUInt8* p = pBlob;
    ZuUInt32 uLeft = uBlob;
    const ZURESULT e = slots.SetInitialValues(p, uLeft);
    if (e == ZU_BankReadError && (p != pBlob || uLeft != uBlob || slots.GetSlots())) __builtin_trap();
    if (e == ZU_Success && (ZuUInt32)(p - pBlob) + uLeft != uBlob) __builtin_trap();
    slots.Term();
    return 0;
  }
  ZuUInt8* p = pBlob;
  ZuUInt32 u = uBlob;
  bool bOk = false;
  if (mode == 1) bOk = ZuFileParser::GetMediaData(0xABCD1234u, p, u);
  if (mode == 2) bOk = ZuFileParser::GetPluginMediaData(p, u);
  if (mode == 3) bOk = ZuFileParser::GetMidiMediaData(p, u);
  CheckUnwrapped(bOk && pBlob, pBlob, uBlob, p, u);
  return 0;
}
