/*
 * Keeps the bed mixer's parameter record, filled from defaults, from a serialized block or one
 * value at a time. Both ways in bound the policies, so Reset in the effect meets only the three
 * known values. Each way of filling the record also marks changes in m_paramChangeHandler, which
 * Execute tests to decide whether to rebuild.
 */
#include "SoundEngine/Plugins/Effects/Zu3DAudioBedMixer/Zu3DAudioBedMixerFXParams.h"

#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

// Policies past the last one act as "never"; they are kept as that.
ZuUInt16 BoundPolicy(ZuUInt32 in_u) {
  const ZuUInt32 uNever = Zu3DAudioBedMixerFXParams::POL_NEVER;
  return (ZuUInt16)(in_u > uNever ? uNever : in_u);
}

bool ReadU16(ZU::ZuPluginBlockReader& io_reader, ZuUInt16& out_u) {
  ZuUInt8 lo, hi;
  // Has(2) comes first, so a block that ends after one byte fails before that byte is consumed.
  if (!io_reader.Has(2) || !io_reader.ReadU8(lo) || !io_reader.ReadU8(hi)) return false;
  // Low byte first, whatever the host's byte order: bytes 0x14 and 0x00 give 20.
  out_u = (ZuUInt16)(lo | (hi << 8));
  return true;
}

}  // namespace

Zu3DAudioBedMixerFXParams::Zu3DAudioBedMixerFXParams() { SetDefaults(); }

Zu3DAudioBedMixerFXParams::Zu3DAudioBedMixerFXParams(const Zu3DAudioBedMixerFXParams& in_rCopy)
    : IZuPluginParam(), RTPC(in_rCopy.RTPC), NonRTPC(in_rCopy.NonRTPC) {
  // The change bits are not copied but all set, so an effect given the clone builds its state from
  // it.
  m_paramChangeHandler.SetAllParamChanged();
}

void Zu3DAudioBedMixerFXParams::SetDefaults() {
  RTPC.cfgMainMix = ZuChannelConfig();
  RTPC.uPassthroughPolicy = POL_SAME_AS_AUDIO_DEVICE;
  RTPC.uSystemObjectPolicy = POL_SAME_AS_AUDIO_DEVICE;
  RTPC.uSystemAudioObjectLimit = kDefaultSystemAudioObjectLimit;
  m_paramChangeHandler.SetAllParamChanged();
}

IZuPluginParam* Zu3DAudioBedMixerFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, Zu3DAudioBedMixerFXParams, *this);
}

ZURESULT Zu3DAudioBedMixerFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block means the defaults, and the pointer is not looked at.
  if (in_uBlockSize == 0) {
    SetDefaults();
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT Zu3DAudioBedMixerFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT Zu3DAudioBedMixerFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  ZuUInt32 uConfig;
  // Filled in full before RTPC is touched, so a block shorter than the 4 + 2 + 2 + 2 = 10 bytes
  // leaves the old values in place.
  Zu3DAudioBedMixerRTPCParams p;
  if (!reader.ReadU32(uConfig) || !ReadU16(reader, p.uPassthroughPolicy) || !ReadU16(reader, p.uSystemObjectPolicy) ||
      !ReadU16(reader, p.uSystemAudioObjectLimit))
    return ZU_InvalidParameter;
  p.cfgMainMix = ZU::ChannelConfig::Deserialize(uConfig);
  p.uPassthroughPolicy = BoundPolicy(p.uPassthroughPolicy);
  p.uSystemObjectPolicy = BoundPolicy(p.uSystemObjectPolicy);
  RTPC = p;
  m_paramChangeHandler.SetAllParamChanged();
  return ZU_Success;
}

ZURESULT Zu3DAudioBedMixerFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue,
                                             ZuUInt32 in_uParamSize) {
  if (in_paramID < ZU3DAUDIOBEDMIXERPARAMID_MAINMIXCONFIG ||
      in_paramID > ZU3DAUDIOBEDMIXERPARAMID_SYSTEMAUDIOOBJECTLIMIT)
    return ZU_InvalidParameter;
  if (!in_pValue || in_uParamSize < 4) return ZU_InvalidParameter;
  if (in_paramID == ZU3DAUDIOBEDMIXERPARAMID_MAINMIXCONFIG) {
    // A channel word, not a quantity: its 32 bits as they come.
    ZuUInt32 uBits;
    memcpy(&uBits, in_pValue, 4);
    RTPC.cfgMainMix = ZU::ChannelConfig::Deserialize(uBits);
  } else {
    ZuReal32 f;
    ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
    // The ceiling of 0xFFFF keeps the limit's cast to 16 bits from wrapping, which would turn
    // 70000 into 4464. A policy of 7 is then bounded to 2.
    const ZuUInt32 u = ZU::ZuPluginSaturateToU32(f, 0xFFFF);
    if (in_paramID == ZU3DAUDIOBEDMIXERPARAMID_PASSTHROUGHPOLICY)
      RTPC.uPassthroughPolicy = BoundPolicy(u);
    else if (in_paramID == ZU3DAUDIOBEDMIXERPARAMID_SYSTEMOBJECTPOLICY)
      RTPC.uSystemObjectPolicy = BoundPolicy(u);
    else
      RTPC.uSystemAudioObjectLimit = (ZuUInt16)u;
  }
  // The parameter's id is also its index in the change handler.
  m_paramChangeHandler.SetParamChanged((ZuUInt32)in_paramID);
  return ZU_Success;
}
