// The game's watches on buses and output devices: a volume callback per bus (the speaker matrices
// of the bus's connections, which it may change), a metering callback per bus and one per output
// device. Registration runs on game threads, the callbacks on the audio thread; one recursive lock
// serialises the lists and every call, so a callback may register or unregister.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuMetering.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuBusCallbackMgr {
 public:
  struct BusCallbackInfo {
    ZuBusCallbackFunc pCallback;
    void* pCookie;
  };
  template <class T_CALLBACK>
  struct MeterCallbackInfo {
    T_CALLBACK pCallback;
    ZuMeteringFlags eFlags;
    void* pCookie;
  };
  template <class T_KEY, class T_INFO>
  struct Entry {
    T_KEY key;
    T_INFO info;
  };
  typedef Entry<ZuUniqueID, BusCallbackInfo> VolumeEntry;
  typedef Entry<ZuUniqueID, MeterCallbackInfo<ZuBusMeteringCallbackFunc>> MeteringEntry;
  typedef Entry<ZuOutputDeviceID, MeterCallbackInfo<ZuOutputDeviceMeteringCallbackFunc>> DeviceMeteringEntry;

  CZuBusCallbackMgr() {}
  ~CZuBusCallbackMgr() { Term(); }
  void Term();

  // An unknown bus: ZU_IDNotFound, nothing changed. A callback adds or replaces the bus's entry
  // (ZU_InsufficientMemory when it cannot be stored), null removes it; then the bus's instances
  // follow the list.
  ZURESULT SetVolumeCallback(ZuUniqueID in_busID, ZuBusCallbackFunc in_pCallback, void* in_pCookie);
  // Null with flags other than 0 removes the entry; otherwise it is added or replaced (null with
  // flags 0 keeps an entry that calls nothing). The instances meter for the callback only with one.
  ZURESULT SetMeteringCallback(ZuUniqueID in_busID, ZuBusMeteringCallbackFunc in_pCallback, ZuMeteringFlags in_eFlags,
                               void* in_pCookie);
  // ZU_DeviceNotFound for an output without device; otherwise as for buses.
  ZURESULT SetDeviceMeteringCallback(ZuOutputDeviceID in_idOutput, ZuOutputDeviceMeteringCallbackFunc in_pCallback,
                                     ZuMeteringFlags in_eFlags, void* in_pCookie);

  // Each calls the registered callback under the lock; false when there is none to call.
  bool DoVolumeCallback(ZuUniqueID in_busID, ZuSpeakerVolumeMatrixCallbackInfo& io_info);
  bool DoMeteringCallback(ZuUniqueID in_busID, ZuGameObjectID in_gameObjectID, ZU::ZuMetering* in_pMetering,
                          ZuChannelConfig in_channelConfig);
  bool DoDeviceMeteringCallback(ZuOutputDeviceID in_idOutput, ZuOutputDeviceMeteringCallbackInfo& io_info);

  bool IsVolumeCallbackEnabled(ZuUniqueID in_busID) const;
  // The flags of the entry with a callback; 0 without one.
  ZuMeteringFlags IsMeteringCallbackEnabled(ZuUniqueID in_busID) const;
  ZuMeteringFlags IsDeviceMeteringCallbackEnabled(ZuOutputDeviceID in_idOutput) const;

  // A registration made from inside a callback leaves its flag update here: the callback may run on a
  // job worker while the frame's thread holds the global lock and waits for that job, and workers
  // read the flags. The frame's thread applies them before the next frame's graph analysis.
  void ApplyDeferredFlags();

 private:
  enum FlagKind : ZuUInt32 { Flag_Volume, Flag_Metering, Flag_DeviceMetering };
  struct DeferredFlag {
    ZuUInt64 key;
    FlagKind eKind;
  };
  // Queues the flag update when the calling thread is inside a callback; false when it is not, or
  // when the queue cannot grow (then *out_pFailed is set).
  bool DeferFlag(FlagKind in_eKind, ZuUInt64 in_key, bool* out_pFailed);
  void UpdateFlag(const DeferredFlag& in_flag);

  template <class T_ENTRY>
  using List = ZuArray<T_ENTRY, const T_ENTRY&, ZuArrayAllocatorNoAlign<ZuMemID_Object>>;

  CZuBusCallbackMgr(const CZuBusCallbackMgr&) = delete;
  CZuBusCallbackMgr& operator=(const CZuBusCallbackMgr&) = delete;

  List<VolumeEntry> m_ListCallbacks;
  List<MeteringEntry> m_ListMeteringCallbacks;
  List<DeviceMeteringEntry> m_ListDeviceMeteringCallbacks;
  List<DeferredFlag> m_DeferredFlags;
  mutable CZuLock m_csLock;
};

extern CZuBusCallbackMgr* g_pBusCallbackMgr;  // set by the playing-ID manager's Init
