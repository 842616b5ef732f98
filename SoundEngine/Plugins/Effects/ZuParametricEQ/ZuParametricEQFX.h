// Parametric EQ: three second-order bands over every channel of every audio object, with one set of
// filter memories per object channel kept in a hash table, then an output level.
#pragma once

#include "SoundEngine/Plugins/Effects/ZuParametricEQ/ZuParametricEQFXParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/IZuPluginServices.h"
#include "ZU/SoundEngine/Common/ZuBiquad.h"
#include "ZU/SoundEngine/Common/ZuHashTable.h"

class CZuParametricEQFX : public IZuInPlaceObjectPlugin {
 public:
  struct ParamEqBiquadMems {
    ZU::ZuBiquadMemories bqMems[3];
  };

  CZuParametricEQFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(const ZuAudioObjects& io_objects) override;

  void ComputeBiquadCoefs(ZuParametricEQ::ZuBandNumber in_eBand, const EQModuleParams* in_pParams);
  void ExecuteBiquads(unsigned int in_uNumChannels, const ZuAudioObjects& io_objects, bool in_bProcessLFE,
                      const bool* in_pbOnOff);

  // The key of channel ch of an object: the object's key with its top 8 bits replaced by ch, mixed.
  static ZuUInt64 ChannelKey(ZuUInt64 in_uObjectKey, ZuUInt32 in_uChannel);

  const ZU::ZuBiquadCoefficients& Coefficients(ZuUInt32 in_uBand) const { return m_biquadCoefs[in_uBand]; }
  const ZU::ZuHashTable64& MemoryTable() const { return m_objectBiquadMems; }

  static ZU::IZuPluginServiceMixer* s_mixerService;
  static ZU::IZuPluginServiceHashTable* s_hashIdxService;

 private:
  bool GrowSlotScratch();

  CZuParameterEQFXParams* m_pSharedParams;
  IZuPluginMemAlloc* m_pAllocator;
  ZuReal32 m_fSampleRate;
  ZuReal32 m_fPrevGain;
  bool m_bPrevOnOff[3];
  ZU::ZuHashTable64 m_objectBiquadMems;
  ZU::ZuBiquadCoefficients m_biquadCoefs[3];
  // Per table slot, grown with the table: whether the slot went unused this buffer, and the keys to
  // forget. Kept here rather than on the stack, whose size must not follow the object count.
  bool* m_pbSlotUnused;
  ZuUInt64* m_pUnusedKeys;
  ZuUInt32 m_uSlotScratch;
};
