// Seam: what the plug-in contexts of a bus ask of it, answered from the values a test sets on the
// bus, each call reported to the seam probe, until the bus plug-in context is built.
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"

void CZuBusFX::_GetOutputID(ZuUInt64& out_outputID, ZuPluginID& out_uDeviceType) const {
  ZuSeamCalls::Record("CZuBusVolumes::_GetOutputID");
  out_outputID = m_outputID;
  out_uDeviceType = m_uDeviceType;
}

void CZuBusFX::GetPluginCustomGameDataForInsertFx(ZuUInt32 in_uSlot, void*& out_pData, ZuUInt32& out_uSize) const {
  ZuSeamCalls::Record("CZuBusFX::GetPluginCustomGameDataForInsertFx", in_uSlot);
  out_pData = m_pCustomData;
  out_uSize = m_uCustomDataSize;
}

ZURESULT CZuBusFX::GetParentChannelConfig(ZuChannelConfig& out_config) const {
  ZuSeamCalls::Record("CZuBusFX::GetParentChannelConfig");
  out_config = m_parentConfig;
  return m_eParentConfigResult;
}

ZURESULT CZuBusFX::GetSinkChannelConfig(ZuChannelConfig& out_config, Zu3DAudioSinkCapabilities& out_caps) const {
  ZuSeamCalls::Record("CZuBusFX::GetSinkChannelConfig");
  out_config = m_sinkConfig;
  out_caps = m_sinkCaps;
  return m_eSinkConfigResult;
}

ZURESULT CZuBusFX::Compute3DPositioning(const ZuWorldTransform&, ZuReal32, ZuReal32, ZuReal32, ZuReal32*,
                                        ZuChannelConfig, ZuChannelMask, ZuChannelConfig) {
  ZuSeamCalls::Record("CZuBusFX::Compute3DPositioning");
  return ZU_Success;
}

ZURESULT CZuBusFX::ComputeSpeakerVolumesDirect(ZuChannelConfig, ZuChannelConfig, ZuReal32, ZuReal32*) {
  ZuSeamCalls::Record("CZuBusFX::ComputeSpeakerVolumesDirect");
  return ZU_Success;
}
