// The lower engine: one process-wide state of voices, bus instances and their graph, rendered a frame
// at a time as jobs (voices in parallel over one shared index, buses as a job graph from the
// adjacency matrix), pushed to the output devices and closed under the global lock.
#pragma once

#include <stddef.h>

#include <atomic>

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuMetering.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuPlatformInitSettings;
class ZuVPL;
class CZuAdjacencyMatrix;
class CZuBus;
class CZuVPL3dMixable;
enum ZuConnectionType : ZuUInt8;
namespace ZU {
class CZuBusCtx;
}
class CZuPBI;
class CZuBehavioralCtx;
class CZuVPLSrcCbxNode;
class CZuUsageSlot;
class CZuRegisteredObj;
struct ZuLECmd;
class CZuAndroidSystem;
class IZuPlatformContext;
struct ZuDeviceDescription;
struct ZuVPLState;
class ZuDevice;
class CZuSrcLpHpFilter;
struct ZuAudioBuffer;

class CZuLEngine {
 public:
  enum GraphState : ZuUInt32 {
    eGraphClean = 0,
    eGraphDirty = 1,    // connections must be re-evaluated
    eGraphInvalid = 2,  // every bus instance must be destroyed and rebuilt
    GraphState_None = eGraphClean,
    GraphState_Reevaluate = eGraphDirty,
    GraphState_Rebuild = eGraphInvalid,
  };

  // The buffers the output devices need now (the output manager's data-needed count).
  static ZuUInt32 GetNumBufferNeededAndSubmit();
  static void DoGraphReeval();
  // At the next pass: a full rebuild when in_bDestroyAll, else a re-evaluation (a pending rebuild
  // is never lowered).
  static void ReevaluateGraph(bool in_bDestroyAll);
  // The devices using an audio-device share set rebuild one effect slot, take its bypass-all state,
  // or one slot's bypass (ZuLEngineDeviceSeams.cpp).
  static void UpdateDeviceFX(ZuPluginID in_sinkID, ZuUniqueID in_shareSetID, ZuUInt32 in_uSlot);
  static void UpdateDeviceBypassAll(ZuPluginID in_sinkID, ZuUniqueID in_shareSetID, bool in_bBypass);
  static void UpdateDeviceBypassFX(ZuPluginID in_sinkID, ZuUniqueID in_shareSetID, ZuUInt32 in_uSlot,
                                   bool in_bBypass);
  // Renders one buffer as jobs after io_job; io_job becomes the job that finishes the render, the
  // sink's re-initialisation check included.
  static void PerformAsync(ZU::JobMgr::Job& io_job);

