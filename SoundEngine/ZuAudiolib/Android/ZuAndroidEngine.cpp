/*
 * Creates and destroys the two Android objects the lower engine keeps as statics, the system
 * object and the platform context, and answers the engine calls that depend on them.
 * InitAndroidSystem has to succeed before a default sink is chosen, since that choice reads the
 * system object's audio API and AAudio state. Without a system object the sink, plug-in folder and
 * restart calls do nothing or report failure.
 */
#include "SoundEngine/ZuAudiolib/Android/ZuAndroidEngine.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Android/ZuAndroidContext.h"
#include "SoundEngine/ZuAudiolib/Android/ZuAndroidSystem.h"
#include "SoundEngine/ZuAudiolib/Android/ZuSinkAAudio.h"
#include "SoundEngine/ZuAudiolib/Android/ZuSinkOpenSLES.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkDummy.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuPluginDLL.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"

CZuAndroidSystem* CZuLEngine::m_androidSystem = nullptr;
IZuPlatformContext* CZuLEngine::m_pPlatformContext = nullptr;

// AAudio where it is used, else OpenSL ES; a host that allows neither output API gets no default sink.
IZuPlugin* ZuCreateDefaultSink(IZuPluginMemAlloc* in_pAllocator) {
  CZuAndroidSystem* pSystem = CZuLEngine::m_androidSystem;
  if (!pSystem) return nullptr;
  if (pSystem->ShouldAAudioBeUsed()) return ZuPluginNew<CZuSinkAAudio>(in_pAllocator);
  // eAudioAPI is a bit mask, so a host may allow both APIs; this tests the OpenSL ES bit alone.
  if (!(pSystem->GetAudioAPI() & ZuAudioAPI_OpenSL_ES)) return nullptr;
  return ZuPluginNew<CZuSinkOpenSLES>(in_pAllocator);
}

SLObjectItf ZU::SoundEngine::GetFenvoOpenSLInterface() {
  if (!ZU::SoundEngine::IsInitialized()) return nullptr;
  ZuDevice* pDevice = CZuOutputMgr::GetPrimaryDevice();
  if (!pDevice || pDevice->m_eState != ZuDevice::eActive || !pDevice->Sink() ||
      pDevice->m_uSinkPluginID != ZuDevice::kDefaultSinkID)
    return nullptr;
  // Of the default sinks only the OpenSL ES one is an ordinary sink; the AAudio one has no engine object.
  IZuSinkPluginBase* pSink = pDevice->Sink();
  if (pSink->GetSinkPluginType() != ZuSinkPluginType_Sink) return nullptr;
  // The downcast holds because the checks above leave just one case: the default sink, of the
  // ordinary sink type.
  return static_cast<SLObjectItf>(static_cast<CZuSinkOpenSLES*>(pSink)->GetEngine());
}

ZURESULT ZU::SoundEngine::GetFastPathSettings(ZuInitSettings& io_settings, ZuPlatformInitSettings& io_platformSettings) {
  io_settings.uNumSamplesPerFrame = 0;
  io_platformSettings.uSampleRate = 0;
  return ZU_Success;
}

ZURESULT ZU::SoundEngine::GetDeviceSpatialAudioSupport(ZuUInt32) { return ZU_NotCompatible; }

bool ZU::SoundEngine::ZuFindPlatformPluginFolders(char* out_pszPrimary, char* out_pszSecondary) {
  out_pszPrimary[0] = out_pszSecondary[0] = 0;
  CZuAndroidSystem* pSystem = CZuLEngine::m_androidSystem;
  return pSystem && pSystem->FindAllDllPaths(out_pszPrimary, out_pszSecondary);
}

ZURESULT CZuLEngine::InitAndroidSystem() {
  // A second call starts afresh instead of leaking the earlier object and its global reference.
  TermAndroidSystem();
  // The phone's host always passes both; without them nothing Java can be asked.
  if (!g_PDSettings.pJavaVM || !g_PDSettings.jActivity) return ZU_NoJavaVM;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(CZuAndroidSystem));
  if (!p) return ZU_InsufficientMemory;
  m_androidSystem = new (p) CZuAndroidSystem;
  // Init comes first because the defaults depend on the JVM, API level and AAudio library it sets
  // up. After a failure the object stays in m_androidSystem until TermAndroidSystem frees it.
  ZURESULT e = m_androidSystem->Init(g_PDSettings);
  if (e == ZU_Success) e = m_androidSystem->FillSettingsWithDeviceDefaults(g_settings, g_PDSettings);
  return e;
}

void CZuLEngine::TermAndroidSystem() {
  if (!m_androidSystem) return;
  // Term gives back the Java reference, which the destructor does not. The object was built by
  // placement new in engine memory, so the destructor is called by hand and the block freed under
  // the same memory id.
  m_androidSystem->Term();
  m_androidSystem->~CZuAndroidSystem();
  ZU::MemoryMgr::Free(ZuMemID_SoundEngine, m_androidSystem);
  m_androidSystem = nullptr;
}

void CZuLEngine::RestorePlatformInitSettings(ZuPlatformInitSettings& out_settings) {
  ZU::SoundEngine::GetDefaultPlatformInitSettings(out_settings);
}

ZURESULT CZuLEngine::InitPlatformContext() {
  TermPlatformContext();
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(CZuAndroidContext));
  if (!p) return ZU_InsufficientMemory;
  m_pPlatformContext = new (p) CZuAndroidContext;
  return ZU_Success;
}

void CZuLEngine::TermPlatformContext() {
  if (!m_pPlatformContext) return;
  m_pPlatformContext->~IZuPlatformContext();
  ZU::MemoryMgr::Free(ZuMemID_SoundEngine, m_pPlatformContext);
  m_pPlatformContext = nullptr;
}

void CZuLEngine::SinkReinitCheck() {
  if (!m_androidSystem || !m_androidSystem->ShouldSinkBeRestarted()) return;
  // Cleared before the restart, so that a request arriving while ReInitSink runs is kept for the
  // next check.
  m_androidSystem->SetSinkRestart(false);
  if (ZuDevice* pPrimary = CZuOutputMgr::GetPrimaryDevice()) pPrimary->ReInitSink();
}

ZURESULT CZuLEngine::GetPlatformDeviceList(ZuPluginID in_pluginID, ZuUInt32&, ZuDeviceDescription*) {
  return in_pluginID == ZuDevice::kDefaultSinkID ? ZU_NotImplemented : ZU_NotCompatible;
}
