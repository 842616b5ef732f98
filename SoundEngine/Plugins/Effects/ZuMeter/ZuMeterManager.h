// The one process-wide meter manager: at the end of every frame it combines the meters that drive the
// same game parameter on the same game object and sets that parameter once.
#pragma once

#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuLock.h"

class CZuMeterFX;
class IZuPluginMemAlloc;

class CZuMeterManager {
 public:
  // The existing manager, or a new one from in_pAllocator; null without memory.
  static CZuMeterManager* Instance(IZuPluginMemAlloc* in_pAllocator);
  static void BehavioralExtension(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation in_eLocation,
                                  void* in_pCookie);

  void Register(CZuMeterFX* in_pMeter);
  void Unregister(CZuMeterFX* in_pMeter);
  void Execute();
  // After the engine's termination callback no frame ends any more: a meter terminated then leaves
  // at once, and the last one takes the manager with it.
  void ReleaseAfterEngineTerm(CZuMeterFX* in_pMeter);
  bool EngineTerminated() const { return m_bEngineTerminated; }
  // True once the engine has called the manager at a frame end: only then does a later frame end free
  // a terminated meter.
  bool DrivenByEngine() const { return m_pGlobalContext != nullptr; }

  static CZuMeterManager* pInstance;

  explicit CZuMeterManager(IZuPluginMemAlloc* in_pAllocator);

 private:
  static bool KeyAbove(const CZuMeterFX& in_a, const CZuMeterFX& in_b);
  void Unlink(CZuMeterFX* in_pMeter, CZuMeterFX* in_pPrev);
  void Destroy();

  IZuPluginMemAlloc* m_pAllocator;
  ZU::IZuGlobalPluginContext* m_pGlobalContext;
  struct {
    ZuUInt32 uCount;
    CZuMeterFX* pFirst;
    CZuMeterFX* pLast;
  } m_meters;
  CZuLock m_RegistrationLock;
  bool m_bEngineTerminated;
};