  // The frame (ZuLEngineFrame.cpp). Builds the frame's jobs and returns its epilogue, which ends when
  // every voice and bus of the frame is done and finalised.
  static ZU::JobMgr::Job SoftwarePerformAsync();
  // The voices, then (when rendering) the bus graph behind them; the job that ends last.
  static ZU::JobMgr::Job ProcessGraphAsync(bool in_bRender);
  // The callback on the behavioural context of every bus instance that has one.
  typedef void (*BusCtxFunc)(CZuBehavioralCtx* in_pCtx, void* in_pCookie);
  static void ForEachBusCtx(void* in_pCookie, BusCtxFunc in_pfnCallback);
  // Every voice's result reset; a playing voice starts its run and, when rendering and asked to be
  // pulled, waits for data with an empty buffer.
  static void PreprocessSources(bool in_bRender);
  // Voices prepared on the caller, then pulled by jobs; the job that ends after their post-run.
  static ZU::JobMgr::Job ProcessVoicesAsync(bool in_bRender);
  static ZU::JobMgr::Job VoiceTaskParallelAsync();
  // Takes voices from the shared index until none is left.
  static void VoiceTask();
  // Pads, fades the last buffer, publishes and runs the filters of every voice that produced data:
  // in one batch through the given arrays (room for every voice), else one by one.
  static void PostRunVpls(CZuSrcLpHpFilter** io_ppFilters, ZuAudioBuffer** io_ppBuffers);
  // The pull of one voice through its insert effects, re-descending for an effect that needs more.
  static void RunVPL(CZuVPLSrcCbxNode& io_voice);
  // The bus jobs behind the voices job, with the release job behind them; the voices job itself
  // when there is nothing to process (no instance, or the sort did not complete).
  static ZU::JobMgr::Job DispatchBusGraphAsync(ZU::JobMgr::Job&& io_voicesJob);
  static ZU::JobMgr::Job BusTaskAsync(ZuUInt32 in_uIndex);
  // One job per index running the task, job x after job y for each set cell (x, y) of the matrix and
  // every job without such a cell after in_antecedent; returns their join. When they cannot all be
  // made, the tasks run here instead, from the last index to the first.
  typedef ZU::JobMgr::Job (*MatrixTaskFunc)(ZuUInt32 in_uIndex, void* in_pCookie);
  static ZU::JobMgr::Job DispatchMatrixJobs(const CZuAdjacencyMatrix& in_matrix, ZuUInt32 in_uCount,
                                            ZU::JobMgr::Job&& io_antecedent, MatrixTaskFunc in_pfnTask,
                                            void* in_pCookie, const char* in_pszName);
  // One push per device and frame; later ones find the device's flag set.
  static void PushToDevice(ZuVPL* in_pBus, ZuDevice* in_pDevice);
  static void ReleaseBuffersAndFeedback();
  static void SoftwarePerformEpilogue();
  static void FinalizeVoiceProcessing();
  // What becomes of a voice after its frame: next source, pause, stop.
  static void FinishRun(CZuVPLSrcCbxNode& io_voice, ZuVPLState& io_state);
  static void HandleStarvation();
  // More than one worker may run the frame's jobs.
  static bool IsParallelProcessingAvailable();
  // Every voice and every bus may run in a parallel job.
  static bool IsParallelVoiceTask(const CZuVPLSrcCbxNode* in_pVoice);
  static bool IsParallelBusTask(const ZuVPL* in_pBus);
  // Hooks for checking produced samples and feeding a resource monitor; this platform has neither,
  // so they leave everything as it is.
  static void CheckVPLAudioOutOfRange(const ZuAudioBuffer& in_buffer);
  static void UpdateResourceMonitorPipelineData();
  // The audio thread's notifications; the end one terminates the output manager.
  static void OnThreadStart();
  static void OnThreadEnd();

  // The platform's own defaults: every thread with a 128 KiB stack, first-in first-out scheduling
  // at its highest priority on any core (the bank thread half-way), either output API, the device's
  // rate, 4 refills, frame size rounded to the hardware, low latency, no handles.
  static void GetDefaultPlatformInitSettings(ZuPlatformInitSettings& out_settings);
  // Only the four threads' properties; the other fields are left alone.
  static void GetDefaultPlatformThreadInitSettings(ZuPlatformInitSettings& out_settings);
  // Share set 0, device 0, speaker panning, the device's channels.
  static void GetDefaultOutputSettingsCommon(ZuOutputSettings& out_settings);
  // Puts the public defaults back into a record that a host has changed.
  static void RestorePlatformInitSettings(ZuPlatformInitSettings& out_settings);
  // The common output defaults with headphone panning.
  static void GetDefaultOutputSettings(ZuOutputSettings& out_settings);
  // g_PDSettings from the given record, or the defaults; fewer than 2 refills become 4. The result
  // is written back to a given record.
  static void ApplyGlobalSettings(ZuPlatformInitSettings* io_pSettings);
  // The host's Java VM and activity are required (ZU_NoJavaVM, nothing made); the Android system then
  // gives the output rate and frame size, and the software pipeline starts.
  static ZURESULT Init();
  static void Term();
  // The software pipeline: kernels' tables, platform context, command queue, panning, output manager,
  // the bus jobs' 64 x 64 matrix. The first failure is returned with the steps before it undone;
  // ZU_Fail without memory or stream manager.
  static ZURESULT SoftwareInit();
  static void SoftwareTerm();
  // Destroys every voice, mix bus and disconnected source.
  static void Stop();
  // Between frames, under the global lock: the voices whose instances have all stopped end as a
  // rendered frame's end would end them (their instances hear of it through the context
  // notifications). For where no frame will come to do it.
  static void EndStoppedVoices();

