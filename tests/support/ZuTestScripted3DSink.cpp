/*
 * Acts as a 3D sink plug-in whose capabilities a test sets and whose input it reads back. Register
 * stores the capabilities and gives Create to the effects manager; Init then asks for an object
 * format, and Consume appends one Frame per call. The capabilities and the current-instance
 * pointer are shared by all instances under s_lock, while the frames belong to one instance under
 * m_lock.
 */
#include "ZuTestScripted3DSink.h"

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZuTest {

namespace {

std::mutex s_lock;
Zu3DAudioSinkCapabilities s_caps = {};
Scripted3DSink* s_pCurrent = nullptr;

std::vector<float> Planes(const ZuAudioBuffer& in_buffer) {
  std::vector<float> v;
  if (!in_buffer.HasData()) return v;
  // Channels lie end to end: with 2 channels of 512 valid frames, channel 1 starts at index 512.
  for (ZuUInt32 c = 0; c < in_buffer.NumChannels(); ++c) {
    const float* p = in_buffer.GetChannel(c);
    v.insert(v.end(), p, p + in_buffer.uValidFrames);
  }
  return v;
}

}  // namespace

ZURESULT Scripted3DSink::Register(const Zu3DAudioSinkCapabilities& in_caps) {
  // Set before registering, so that an instance made right afterwards already reports them.
  SetCapabilities(in_caps);
  return CZuEffectsMgr::RegisterPlugin(ZuPluginTypeSink, kCompanyID, kPluginID, Create, ZuCreateDummySinkParam,
                                       nullptr);
}

void Scripted3DSink::SetCapabilities(const Zu3DAudioSinkCapabilities& in_caps) {
  std::lock_guard<std::mutex> lock(s_lock);
  s_caps = in_caps;
}

// The lock covers the read of the pointer, not its later use: the sink is gone after its Term.
Scripted3DSink* Scripted3DSink::Current() {
  std::lock_guard<std::mutex> lock(s_lock);
  return s_pCurrent;
}

IZuPlugin* Scripted3DSink::Create(IZuPluginMemAlloc* in_pAllocator) {
  Scripted3DSink* p = ZuPluginNew<Scripted3DSink>(in_pAllocator);
  if (p) {
    std::lock_guard<std::mutex> lock(s_lock);
    // A newer instance takes over from an older one, which does not come back when the newer one
    // is destroyed.
    s_pCurrent = p;
  }
  return p;
}

Scripted3DSink::~Scripted3DSink() {
  std::lock_guard<std::mutex> lock(s_lock);
  // The comparison keeps the end of an older instance from clearing the pointer to a newer one.
  if (s_pCurrent == this) s_pCurrent = nullptr;
}

ZURESULT Scripted3DSink::Init(IZuPluginMemAlloc*, ZU::IZuSinkPluginContext*, IZuPluginParam*,
                              ZuAudioFormat& io_rFormat) {
  // Objects: the device asks the capabilities for its main mix.
  io_rFormat.channelConfig = ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0);
  return ZU_Success;
}

ZURESULT Scripted3DSink::Term(IZuPluginMemAlloc* in_pAllocator) {
  // This deletes the object itself, so no member may be used after it.
  ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT Scripted3DSink::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  CZuSinkBase::FillSinkPluginInfo(out_rPluginInfo);
  return ZU_Success;
}

ZURESULT Scripted3DSink::Get3DAudioCapabilities(Zu3DAudioSinkCapabilities& out_rCapabilities) {
  std::lock_guard<std::mutex> lock(s_lock);
  out_rCapabilities = s_caps;
  return ZU_Success;
}

void Scripted3DSink::Consume(ZuAudioBuffer* in_pMainMix, ZuAudioBuffer* in_pPassthroughMix,
                             const ZuAudioObjects& in_objects, ZuRamp in_gain) {
  Frame f;
  f.gain = in_gain;
  if (in_pMainMix) {
    f.main = Planes(*in_pMainMix);
    f.uMainFrames = in_pMainMix->uValidFrames;
  }
  if (in_pPassthroughMix) {
    f.passthrough = Planes(*in_pPassthroughMix);
    f.uPassthroughFrames = in_pPassthroughMix->uValidFrames;
  }
  // A null array means no objects are recorded, whatever the count says.
  for (ZuUInt32 i = 0; i < in_objects.uNumObjects && in_objects.ppObjects && in_objects.ppObjectBuffers; ++i) {
    const ZuAudioObject& o = *in_objects.ppObjects[i];
    const ZuAudioBuffer& b = *in_objects.ppObjectBuffers[i];
    // The values follow the field order of SystemObject. Samples are copied, but the name is kept
    // as a pointer and must be read while the object's string lives.
    f.objects.push_back({o.key, ZU::ChannelConfig::Serialize(b.channelConfig), Planes(b), o.positioning.threeD.xform.position,
                         o.positioning.threeD.spread, o.cumulativeGain, o.priority, o.arCustomMetadata.Length(),
                         o.objectName.Get()});
  }
  // The planes are copied before the lock is taken, so a reader of Frames waits for the append
  // alone.
  std::lock_guard<std::mutex> lock(m_lock);
  m_frames.push_back(std::move(f));
}

std::vector<Scripted3DSink::Frame> Scripted3DSink::Frames() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_frames;
}

}  // namespace ZuTest
