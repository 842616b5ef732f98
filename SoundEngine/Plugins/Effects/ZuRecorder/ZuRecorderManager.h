// The process-wide collector of the recorders' bytes: 128 KiB buffers per recording, written through
// standard streams one asynchronous write at a time, the header rewritten with the final sizes.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuWaveHeader.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"

class CZuRecorderManager {
 public:
  static constexpr ZuUInt32 kBufferSize = 131072;

  enum StreamState { StreamState_WaitForBuffer = 0, StreamState_BufferSent = 1, StreamState_HeaderSent = 2 };

  struct StreamData {
    StreamData* pNextLightItem;
    IZuStdStream* key;
    ZuUInt8** buffers;
    ZuUInt32 uNumBuffers;
    ZuUInt32 uCapacity;
    ZuUInt32 uBufferPos;
    ZuUInt8* pFreeBuffer;
    ZuUInt8 hdr[ZuFileParser::kWaveHeaderSize];
    StreamState eState;
    bool bReleased;
    ZuInt16 iFormat;
    ZuUInt32 uDataSize;

    bool AddBuffer(IZuPluginMemAlloc* in_pAllocator);
    void RemoveBuffer(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uIndex);
    ZuFileParser::HeaderKind Kind() const {
      return iFormat == 0 ? ZuFileParser::Header_Wave : ZuFileParser::Header_Media;
    }
  };

  // The manager, created with in_pAllocator when there is none and an allocator is given.
  static CZuRecorderManager* Instance(IZuPluginMemAlloc* in_pAllocator);

  bool AddStream(IZuStdStream* in_pStream, ZuChannelConfig in_cfg, ZuUInt32 in_uSampleRate, ZuInt16 in_iFormat);
  // Bytes that would take the RIFF size past 32 bits are dropped (true): the file stays valid.
  bool Record(IZuStdStream* in_pStream, const void* in_pBytes, ZuUInt32 in_uCount);
  void ReleaseStream(IZuStdStream* in_pStream);
  void AddRef() { ++m_cRef; }
  // After the engine's termination no callback runs again: the last recorder takes the manager with it.
  void Release();

  // Runs the write pipeline; at termination, finishes every file before it returns. With no
  // recording and no recorder left the manager destroys itself.
  void Execute(bool in_bTerm);
  // The global callback (beginning of render and termination); nothing without a manager.
  static void BehavioralExtension(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation in_eLocation,
                                  void* in_pCookie);

  static CZuRecorderManager* pInstance;

  // Made only through Instance.
  explicit CZuRecorderManager(IZuPluginMemAlloc* in_pAllocator)
      : m_pAllocator(in_pAllocator), m_cRef(0), m_streams(nullptr), m_bEngineTerminated(false) {}

 private:

  StreamData* Find(IZuStdStream* in_pStream) const;
  void Process();
  bool WriteNext(StreamData& io_s);
  void Destroy(StreamData* in_pData);
  void FreeRecord(StreamData* in_pData);
  void DestroyWhenUnused();

  IZuPluginMemAlloc* m_pAllocator;
  ZuUInt32 m_cRef;
  StreamData* m_streams;
  bool m_bEngineTerminated;
};