  static GraphState m_eGraphState;
  // The Android system while the engine runs (set by the host until Init creates it); null otherwise.
  static CZuAndroidSystem* m_androidSystem;
  // ZU_NoJavaVM without a Java VM or an activity in the platform settings. Else the Android system and
  // its answers in the settings (device frame size and rate, output API); a failure leaves the object
  // until Term.
  static ZURESULT InitAndroidSystem();
  static void TermAndroidSystem();
  // The context plug-ins are given; ZU_InsufficientMemory when it cannot be had.
  static ZURESULT InitPlatformContext();
  static void TermPlatformContext();
  static IZuPlatformContext* m_pPlatformContext;
  // After the frame: a restart of the primary device's sink that the Android system was asked for.
  static void SinkReinitCheck();
  // The default sink (174) lists no devices: ZU_NotImplemented; any other sink ZU_NotCompatible.
  static ZURESULT GetPlatformDeviceList(ZuPluginID in_pluginID, ZuUInt32& io_maxNumDevices,
                                        ZuDeviceDescription* out_deviceDescriptions);
  // Guards bus-object creation and effect-chain updates while bus jobs run on several workers.
  static CZuLock m_ParallelProcessingLock;

  // The file of a plug-in library: the folder (else the registry's folder), "/" when it lacks one,
  // "lib", the name and ".so". Cut to fit, always terminated within in_uMaxLength characters.
  static void GetPluginDLLFullPath(char* out_pszPath, size_t in_uMaxLength, const char* in_pszDllName,
                                   const char* in_pszDllPath);

  // Every voice context recomputes its parameters on its next frame.
  static void SetAllCtxDirty();

  // Bus sort (ZuLEngineBusSort.cpp): every bus instance after the instances it feeds into, feedback
  // connections marked, and the bus jobs' dependencies in the adjacency matrix.
  typedef ZuArray<ZuVPL*, ZuVPL*, ZuArrayAllocatorNoAlign<ZuMemID_Processing>> VPLArray;
  struct VPLGraphMetadata;
  // Only while m_bVPLsDirty; a failure leaves it set.
  static ZURESULT SortVPLs();
  static void VPLRefreshDepth(ZuVPL* in_pVPL, ZuInt32 in_iDepth, VPLGraphMetadata& io_meta);
  static void SortSiblingVPLs(VPLArray& io_array, ZuInt32 in_iDepth, ZuUInt32 in_uStart, ZuUInt32 in_uLength);

