/*
 * Settles an output format without any device behind it and registers the sinks and the metadata
 * plug-in with their factories. Init keeps the channel-based configuration in m_Capabilities,
 * while the format handed back may ask for objects instead.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuSinkDummy.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSinkBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"
#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

ZURESULT CZuSinkDummy::Init(IZuPluginMemAlloc*, ZU::IZuSinkPluginContext*, IZuPluginParam* in_pParams,
                            ZuAudioFormat& io_rFormat) {
  // Stands in for null parameters; it has to outlive the reference bound to it below.
  const DummySinkParams defaults;
  const DummySinkParams& params = in_pParams ? *static_cast<DummySinkParams*>(in_pParams) : defaults;
  m_Capabilities = params.m_Capabilities;
  const ZuChannelConfig proposed = io_rFormat.channelConfig;
  // A usable channel-based proposal wins over the configured one; an invalid or object proposal
  // leaves the parameters' configuration in place.
  if (ZU::ChannelConfig::IsValid(proposed) && proposed.eConfigType != ZU_ChannelConfigType_Objects)
    m_Capabilities.channelConfig = proposed;
  // Objects need both the permission and more than a lone front centre speaker. A front centre
  // proposal therefore comes back unchanged even when 3D audio is allowed.
  if (params.m_bIs3DAudioAllowed && m_Capabilities.channelConfig.uChannelMask != ZU_SPEAKER_FRONT_CENTER)
    io_rFormat.channelConfig = ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0);
  else
    io_rFormat.channelConfig = m_Capabilities.channelConfig;
  return ZU_Success;
}

ZURESULT CZuSinkDummy::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuSinkDummy::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  CZuSinkBase::FillSinkPluginInfo(out_rPluginInfo);
  return ZU_Success;
}

IZuPlugin* ZuCreateDummySink(IZuPluginMemAlloc* in_pAllocator) { return ZuPluginNew<CZuSinkDummy>(in_pAllocator); }

// Pushed in reverse so that the list starts with the dummy sink, then the default sink, then the
// metadata plug-in.
ZU::PluginRegistration ZuSystemOutputMetaRegistration(ZuPluginTypeMetadata, 0, 900, nullptr,
                                                      CreateZuSystemOutputMeta);
// Objects at this scope are constructed in the order they are written, so moving one of these
// definitions changes the list order.
ZU::PluginRegistration ZuDefaultSinkRegistration(ZuPluginTypeSink, 0, 174, ZuCreateDefaultSink,
                                                 ZuCreateSystemSinkParam);
ZU::PluginRegistration ZuDummySinkRegistration(ZuPluginTypeSink, 0, 181, ZuCreateDummySink, ZuCreateDummySinkParam);
