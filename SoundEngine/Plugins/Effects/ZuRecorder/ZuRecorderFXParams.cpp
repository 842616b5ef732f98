/*
 * Holds the recorder's settings and fills them from a serialized block or one parameter at a time.
 * Init uses defaults for an empty block and otherwise parses it, changing the settings only after
 * every field has been read. Paths are checked here for termination and length, while their
 * characters are checked by IsSafePath, which the effect calls in its own Init. Downmix levels go
 * straight into the structure that the effect reads at each buffer.
 */
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFXParams.h"

#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {

// Length of the NUL-terminated string in the first in_uSize bytes; -1 when there is no NUL there
// or the path is longer than the field holds (a shortened name would write another file).
int BoundedPathLength(const ZuUInt8* in_p, ZuUInt32 in_uSize) {
  const void* pNul = in_p ? memchr(in_p, 0, in_uSize) : nullptr;
  if (!pNul) return -1;
  const ZuUInt32 n = (ZuUInt32)(static_cast<const ZuUInt8*>(pNul) - in_p);
  // The field has 260 bytes including the NUL, so 259 characters fit and 260 are refused.
  return n > kZuRecorderMaxPathLength ? -1 : (int)n;
}

// Two bytes are the field as a bank writes it; four follow the integer rule of live values.
bool ReadInt16(const void* in_pValue, ZuUInt32 in_uSize, ZuInt16& out_i) {
  if (!in_pValue || in_uSize < 2) return false;
  if (in_uSize >= 4) {
    ZuUInt32 u;
    if (ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uSize, u) != ZU_Success) return false;
    // Clamped before narrowing: 40000 becomes 32767, where a bare cast would turn it negative.
    out_i = (ZuInt16)(u > 0x7FFFu ? 0x7FFF : u);
    return true;
  }
  memcpy(&out_i, in_pValue, 2);
  return true;
}

bool IsPlainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

}  // namespace

bool CZuRecorderFXParams::IsSafePath(const char* in_pszPath) {
  if (!in_pszPath) return false;
  const char* p = in_pszPath;
  if (!*p) return true;
  // Each pass checks one component up to '/' or the end. "rec/a.wav" passes; "/a", "a//b" and "a/"
  // fail on an empty component, and ".." fails as dots only, while "a..b" passes. Backslash, colon
  // and space are refused by IsPlainChar.
  while (true) {
    const char* pStart = p;
    bool bOnlyDots = true;
    while (*p && *p != '/') {
      if (!IsPlainChar(*p)) return false;
      bOnlyDots = bOnlyDots && *p == '.';
      ++p;
    }
    if (p == pStart || bOnlyDots) return false;
    // The length is tested at the end, when p has reached the NUL and the difference is the whole
    // path.
    if (!*p) return (ZuUInt32)(p - in_pszPath) <= kZuRecorderMaxPathLength;
    ++p;  // '/'
  }
}

CZuRecorderFXParams::CZuRecorderFXParams() : IZuPluginParam(), ZuRecorderFXParams() { SetDefaults(); }

CZuRecorderFXParams::CZuRecorderFXParams(const CZuRecorderFXParams& in_rCopy)
    : IZuPluginParam(), ZuRecorderFXParams(static_cast<const ZuRecorderFXParams&>(in_rCopy)) {}

// With the empty path nothing is recorded until a name is set. The LFE's -96.3 dB gives a scale of
// about 0.5, so at unit gain a full-scale LFE sample truncates to 0 in the downmix.
void CZuRecorderFXParams::SetDefaults() {
  RTPC.fCenter = -3.0f;
  RTPC.fFront = 0.0f;
  RTPC.fSurround = -3.0f;
  RTPC.fRear = -3.0f;
  RTPC.fLFE = -96.3f;
  NonRTPC.iFormat = 0;
  NonRTPC.iAmbisonicChannelOrdering = 1;
  NonRTPC.szFilename[0] = 0;
  NonRTPC.bDownmixToStereo = true;
  NonRTPC.bApplyDownstreamVolume = false;
}

IZuPluginParam* CZuRecorderFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuRecorderFXParams, *this);
}