  // The voices' side of the command queue (ZuLEngineCmds.cpp).
  typedef ZuArray<CZuVPLSrcCbxNode*, CZuVPLSrcCbxNode*, ZuArrayAllocatorNoAlign<ZuMemID_Processing>> SourceArray;
  // A voice (or a follower on a running voice) for a new play.
  static ZURESULT AddSound(ZuLECmd& io_cmd);
  // Pipeline of an audible voice, its place in m_Sources, its connection to the bus graph; a failure
  // destroys the voice.
  static ZURESULT EnsureVPLExists(CZuVPLSrcCbxNode* in_pVoice);
  static ZURESULT VPLTryConnectSource(CZuPBI* in_pCtx, CZuVPLSrcCbxNode* in_pVoice);
  static CZuVPLSrcCbxNode* ResolveCommandVPL(ZuLECmd& io_cmd);
  // The voice playing the instance's nonzero sequence ID without a next source.
  static CZuVPLSrcCbxNode* FindExistingVPLSrc(CZuPBI* in_pCtx);
  // Terminates, destroys and frees the voice.
  static void VPLDestroySource(CZuVPLSrcCbxNode* in_pVoice, bool in_bNotify = false);
  // The bus graph (ZuLEngineGraph.cpp). A voice's instances are ensured along its routing and it is
  // connected to them; one that cannot be connected stays silent until the next re-evaluation.
  static void ConnectSourceToGraph(CZuVPLSrcCbxNode* in_pVoice);
  static void UpdateChannelConfig(ZuUniqueID in_busID);
  // The instance of that (bus, device, game object), or null.
  static ZuVPL* FindExistingVPLMixBus(const ZU::CZuBusCtx& in_busCtx);
  // The instance chain of the context, created where missing; null when it cannot be had.
  static ZuVPL* CreateOrUpdateVPLRecursively(ZU::CZuBusCtx&& io_busCtx, bool& out_bCreated);
  static ZuVPL* CreateVPLMixBus(ZU::CZuBusCtx&& io_busCtx, ZuVPL* in_pParent);
  // The instance of (bus, game object) ensured and the mixable connected to it with that type; false
  // when the instance or the connection could not be made (an unregistered game object is no failure).
  static bool CreateOrUpdateVPLRecursivelyAndConnectSource(CZuBus* in_pBus, ZuGameObjectID in_gameObjectID,
                                                           CZuVPL3dMixable* in_pMixable,
                                                           ZuConnectionType in_eConnectionType);
  static bool CreateOrUpdateAuxConnection(CZuBus* in_pAuxBus, ZuGameObjectID in_listenerID, ZuConnectionType in_eType,
                                          CZuVPL3dMixable* in_pMixable);
  // Direct connections that no longer match the mixable's routing go; sends stay, and those that
  // failed are tried again.
  static void DisconnectMixable(CZuVPL3dMixable* in_pMixable);
  // End of frame: instances neither playing, fed nor referenced go.
  static void RemoveMixBusses();
  static void DestroyAllVPLMixBusses();
  // Instances with an effect that must let go of the unloading slot's (or data's) media, after
  // alternate media were tried, drop all their effects; the reset form drops them for any effect
  // using that data at all. The effects are made again at the instance's next processing.
  static void DropMixBussesUsingThisSlot(CZuUsageSlot* in_pSlot);
  static void DropMixBussesUsingThisMedia(const void* in_pData);
  static void ResetMixBussesUsingThisMedia(const void* in_pData);
  // Per frame, before the voices run: volume rays of playing voices, aux routing of buses, the bus
  // sort, each instance's behavioural and downstream gain, the sort again.
  static void AnalyzeMixingGraph();
  // The device of that output keeps the rule and every listener recomputes; nothing without one.
  static void SetPanningRule(ZuOutputDeviceID in_idOutput, ZuPanningRule in_eRule);
  static ZURESULT AddVPLToArray(ZuVPL* in_pVPL);
  // Tells the device of a top-level instance that its top node went, then frees the instance.
  static void DestroyVPL(ZuVPL* in_pVPL);
  // A plain instance, constructed but not initialised; null when out of memory.
  static ZuVPL* NewVPL();
  // An HDR instance for a bus with HDR settings, else a plain one.
  static ZuVPL* NewVPL(const ZU::CZuBusCtx& in_busCtx);
  // Each HDR instance's window top, from the last to the first; the window tops published; every
  // playing voice's HDR attenuation.
  static void ComputeHdr();
  // Every connected voice, by source processing order.
  static SourceArray m_Sources;

  static VPLArray m_arrayVPLs;
  static CZuAdjacencyMatrix m_vplAdjacencyMatrix;
  static bool m_bVPLsDirty;
  static bool m_bVPLsHaveCycles;
  // From the voices' dispatch until the release job (or the epilogue without bus jobs).
  static bool m_bParallelProcessing;
  // The voice jobs' shared index (the first); the second is unused.
  static std::atomic<ZuInt32> m_iVplTaskCounters[2];
  // Buffer tick of the last sink starvation recorded; 0 before any.
  static ZuUInt32 m_uLastStarvationTime;

  // What the buses ask of every instance of theirs (bus ID 0: the instances without bus). Those that
  // take a game object touch only its instances when one is given.
  static void MixBusParamNotification(ZuUniqueID in_busID, ZuUInt32 in_eProp, ZuReal32 in_fValue, ZuReal32 in_fDelta);
  static void PositioningChangeNotification(ZuUniqueID in_busID, ZuReal32 in_fValue, ZuUInt32 in_eProp);
  static void ResetBusVolume(ZuUniqueID in_busID);
  static void EnableVolumeCallback(ZuUniqueID in_busID, bool in_bEnable);
  static void EnableMeteringCallback(ZuUniqueID in_busID, ZuMeteringFlags in_eFlags);
  static void UpdateMixBusFX(ZuUniqueID in_busID, ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj = nullptr);
  static void BypassAllBusFx(ZuUniqueID in_busID, bool in_bBypass, CZuRegisteredObj* in_pGameObj = nullptr);
  static void BypassBusFx(ZuUniqueID in_busID, ZuUInt32 in_uSlot, bool in_bBypass, CZuRegisteredObj* in_pGameObj = nullptr);
  // Each instance's effect bypass state read again from the bus.
  static void BypassBusFx(ZuUniqueID in_busID, CZuRegisteredObj* in_pGameObj);
};
