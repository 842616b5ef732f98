/*
 * Fills m_Params from a whole bank block or from single parameter changes. Both ways convert the
 * output level from dB to a linear gain on entry, so the effect can use it as a sample factor
 * directly. They differ in clamping: single values are limited here, while a block's threshold and
 * times are stored as read and bounded where the effect uses them.
 */
#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamicsFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamics.h"

namespace {

// The bank's output level is stored linear; an unclamped level must still give a finite gain.
ZuReal32 LinearLevel(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -144.0f, 144.0f)); }

}  // namespace

ZURESULT CZuRmsDynamicsFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block selects the defaults and its pointer is never read.
  if (in_uBlockSize == 0) {
    m_Params = m_defaults;
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuRmsDynamicsFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  Destroy(in_pAllocator);
  return ZU_Success;
}

ZURESULT CZuRmsDynamicsFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  ZuRmsDynamicsFXParams p;
  ZuReal32 fLevelDb;
  // The order of the reads is the block's layout, and the first failure stops the chain.
  if (!reader.ReadF32(p.fThreshold) || !reader.ReadF32(p.fRatio) || !reader.ReadF32(p.fAttack) ||
      !reader.ReadF32(p.fRelease) || !reader.ReadF32(fLevelDb) || !reader.ReadBool(p.bProcessLFE) ||
      !reader.ReadBool(p.bChannelLink))
    return ZU_InvalidParameter;
  p.fRatio = ZU::Dynamics::ClampRatio(p.fRatio);
  p.fOutputLevel = LinearLevel(fLevelDb);
  // Committed only once every field has been read, so a block that is too short leaves the
  // previous settings intact.
  m_Params = p;
  return ZU_Success;
}

ZURESULT CZuRmsDynamicsFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  // This range check is what lets the switch below treat its default case as the output level.
  if (in_paramID < ZURMSDYNAMICSPARAMID_THRESHOLD || in_paramID > ZURMSDYNAMICSPARAMID_CHANNELLINK)
    return ZU_InvalidParameter;
  if (in_paramID == ZURMSDYNAMICSPARAMID_PROCESSLFE || in_paramID == ZURMSDYNAMICSPARAMID_CHANNELLINK) {
    bool b;
    const ZURESULT res = ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, b);
    if (res != ZU_Success) return res;
    (in_paramID == ZURMSDYNAMICSPARAMID_PROCESSLFE ? m_Params.bProcessLFE : m_Params.bChannelLink) = b;
    return ZU_Success;
  }
  ZuReal32 f;
  const ZURESULT res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
  if (res != ZU_Success) return res;
  switch (in_paramID) {
    case ZURMSDYNAMICSPARAMID_THRESHOLD: m_Params.fThreshold = ZU::ZuPluginClamp(f, -96.3f, 0.0f); break;
    case ZURMSDYNAMICSPARAMID_RATIO: m_Params.fRatio = ZU::Dynamics::ClampRatio(f); break;
    case ZURMSDYNAMICSPARAMID_ATTACK: m_Params.fAttack = ZU::ZuPluginClamp(f, 0.0f, 2.0f); break;
    case ZURMSDYNAMICSPARAMID_RELEASE: m_Params.fRelease = ZU::ZuPluginClamp(f, 0.0f, 2.0f); break;
    // Narrower than the limits for a bank block: a request for 40 dB is stored as the gain for 24
    // dB.
    default: m_Params.fOutputLevel = ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(f, -24.0f, 24.0f)); break;
  }
  return ZU_Success;
}
