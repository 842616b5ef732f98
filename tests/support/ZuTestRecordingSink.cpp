/*
 * Puts itself in a device's sink slot and copies what the device pushes. Attach saves the old sink
 * and 3D flag for Detach to restore, and a mutex lets Pushes be read while Consume appends.
 */
#include "ZuTestRecordingSink.h"

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"

namespace ZuTest {

void RecordingSink::Attach(ZuDevice& io_device) {
  // Without this, attaching twice to one device would save this sink as its own predecessor.
  Detach();
  m_pDevice = &io_device;
  m_pSaved = io_device.m_pSink;
  m_bSaved3D = io_device.m_bIs3DAudioSink;
  io_device.m_pSink = this;
  io_device.m_bIs3DAudioSink = false;
}

void RecordingSink::Detach() {
  if (!m_pDevice) return;
  // A sink put in the slot since Attach is left there.
  if (m_pDevice->m_pSink == this) {
    m_pDevice->m_pSink = m_pSaved;
    m_pDevice->m_bIs3DAudioSink = m_bSaved3D;
  }
  m_pDevice = nullptr;
  m_pSaved = nullptr;
}

ZURESULT RecordingSink::GetPluginInfo(ZuPluginInfo& out_info) {
  out_info = ZuPluginInfo();
  out_info.eType = ZuPluginTypeSink;
  return ZU_Success;
}

void RecordingSink::Consume(ZuAudioBuffer* in_pBuffer, ZuRamp in_gain) {
  Push push{0, 0, in_gain, {}};
  // A null buffer still counts as a push, with 0 frames.
  if (in_pBuffer) {
    push.uFrames = in_pBuffer->uValidFrames;
    push.uChannels = in_pBuffer->NumChannels();
    if (in_pBuffer->HasData())
      for (ZuUInt32 c = 0; c < push.uChannels; ++c)
        push.samples.insert(push.samples.end(), in_pBuffer->GetChannel(c), in_pBuffer->GetChannel(c) + push.uFrames);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pushes.push_back(static_cast<Push&&>(push));
}

}  // namespace ZuTest
