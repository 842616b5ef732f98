// The parameters of the RMS compressor and expander: one record, two sets of defaults.
#pragma once

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ZuRmsDynamicsFXParams {
  ZuReal32 fThreshold;    // dB of the detected power
  ZuReal32 fRatio;        // 1 .. 1000
  ZuReal32 fAttack;       // s
  ZuReal32 fRelease;      // s
  ZuReal32 fOutputLevel;  // linear
  bool bProcessLFE;
  bool bChannelLink;
};

enum ZuRmsDynamicsParamID : ZuPluginParamID {
  ZURMSDYNAMICSPARAMID_THRESHOLD = 0,
  ZURMSDYNAMICSPARAMID_RATIO = 1,
  ZURMSDYNAMICSPARAMID_ATTACK = 2,
  ZURMSDYNAMICSPARAMID_RELEASE = 3,
  ZURMSDYNAMICSPARAMID_OUTPUTLEVEL = 4,
  ZURMSDYNAMICSPARAMID_PROCESSLFE = 5,
  ZURMSDYNAMICSPARAMID_CHANNELLINK = 6,
};

// Holds the live record and, beside it, the defaults the object was built with. The constructors
// are protected, so an object can only be made as a derived type that supplies its own defaults.
class CZuRmsDynamicsFXParams : public IZuPluginParam {
 public:
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  ZuRmsDynamicsFXParams m_Params;

 protected:
  // Both records start out equal, so m_Params holds usable values even before Init.
  explicit CZuRmsDynamicsFXParams(const ZuRmsDynamicsFXParams& in_defaults)
      : IZuPluginParam(), m_Params(in_defaults), m_defaults(in_defaults) {}
  // The source's defaults travel with its current values, so a clone of an edited object still
  // knows the set it started from.
  CZuRmsDynamicsFXParams(const CZuRmsDynamicsFXParams& in_rCopy)
      : IZuPluginParam(), m_Params(in_rCopy.m_Params), m_defaults(in_rCopy.m_defaults) {}
  // Destroyed through Term, as the derived type.
  virtual void Destroy(IZuPluginMemAlloc* in_pAllocator) = 0;

 private:
  ZuRmsDynamicsFXParams m_defaults;
};

// The compressor's and the expander's parameter objects: clones and destruction as the named type.
template <typename Derived>
class CZuRmsDynamicsFXParamsOf : public CZuRmsDynamicsFXParams {
 public:
  // The cast is valid only because each derived type passes itself as Derived, as
  // CZuCompressorFXParams does. The clone is then built by that type's own copy constructor.
  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override {
    return ZU_PLUGIN_NEW(in_pAllocator, Derived, static_cast<const Derived&>(*this));
  }

 protected:
  explicit CZuRmsDynamicsFXParamsOf(const ZuRmsDynamicsFXParams& in_defaults) : CZuRmsDynamicsFXParams(in_defaults) {}
  CZuRmsDynamicsFXParamsOf(const CZuRmsDynamicsFXParamsOf& in_rCopy) : CZuRmsDynamicsFXParams(in_rCopy) {}
  // Deletes through a Derived pointer, so the type that was created is also the type that is
  // destroyed.
  void Destroy(IZuPluginMemAlloc* in_pAllocator) override { ZU::ZuPluginDelete(in_pAllocator, static_cast<Derived*>(this)); }
};
