// What the processor offers, as effect plug-ins ask it to choose their vector code paths.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {

// Flags of the support mask.
enum ZuSIMDProcessorSupport : ZuUInt32 {
  ZuSIMDProcessorSupport_None = 0,
  ZuSIMDProcessorSupport_SSE = 1u << 0,
  ZuSIMDProcessorSupport_SSE2 = 1u << 1,
  ZuSIMDProcessorSupport_SSE3 = 1u << 2,
  ZuSIMDProcessorSupport_SSSE3 = 1u << 3,
  ZuSIMDProcessorSupport_SSE41 = 1u << 4,
  ZuSIMDProcessorSupport_AVX = 1u << 5,
  ZuSIMDProcessorSupport_AVX2 = 1u << 6,
  ZuSIMDProcessorSupport_FMA = 1u << 7,
  ZuSIMDProcessorSupport_NEON = 1u << 8,
};

struct ZuProcessorSupportInfo {
  ZuUInt32 uSIMDProcessorSupport;  // mask of ZuSIMDProcessorSupport flags
  ZuUInt32 uL2CacheSize;
  ZuUInt32 uCacheLineSize;
};

class IZuProcessorFeatures {
 public:
  virtual ~IZuProcessorFeatures() {}
  // True when the mask has any of the flag's bits.
  virtual bool GetSIMDSupport(ZuSIMDProcessorSupport in_flag) const = 0;
  virtual ZuUInt32 GetCacheSize() const = 0;
  virtual ZuUInt32 GetCacheLineSize() const = 0;
};

// The process-wide object. The mask starts empty and nothing here sets it, so plug-ins take their
// portable code paths; the engine's own vector layer chooses its instructions at build time.
class ZuRuntimeEnvironmentMgr : public IZuProcessorFeatures {
 public:
  static constexpr ZuUInt32 kDefaultL2CacheSize = 4194304;
  static constexpr ZuUInt32 kDefaultCacheLineSize = 64;

  static ZuRuntimeEnvironmentMgr* Instance();

  void Initialize();  // sets the cache sizes again
  void DisableSIMDSupport(ZuSIMDProcessorSupport in_flag);

  bool GetSIMDSupport(ZuSIMDProcessorSupport in_flag) const override;
  ZuUInt32 GetCacheSize() const override;
  ZuUInt32 GetCacheLineSize() const override;

 private:
  ZuRuntimeEnvironmentMgr();

  ZuProcessorSupportInfo ProcessorInfo;
};

}  // namespace ZU
