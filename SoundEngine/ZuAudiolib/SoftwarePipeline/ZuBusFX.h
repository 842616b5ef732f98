// Seam: stands in for the effect layer of a bus instance until bus mixing exists: what a bus effect's
// context asks of it (output ID, custom game data and output objects per slot, parent and sink
// configurations, positioning), answered from values a test sets, each call recorded.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"

class CZuBusFX : public CZuVPL3dMixable, public ZU::IZuMixerPluginContext {
 public:
  CZuBusFX()
      : m_outputID(0),
        m_uDeviceType(0),
        m_pCustomData(nullptr),
        m_uCustomDataSize(0),
        m_parentConfig(),
        m_eParentConfigResult(ZU_Fail),
        m_sinkConfig(),
        m_sinkCaps(),
        m_eSinkConfigResult(ZU_Fail),
        m_uNumOutputObjects(0) {}

  // As the bus volumes' part of the instance.
  void _GetOutputID(ZuUInt64& out_outputID, ZuPluginID& out_uDeviceType) const;
  void GetPluginCustomGameDataForInsertFx(ZuUInt32 in_uSlot, void*& out_pData, ZuUInt32& out_uSize) const;
  ZURESULT CreateOutputObjects(ZuUInt32 in_uSlot, ZuChannelConfig in_config, ZuAudioObjects& io_objects);
  void GetOutputObjects(ZuUInt32 in_uSlot, ZuAudioObjects& io_objects) const;
  ZURESULT GetParentChannelConfig(ZuChannelConfig& out_config) const;
  ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_config, Zu3DAudioSinkCapabilities& out_caps) const;
  ZURESULT Compute3DPositioning(const ZuWorldTransform& in_emitter, ZuReal32 in_fCenterPerc, ZuReal32 in_fSpread,
                                ZuReal32 in_fFocus, ZuReal32* io_pVolumes, ZuChannelConfig in_inputConfig,
                                ZuChannelMask in_uOutputMask, ZuChannelConfig in_outputConfig);
  ZURESULT ComputeSpeakerVolumesDirect(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                       ZuReal32 in_fCenterPerc, ZuReal32* out_pVolumes);

  // Stand-in answers.
  ZuUInt64 m_outputID;
  ZuPluginID m_uDeviceType;
  void* m_pCustomData;
  ZuUInt32 m_uCustomDataSize;
  ZuChannelConfig m_parentConfig;
  ZURESULT m_eParentConfigResult;
  ZuChannelConfig m_sinkConfig;
  Zu3DAudioSinkCapabilities m_sinkCaps;
  ZURESULT m_eSinkConfigResult;
  ZuUInt32 m_uNumOutputObjects;
};
