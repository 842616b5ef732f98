// An audio object as buses, object plug-ins and sinks exchange it: key, positioning, gain and the
// custom metadata that plug-ins attach to it.
#pragma once

#include <string.h>

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuRamp.h"

class IZuPluginParam;


enum Zu3DSpatializationMode : ZuUInt8 {
  ZU_SpatializationMode_None = 0,
  ZU_SpatializationMode_PositionOnly = 1,
  ZU_SpatializationMode_PositionAndOrientation = 2,
};

enum ZuSpeakerPanningType : ZuUInt8 {
  ZU_DirectSpeakerAssignment = 0,
  ZU_BalanceFadeHeight = 1,
  ZU_SteeringPanner = 2,
};

struct Zu3dData {
  ZuWorldTransform xform;  // the emitter in the listener's frame
  ZuReal32 spread;         // 0 to 1
  ZuReal32 focus;          // 0 to 1
  ZuChannelMask uEmitterChannelMask;
};

struct ZuBehavioralPositioningData {
  ZuReal32 center;
  ZuReal32 panLR;
  ZuReal32 panBF;
  ZuReal32 panDU;
  ZuReal32 panSpatMix;
  Zu3DSpatializationMode spatMode;
  ZuSpeakerPanningType panType;
  bool enableHeightSpread;
};

struct ZuPositioningData {
  Zu3dData threeD;
  ZuBehavioralPositioningData behavioral;
};

// Array storage through a plug-in allocator, set before the first growth. Transfer the allocator
// along with the items.
class ZuPluginArrayAllocator {
 public:
  static constexpr size_t kMaxItemAlign = alignof(std::max_align_t);
  static constexpr bool kHasInline = false;

  ZuPluginArrayAllocator() : m_pAllocator(nullptr) {}
  void SetAllocator(IZuPluginMemAlloc* in_pAllocator) { m_pAllocator = in_pAllocator; }
  IZuPluginMemAlloc* GetAllocator() const { return m_pAllocator; }

 protected:
  void* AllocBuffer(size_t in_uBytes) {
    return m_pAllocator ? m_pAllocator->Malloc(in_uBytes, __FILE__, __LINE__) : nullptr;
  }
  void* ReallocBuffer(void* in_p, size_t in_uBytes) {
    return m_pAllocator ? m_pAllocator->Realloc(in_p, in_uBytes, __FILE__, __LINE__) : nullptr;
  }
  void FreeBuffer(void* in_p) {
    if (m_pAllocator) m_pAllocator->Free(in_p);
  }
  bool IsInlineBuffer(const void*) const { return false; }

 private:
  IZuPluginMemAlloc* m_pAllocator;
};

struct ZuAudioObject {
  struct CustomMetadata {
    ZuPluginID pluginID;
    ZuUInt32 contextID;
    IZuPluginParam* pParam;
  };
  typedef ZuArray<CustomMetadata, const CustomMetadata&, ZuPluginArrayAllocator> ArrayCustomMetadata;

  // A name the object owns (copied into ZuMemID_Object) or borrows.
  class String {
   public:
    String() : m_pStr(nullptr), m_bOwned(false) {}
    ~String() { Term(); }
    const char* Get() const { return m_pStr; }
    bool IsOwned() const { return m_bOwned; }
    void SetBorrowed(const char* in_pStr) {
      Term();
      m_pStr = const_cast<char*>(in_pStr);
    }
    // ZU_InsufficientMemory, and no name, when the copy cannot be made.
    ZURESULT SetCopy(const char* in_pStr) {
      Term();
      if (!in_pStr) return ZU_Success;
      const size_t uLen = strlen(in_pStr) + 1;
      char* p = static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, uLen));
      if (!p) return ZU_InsufficientMemory;
      memcpy(p, in_pStr, uLen);
      m_pStr = p;
      m_bOwned = true;
      return ZU_Success;
    }
    void Term() {
      if (m_bOwned && m_pStr) ZU::MemoryMgr::Free(ZuMemID_Object, m_pStr);
      m_pStr = nullptr;
      m_bOwned = false;
    }
    void Transfer(String& io_from) {
      if (&io_from == this) return;
      Term();
      m_pStr = io_from.m_pStr;
      m_bOwned = io_from.m_bOwned;
      io_from.m_pStr = nullptr;
      io_from.m_bOwned = false;
    }

   private:
    char* m_pStr;
    bool m_bOwned;
    String(const String&) = delete;
    String& operator=(const String&) = delete;
  };

  ZuAudioObjectID key;
  ZuPositioningData positioning;
  ZuRamp cumulativeGain;
  ZuPipelineID instigatorID;
  ZuPriority priority;
  ArrayCustomMetadata arCustomMetadata;
  String objectName;

  ZuAudioObject() { SetDefaults(ZU_INVALID_AUDIO_OBJECT_ID, nullptr); }
  ~ZuAudioObject() { Term(); }

  // Front (0, 0, 1), top (0, 1, 0) at the origin; spread and focus 1, every emitter channel; centre 1,
  // pans 0, full 3D mix, no spatialisation, direct assignment, height spread; gain 1 -> 1;
  // instigator 0; priority 50; no custom metadata (its array allocates from in_pAllocator); no name.
  void SetDefaults(ZuAudioObjectID in_key, IZuPluginMemAlloc* in_pAllocator) {
    key = in_key;
    ZuWorldTransform& x = positioning.threeD.xform;
    x.orientationFront = ZuVector{0.f, 0.f, 1.f};
    x.orientationTop = ZuVector{0.f, 1.f, 0.f};
    x.position = ZuVector64{0., 0., 0.};
    positioning.threeD.spread = 1.f;
    positioning.threeD.focus = 1.f;
    positioning.threeD.uEmitterChannelMask = ~(ZuChannelMask)0;
    ZuBehavioralPositioningData& b = positioning.behavioral;
    b.center = 1.f;
    b.panLR = 0.f;
    b.panBF = 0.f;
    b.panDU = 0.f;
    b.panSpatMix = 1.f;
    b.spatMode = ZU_SpatializationMode_None;
    b.panType = ZU_DirectSpeakerAssignment;
    b.enableHeightSpread = true;
    cumulativeGain = ZuRamp(1.f, 1.f);
    instigatorID = 0;
    priority = 50;
    arCustomMetadata.Term();
    arCustomMetadata.SetAllocator(in_pAllocator);
    objectName.Term();
  }

  // Releases the custom-metadata storage and an owned name.
  void Term() {
    arCustomMetadata.Term();
    objectName.Term();
  }

  // Takes over everything of the other object, leaving it without custom metadata or name.
  void Transfer(ZuAudioObject& io_from) {
    if (&io_from == this) return;
    key = io_from.key;
    positioning = io_from.positioning;
    cumulativeGain = io_from.cumulativeGain;
    instigatorID = io_from.instigatorID;
    priority = io_from.priority;
    arCustomMetadata.Term();
    arCustomMetadata.SetAllocator(io_from.arCustomMetadata.GetAllocator());
    arCustomMetadata.Transfer(io_from.arCustomMetadata);
    objectName.Transfer(io_from.objectName);
  }

 private:
  ZuAudioObject(const ZuAudioObject&) = delete;
  ZuAudioObject& operator=(const ZuAudioObject&) = delete;
};

// Objects handed over together: the same index in both arrays.
struct ZuAudioObjects {
  ZuUInt32 uNumObjects;
  ZuAudioBuffer** ppObjectBuffers;
  ZuAudioObject** ppObjects;
};
