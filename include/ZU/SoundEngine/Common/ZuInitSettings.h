// The engine's settings records and its own copies of them, alive from initialisation to termination
// and read by every subsystem.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

typedef void (*ZuAssertHook)(const char* in_pszExpression, const char* in_pszFileName, int in_lineNumber);
typedef void (*ZuBackgroundMusicChangeCallbackFunc)(bool in_bBackgroundMusicMuted, void* in_pCookie);
typedef void (*ZuProfilerHookFunc)();  // never called

enum ZuFloorPlane {
  ZuFloorPlane_XZ = 0,
  ZuFloorPlane_XY = 1,
  ZuFloorPlane_YZ = 2,
};

enum ZuAudioAPI {
  ZuAudioAPI_AAudio = 1,
  ZuAudioAPI_OpenSL_ES = 2,
  ZuAudioAPI_Default = 3,
};

struct ZuInitSettings {
  ZuAssertHook pfnAssertHook;
  ZuUInt32 uMaxNumPaths;
  ZuUInt32 uCommandQueueSize;  // bytes
  bool bEnableGameSyncPreparation;
  ZuUInt32 uContinuousPlaybackLookAhead;
  ZuUInt32 uNumSamplesPerFrame;
  ZuUInt32 uMonitorQueuePoolSize;
  ZuUInt32 uCpuMonitorQueueMaxSize;
  ZuOutputSettings settingsMainOutput;
  ZuJobMgrSettings settingsJobManager;
  ZuUInt32 uMaxHardwareTimeoutMs;  // without a buffer asked for this long, frames render in silent mode
  bool bUseSoundBankMgrThread;
  bool bUseLEngineThread;  // false: frames run on the caller of RenderAudio
  ZuBackgroundMusicChangeCallbackFunc BGMCallback;
  void* BGMCallbackCookie;
  const char* szPluginDLLPath;
  ZuFloorPlane eFloorPlane;
  ZuReal32 fGameUnitsToMeters;
  ZuUInt32 uBankReadBufferSize;
  ZuReal32 fDebugOutOfRangeLimit;
  bool bDebugOutOfRangeCheckEnabled;
  ZuProfilerHookFunc fnProfilerPushTimer;
  ZuProfilerHookFunc fnProfilerPopTimer;
  ZuProfilerHookFunc fnProfilerPostMarker;
};

struct ZuPlatformInitSettings {
  ZuThreadProperties threadLEngine;
  ZuThreadProperties threadOutputMgr;
  ZuThreadProperties threadBankManager;
  ZuThreadProperties threadMonitor;
  ZuAudioAPI eAudioAPI;
  ZuUInt32 uSampleRate;
  ZuUInt16 uNumRefillsInVoice;
  bool bRoundFrameSizeToHWSize;
  void* pSLEngine;  // the OpenSL ES engine object
  void* pJavaVM;
  void* jActivity;
  bool bVerboseSink;
  bool bEnableLowLatency;
};

extern ZuInitSettings g_settings;
extern ZuPlatformInitSettings g_PDSettings;
