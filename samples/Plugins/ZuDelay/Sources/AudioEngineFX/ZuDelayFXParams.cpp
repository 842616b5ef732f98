/*
 * Keeps the delay's settings in two groups, each with its own change flag, and fills them from
 * defaults, a whole block or single values. The effect reads the flags to see what to renew: delay
 * time and the LFE choice need new lines, while feedback affects the tail. Percentages and
 * decibels are converted on the way in, so the stored levels are linear factors.
 */
#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

CZuDelayFXParams::CZuDelayFXParams() : IZuPluginParam(), ZuDelayFXParams() { SetDefaults(); }

CZuDelayFXParams::CZuDelayFXParams(const CZuDelayFXParams& in_rCopy)
    : IZuPluginParam(), ZuDelayFXParams(static_cast<const ZuDelayFXParams&>(in_rCopy)) {
  // A copy counts as changed even if the flags of its source were already cleared, because no
  // effect has taken up its values yet.
  RTPC.bHasChanged = true;
  NonRTPC.bHasChanged = true;
}

void CZuDelayFXParams::SetDefaults() {
  NonRTPC.fDelayTime = 0.5f;
  NonRTPC.bProcessLFE = true;
  NonRTPC.bHasChanged = true;
  RTPC.fFeedback = 0.0f;
  RTPC.fWetDryMix = 0.5f;
  RTPC.fOutputLevel = 1.0f;
  RTPC.bFeedbackEnabled = false;
  RTPC.bHasChanged = true;
}

IZuPluginParam* CZuDelayFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuDelayFXParams, *this);
}

ZURESULT CZuDelayFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // Unlike a block that is too short, an empty one is accepted and restores the defaults.
  if (in_uBlockSize == 0) {
    SetDefaults();
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuDelayFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuDelayFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  ZuReal32 fTime, fFeedback, fMix, fLevelDb;
  bool bFeedback, bLFE;
  // The order of these reads is the layout of the block. They go into locals, so a block that ends
  // early leaves the settings untouched.
  if (!reader.ReadF32(fTime) || !reader.ReadF32(fFeedback) || !reader.ReadF32(fMix) || !reader.ReadF32(fLevelDb) ||
      !reader.ReadBool(bFeedback) || !reader.ReadBool(bLFE))
    return ZU_InvalidParameter;
  NonRTPC.fDelayTime = fTime;
  // 25 percent becomes 0.25. Levels from a block are not clamped here; the kernel bounds them when
  // it uses them.
  RTPC.fFeedback = fFeedback * 0.01f;
  RTPC.fWetDryMix = fMix * 0.01f;
  RTPC.fOutputLevel = ZU::ZuPluginDbToLin(fLevelDb);
  RTPC.bFeedbackEnabled = bFeedback;
  NonRTPC.bProcessLFE = bLFE;
  RTPC.bHasChanged = true;
  NonRTPC.bHasChanged = true;
  return ZU_Success;
}

ZURESULT CZuDelayFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  // The checks and the switch below rely on the IDs between these two being consecutive.
  if (in_paramID < ZUDELAYPARAMID_DELAYTIME || in_paramID > ZUDELAYPARAMID_PROCESSLFE) return ZU_InvalidParameter;
  if (in_paramID == ZUDELAYPARAMID_FEEDBACKENABLED || in_paramID == ZUDELAYPARAMID_PROCESSLFE) {
    bool b;
    const ZURESULT res = ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, b);
    if (res != ZU_Success) return res;
    if (in_paramID == ZUDELAYPARAMID_FEEDBACKENABLED) {
      RTPC.bFeedbackEnabled = b;
      RTPC.bHasChanged = true;
    } else {
      NonRTPC.bProcessLFE = b;
      NonRTPC.bHasChanged = true;
    }
    return ZU_Success;
  }
  ZuReal32 f;
  const ZURESULT res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
  if (res != ZU_Success) return res;
  switch (in_paramID) {
    case ZUDELAYPARAMID_DELAYTIME:
      NonRTPC.fDelayTime = f;
      NonRTPC.bHasChanged = true;
      break;
    case ZUDELAYPARAMID_FEEDBACK:
      RTPC.fFeedback = ZU::ZuPluginClamp(f, 0.0f, 100.0f) * 0.01f;
      RTPC.bHasChanged = true;
      break;
    case ZUDELAYPARAMID_WETDRYMIX:
      // No flag is raised for the mix or the output level: neither affects line or tail length,
      // and Process reads both for each buffer.
      RTPC.fWetDryMix = ZU::ZuPluginClamp(f, 0.0f, 100.0f) * 0.01f;
      break;
    // An ID in the accepted range without a case of its own ends up here, so a new parameter needs
    // its own case. -20 dB is stored as 0.1.
    default:
      RTPC.fOutputLevel = ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(f, -96.3f, 0.0f));
      break;
  }
  return ZU_Success;
}