ZURESULT CZuRecorderFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // The pointer is not read in this case, so it may be null.
  if (in_uBlockSize == 0) {
    SetDefaults();
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuRecorderFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuRecorderFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  // Values are read into locals first, so a block that ends early leaves the current settings as
  // they were.
  ZuRecorderRTPCParams rtpc;
  ZuUInt8 lo, hi;
  if (!reader.ReadF32(rtpc.fCenter) || !reader.ReadF32(rtpc.fFront) || !reader.ReadF32(rtpc.fSurround) ||
      !reader.ReadF32(rtpc.fRear) || !reader.ReadF32(rtpc.fLFE) || !reader.ReadU8(lo) || !reader.ReadU8(hi))
    return ZU_InvalidParameter;
  // Five floats and the two format bytes come first, so the path starts at byte 22. The levels are
  // stored as centre, front, surround, rear, LFE, which is not the order of their IDs.
  const ZuUInt32 uPathPos = reader.Position();
  const ZuUInt8* pPath = static_cast<const ZuUInt8*>(in_pParamsBlock) + uPathPos;
  const int iLen = BoundedPathLength(pPath, in_uBlockSize - uPathPos);
  if (iLen < 0) return ZU_InvalidParameter;
  // The path has no fixed length, so a second reader starts behind its NUL: for "a.wav" that is 22
  // + 5 + 1 = byte 28. The size cannot wrap below zero, because the NUL was found inside the
  // block.
  ZU::ZuPluginBlockReader tail(pPath + iLen + 1, in_uBlockSize - uPathPos - (ZuUInt32)iLen - 1);
  bool bDownmix, bDownstream;
  ZuUInt8 olo, ohi;
  if (!tail.ReadBool(bDownmix) || !tail.ReadBool(bDownstream) || !tail.ReadU8(olo) || !tail.ReadU8(ohi))
    return ZU_InvalidParameter;
  RTPC = rtpc;
  // The low byte comes first: bytes 1 and 2 give 0x0201 = 513, whatever the byte order of the
  // machine.
  NonRTPC.iFormat = (ZuInt16)(lo | (hi << 8));
  memcpy(NonRTPC.szFilename, pPath, (size_t)iLen + 1);
  NonRTPC.bDownmixToStereo = bDownmix;
  NonRTPC.bApplyDownstreamVolume = bDownstream;
  NonRTPC.iAmbisonicChannelOrdering = (ZuInt16)(olo | (ohi << 8));
  return ZU_Success;
}

ZURESULT CZuRecorderFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  switch (in_paramID) {
    // Accepted and ignored, so setting this ID is not an error.
    case ZURECORDERPARAMID_UNUSED: return ZU_Success;
    case ZURECORDERPARAMID_DOWNMIXTOSTEREO:
      return ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, NonRTPC.bDownmixToStereo);
    case ZURECORDERPARAMID_APPLYDOWNSTREAMVOLUME:
      return ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, NonRTPC.bApplyDownstreamVolume);
    case ZURECORDERPARAMID_FORMAT:
      return ReadInt16(in_pValue, in_uParamSize, NonRTPC.iFormat) ? ZU_Success : ZU_InvalidParameter;
    case ZURECORDERPARAMID_AMBISONICORDERING:
      return ReadInt16(in_pValue, in_uParamSize, NonRTPC.iAmbisonicChannelOrdering) ? ZU_Success
                                                                                     : ZU_InvalidParameter;
    case ZURECORDERPARAMID_FILENAME: {
      // The path starts 4 bytes into the value.
      if (!in_pValue || in_uParamSize < 5) return ZU_InvalidParameter;
      const ZuUInt8* pPath = static_cast<const ZuUInt8*>(in_pValue) + 4;
      const int iLen = BoundedPathLength(pPath, in_uParamSize - 4);
      if (iLen < 0) return ZU_InvalidParameter;
      // The effect copied the path in its Init, so a name set after that does not redirect a
      // recording.
      memcpy(NonRTPC.szFilename, pPath, (size_t)iLen + 1);
      return ZU_Success;
    }
    default: break;
  }
  // What remains are the five levels, which share one float reader. An ID unknown to both switches
  // is refused before anything is written.
  ZuReal32* pLevel = nullptr;
  switch (in_paramID) {
    case ZURECORDERPARAMID_CENTER: pLevel = &RTPC.fCenter; break;
    case ZURECORDERPARAMID_REAR: pLevel = &RTPC.fRear; break;
    case ZURECORDERPARAMID_FRONT: pLevel = &RTPC.fFront; break;
    case ZURECORDERPARAMID_SURROUND: pLevel = &RTPC.fSurround; break;
    case ZURECORDERPARAMID_LFE: pLevel = &RTPC.fLFE; break;
    default: return ZU_InvalidParameter;
  }
  return ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, *pLevel);
}
