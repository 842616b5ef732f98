// The path of one mixable (voice or bus instance) into one output bus instance, and the audio objects
// that flow through it, each with its own metadata, filter and pair of volume matrices.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilter.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuRayVolumeData.h"
#include "ZU/SoundEngine/Common/ZuRamp.h"

class CZuVPL3dMixable;
class ZuHdrBus;


// The previous and next volume matrices of one object: one row per input channel, each row the output
// channels' gains padded to a multiple of four floats. Both in one 16-byte aligned block.
class ZuAudioMix {
 public:
  ZuAudioMix() : pMemory(nullptr), uAllocdMemSize(0), pNext(nullptr), pPrevious(nullptr) {}
  ~ZuAudioMix() { Free(); }

  // Bytes of the pair for these channel counts.
  static ZuUInt64 PairSize(ZuUInt32 in_uInChannels, ZuUInt32 in_uOutChannels) {
    return (((ZuUInt64)in_uOutChannels * sizeof(ZuReal32) + 15) & ~(ZuUInt64)15) * in_uInChannels * 2;
  }
  // Floats from one row to the next.
  static ZuUInt32 RowStride(ZuUInt32 in_uOutChannels) { return (in_uOutChannels + 3) & ~3u; }

  // An unchanged size keeps the memory. Otherwise the old memory goes first, then a new, zeroed pair is
  // taken (none for size 0). ZU_Fail, with every field cleared as Free leaves them, when it cannot be had.
  ZURESULT Allocate(ZuUInt32 in_uInChannels, ZuUInt32 in_uOutChannels);
  void Free();
  // Takes over the other pair, leaving it empty.
  void Transfer(ZuAudioMix& io_from);

  void* pMemory;
  ZuUInt32 uAllocdMemSize;
  ZuReal32* pNext;
  ZuReal32* pPrevious;

 private:
  ZuAudioMix(const ZuAudioMix&) = delete;
  ZuAudioMix& operator=(const ZuAudioMix&) = delete;
};

class ZuConnectedObject {
 public:
  ZuConnectedObject();
  ~ZuConnectedObject() { Term(); }

  // Frees the matrices, terminates the filter, releases the metadata storage.
  void Term();
  // Releases this object's contents, then takes over everything of the other, which is left empty.
  void Transfer(ZuConnectedObject& io_from);

  // The object's output configuration, or its filter's (its input's) when that is of type objects.
  ZuChannelConfig GetOutputConfig() const;

  ZuAudioObjectID inputKey;  // the object as the source knows it
  ZuUInt64 outputKey;        // the object as the output knows it
  ZuRayID rayID;
  ZuAudioObject metadata;
  ZuChannelConfig m_outputCfg;
  ZuAudioMix mxDirect;
  CZuSrcLpHpFilter m_BQF;
  bool m_skipNewMxDirectRamp;
  bool m_bMultiRaySource;
  bool m_lastFrame;
  ZuChannelConfig m_desiredInputCfg;
  // Last: the connection's first object is stored inline, so its buffer shares a line with the
  // connection's object count and list links, which every walk over a voice's outputs reads.
  ZuAudioBuffer* m_pMixableBuffer;

 private:
  ZuConnectedObject(const ZuConnectedObject&) = delete;
  ZuConnectedObject& operator=(const ZuConnectedObject&) = delete;
};

class ZuMixConnection {
 public:
  // One object inside the connection, more on the heap.
  typedef ZuArray<ZuConnectedObject, const ZuConnectedObject&,
                  ZuHybridAllocator<sizeof(ZuConnectedObject), 8, ZuMemID_Object>, ZuGrowByPolicy_Proportional,
                  ZuTransferMovePolicy<ZuConnectedObject>>
      ConnectedObjects;

  // Everything CZuMixConnections::Create does but the push on the owner's list. Cannot fail: the
  // first object lives inside the connection.
  ZuMixConnection(CZuVPL3dMixable* in_pOwner, ZuVPL* in_pOutputBus, ZuHdrBus* in_pHdrBus,
                  ZuConnectionType in_eType, bool in_bStartSilent);
  // Disconnects from the output's mixing node and destroys every object, the last first.
  ~ZuMixConnection();

  // A default object at the end with a fresh output key and the output's configuration; null when
  // the storage cannot grow.
  ZuConnectedObject* CreateObject(ZuAudioObjectID in_inputKey, ZuRayID in_rayID);
  // Per-frame collection, from the last object to the first: an object whose desired input
  // configuration is invalid goes when it already had its last frame; every other one gets
  // in_config as desired configuration and one last frame.
  void CollectObjects(ZuChannelConfig in_config);
  // The last object takes the removed one's place.
  void RemoveObject(ZuUInt32 in_uIndex);

  ZuVPL* GetOutputBus() const { return pMixBus; }
  ZU::CZuBusCtx& GetOutputBusCtx() const { return pMixBus->GetBusContext(); }
  ZuChannelConfig GetOutputConfig() const { return pMixBus->GetChannelConfig(); }

  // The inline first object comes first so that its tail, the object count and the fields below,
  // which the frame's walks over connections read, are on as few lines as possible; the fields the
  // frame does not read are last.
  ConnectedObjects m_objects;
  ZuMixConnection* pNextLightItem;  // in the owner's output list
  ZuMixConnection* pNextInput;      // in the output instance's input list
  ZuConnectionType m_eType;
  ZuUInt8 m_bNextSilent : 1;
  ZuUInt8 m_bPrevSilent : 1;
  ZuUInt8 m_bFeedback : 1;
  ZuReal32 fBehavioralLPF;
  ZuReal32 fBehavioralHPF;
  ZuReal32 fPositionDependentLPF;
  ZuReal32 fPositionDependentHPF;
  ZuRamp mixVolume;
  ZuRamp rayVolume;
  ZuReal32 m_fVolume;
  ZuReal32 m_fCumulDownstreamVolumeDB;
  ZuReal32 m_fWindowTopDB;
  // The connection's last total gain and its decibels: converted again only when the gain changed.
  ZuReal32 m_fTotalGain;
  ZuReal32 m_fTotalGainDB;
  ZuVPL* pMixBus;
  ZuHdrBus* m_pHdrBus;
  ZuGameObjectID m_ListenerID;
  ZuMixConnection* pPrevInput;  // the one before in that list
  CZuVPL3dMixable* m_pOwner;
  void* m_pUserData;

 private:
  ZuMixConnection(const ZuMixConnection&) = delete;
  ZuMixConnection& operator=(const ZuMixConnection&) = delete;
};

class CZuMixConnections {
 public:
  // A new connection (16-byte aligned, ZuMemID_Processing) at the head of the owner's output list,
  // connected to the output's mixing node; null, and nothing listed, when it cannot be allocated or
  // owner or output is missing.
  static ZuMixConnection* Create(CZuVPL3dMixable* in_pOwner, ZuVPL* in_pOutputBus, ZuHdrBus* in_pHdrBus,
                                 ZuConnectionType in_eType, bool in_bStartSilent);
  // Destroys and frees a connection that is no longer listed anywhere.
  static void Destroy(ZuMixConnection* in_pConnection);
};
