// A sink a test scripts: Init results and the configuration it answers, IsDataNeeded failures, and a
// ring of buffers that a clock drains at 48 kHz in bursts, either stepped by the test or run by a
// clock thread that signals the audio thread whenever a refill's worth of space is free. Every frame
// the clock plays is kept (interleaved float), and running out of data marks the sink starved.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSinkBase.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"

namespace ZuTest {

class ScriptedSink : public CZuSinkBase {
 public:
  static constexpr ZuUInt32 kCompanyID = 0x40;
  static constexpr ZuUInt32 kPluginID = 0x5C;
  static constexpr ZuUInt32 kPluginKey = (kPluginID << 16) | (kCompanyID << 4) | ZuPluginTypeSink;

  // What every sink created from now on does.
  struct Script {
    std::deque<ZURESULT> initResults;      // one per Init, then ZU_Success
    ZuUInt32 uAnswerConfig = 0;            // serialised configuration Init answers; 0 keeps the proposal
    std::deque<ZURESULT> dataNeededResults;  // one per IsDataNeeded, then ZU_Success
    ZuUInt32 uRingBuffers = 4;             // buffers the ring holds
    bool bInt16 = false;                   // 16-bit output instead of float
    ZuUInt32 uClockBurst = 0;              // frames a clock thread plays per burst from Init on; 0: stepped
    std::vector<std::pair<ZuUInt32, bool>> devices;  // the device list: (ID, default)
  };

  // Registers the sink with the plug-in registry (the effects manager must run) and sets the script.
  static ZURESULT Register(const Script& in_script);
  static void SetScript(const Script& in_script);
  static ScriptedSink* Current();  // the last sink made and not yet terminated, or null
  static ZuUInt32 Created();       // sinks created since the last SetScript
  static IZuPlugin* Create(IZuPluginMemAlloc* in_pAllocator);
  static ZURESULT GetDeviceList(ZuUInt32& io_maxNumDevices, ZuDeviceDescription* out_pDevices);

  ScriptedSink();
  ~ScriptedSink() override;

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSinkPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT IsDataNeeded(ZuUInt32& out_uNumFramesNeeded) override;
  bool IsStarved() override { return m_bStarved.load(); }
  void ResetStarved() override { m_bStarved = false; }

  ZuAudioBuffer& NextWriteBuffer() override;
  void PassData() override;
  void PassSilence() override;

  // The clock plays in_uFrames frames (silence and starvation when the ring runs dry); returns the
  // number of whole buffers freed.
  ZuUInt32 Step(ZuUInt32 in_uFrames);
  // A clock thread playing in_uBurst frames every in_uBurst / 48000 s, signalling the audio thread
  // after each burst that freed a buffer. Stopped by StopClock or destruction.
  void StartClock(ZuUInt32 in_uBurst);
  void StopClock();

  std::vector<float> Played() const;     // every frame played, interleaved
  ZuUInt32 NumChannels() const { return m_uChannels; }
  ZuUInt32 Filled() const { return m_uWritten.load() - m_uRead.load(); }
  ZuUInt32 Starvations() const { return m_uStarvations.load(); }
  ZuUInt32 SilencesPassed() const { return m_uSilences.load(); }
  ZuUInt32 DataPassed() const { return m_uData.load(); }

 private:
  ZU::IZuSinkPluginContext* m_pContext;
  ZuUInt32 m_uChannels;
  ZuUInt32 m_uFrames;
  ZuUInt32 m_uRingBuffers;
  std::vector<float> m_ring;           // float samples (16-bit output is converted back when played)
  std::vector<ZuInt16> m_ring16;
  ZuAudioBuffer m_writeBuffer;
  std::atomic<ZuUInt32> m_uWritten;    // buffers committed
  std::atomic<ZuUInt32> m_uRead;       // buffers fully played
  ZuUInt32 m_uReadOffset;              // frames played of the buffer at m_uRead
  std::atomic<bool> m_bStarved;
  std::atomic<ZuUInt32> m_uStarvations;
  std::atomic<ZuUInt32> m_uSilences;
  std::atomic<ZuUInt32> m_uData;
  mutable std::mutex m_playedLock;
  std::vector<float> m_played;
  std::thread m_clock;
  std::atomic<bool> m_bStopClock;
};

}  // namespace ZuTest
