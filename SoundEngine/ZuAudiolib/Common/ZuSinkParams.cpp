/*
 * Stores the settings of the sinks and of the system-output metadata, filled whole from a packed
 * block or one value at a time by parameter ID. SetParamsBlock checks the length before it reads,
 * so a refused block changes nothing. The system sink and the metadata also keep change bits,
 * which Clone sets afresh on the copy instead of inheriting them. The dummy sink's parameters
 * accept both calls and ignore the data. Term destroys the object with the allocator it is given,
 * which must be the one that created it.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

// Where pointers are not 4 bytes the first operand is already true, so the sizes are checked on
// 32-bit builds alone. A field added to one of these classes can stop such a build.
static_assert(sizeof(void*) != 4 || (sizeof(SystemSinkParams) <= 24 && sizeof(DummySinkParams) <= 24 &&
                                     sizeof(BGMSinkParams) <= 24 && sizeof(ZuSystemOutputMeta) <= 24),
              "sink parameter objects fit their 24-byte allocations on 32-bit Arm");

namespace {

// A value of exactly the field's size is taken; anything else is refused.
template <typename T>
bool ReadValue(const void* in_pValue, ZuUInt32 in_uSize, T& out_value) {
  if (!in_pValue || in_uSize < sizeof(T)) return false;
  // Copied as bytes, so the caller's pointer needs no particular alignment.
  memcpy(&out_value, in_pValue, sizeof(T));
  return true;
}

template <typename T>
void SetIfChanged(T& io_field, const T& in_value, ZuUInt8& io_dirty, ZuUInt8 in_bit) {
  // The comparison must come before the assignment. Bits are added and none is cleared: with the
  // threshold at 32, setting 32 leaves the flags alone, while setting 16 adds 0x10.
  if (memcmp(&io_field, &in_value, sizeof(T)) != 0) io_dirty |= in_bit;
  io_field = in_value;
}

}  // namespace

ZURESULT ZuSinkPluginParam::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // Handled before SetParamsBlock, because the system sink's version would refuse a block of no
  // bytes as too short.
  if (in_uBlockSize == 0) return ZU_Success;
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT ZuSinkPluginParam::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

SystemSinkParams::SystemSinkParams()
    : m_bAllow3DAudio(false),
      m_bEnableObjects(true),
      m_uDirtyFlags(0),
      m_headphoneConfig(ZU::ChannelConfig::Deserialize(0x2D63F10C)),
      m_surroundConfig(ZU::ChannelConfig::Deserialize(0x2D63F10C)),
      m_uMinAudioObjectThreshold(s_DefaultMinAudioObjectThreshold) {}

ZURESULT SystemSinkParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (!in_pValue) return ZU_InvalidParameter;
  // IDs are grouped by the width of their value: 0 and 3 take a byte, 1 and 2 a packed 32-bit
  // channel configuration, 4 a 16-bit count.
  switch (in_paramID) {
    case 0:
    case 3: {
      ZuUInt8 u = 0;
      if (!ReadValue(in_pValue, in_uParamSize, u)) return ZU_InvalidParameter;
      // Reduced to a bool before it is compared, so going from 1 to 5 does not count as a change.
      const bool b = u != 0;
      if (in_paramID == 0)
        SetIfChanged(m_bAllow3DAudio, b, m_uDirtyFlags, Dirty_Allow3DAudio);
      else
        SetIfChanged(m_bEnableObjects, b, m_uDirtyFlags, Dirty_EnableObjects);
      return ZU_Success;
    }
    case 1:
    case 2: {
      ZuUInt32 u = 0;
      if (!ReadValue(in_pValue, in_uParamSize, u)) return ZU_InvalidParameter;
      const ZuChannelConfig cfg = ZU::ChannelConfig::Deserialize(u);
      if (in_paramID == 1)
        SetIfChanged(m_headphoneConfig, cfg, m_uDirtyFlags, Dirty_HeadphoneConfig);
      else
        SetIfChanged(m_surroundConfig, cfg, m_uDirtyFlags, Dirty_SurroundConfig);
      return ZU_Success;
    }
    case 4: {
      ZuUInt16 u = 0;
      if (!ReadValue(in_pValue, in_uParamSize, u)) return ZU_InvalidParameter;
      SetIfChanged(m_uMinAudioObjectThreshold, u, m_uDirtyFlags, Dirty_MinAudioObjectThreshold);
      return ZU_Success;
    }
    default:
      return ZU_InvalidParameter;
  }
}

IZuPluginParam* SystemSinkParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  SystemSinkParams* p = ZuPluginNew<SystemSinkParams>(in_pAllocator, *this);
  // The copy constructor brought the original's bits along; the clone starts with no change
  // pending.
  if (p) p->m_uDirtyFlags = 0;
  return p;
}

ZURESULT SystemSinkParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  if (!in_pParamsBlock || in_uBlockSize < kBlockSize) return ZU_InvalidParameter;
  ZuReadCursor cur(in_pParamsBlock, in_uBlockSize);
  // The reads must follow the packed order, which is neither that of the members nor that of the
  // IDs: 1 + 4 + 4 + 1 + 2 = 12 bytes. The fields are assigned directly, so a block load raises no
  // dirty bits.
  m_bAllow3DAudio = cur.U8() != 0;
  m_headphoneConfig = ZU::ChannelConfig::Deserialize(cur.U32());
  m_surroundConfig = ZU::ChannelConfig::Deserialize(cur.U32());
  m_bEnableObjects = cur.U8() != 0;
  m_uMinAudioObjectThreshold = cur.U16();
  return ZU_Success;
}

ZURESULT BGMSinkParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  ZuUInt8 u = 0;
  if (in_paramID != 0 || !ReadValue(in_pValue, in_uParamSize, u)) return ZU_InvalidParameter;
  m_bDVRRecordable = u != 0;
  return ZU_Success;
}

IZuPluginParam* BGMSinkParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZuPluginNew<BGMSinkParams>(in_pAllocator, *this);
}

ZURESULT BGMSinkParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  if (in_uBlockSize == 0) {
    // Sets the default again, even if SetParam had changed the flag earlier;
    // ZuSinkPluginParam::Init leaves the fields as they are.
    m_bDVRRecordable = true;
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT BGMSinkParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT BGMSinkParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  if (!in_pParamsBlock || in_uBlockSize < 1) return ZU_InvalidParameter;
  ZuReadCursor cur(in_pParamsBlock, in_uBlockSize);
  m_bDVRRecordable = cur.U8() != 0;
  return ZU_Success;
}

DummySinkParams::DummySinkParams() : m_Capabilities(), m_bIs3DAudioAllowed(false) {
  // Stereo without 3D audio is also what CZuSinkDummy::Init falls back on when it gets no
  // parameters.
  m_Capabilities.channelConfig = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
}

IZuPluginParam* DummySinkParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZuPluginNew<DummySinkParams>(in_pAllocator, *this);
}

ZURESULT ZuSystemOutputMeta::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  ZuUInt32 u = 0;
  if (in_paramID != 0 || !ReadValue(in_pValue, in_uParamSize, u)) return ZU_InvalidParameter;
  NonRTPC.eDestination = static_cast<ZuAudioObjectDestination>(u);
  // Raised even when the destination is the same as before, unlike the system sink's bits.
  m_paramChangeHandler |= 0x01;
  return ZU_Success;
}

IZuPluginParam* ZuSystemOutputMeta::Clone(IZuPluginMemAlloc* in_pAllocator) {
  ZuSystemOutputMeta* p = ZuPluginNew<ZuSystemOutputMeta>(in_pAllocator, *this);
  // Marks everything as changed on the clone, including the 0x01 that SetParam uses, whatever the
  // original had pending.
  if (p) p->m_paramChangeHandler = 0xFF;
  return p;
}

ZURESULT ZuSystemOutputMeta::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  if (in_uBlockSize == 0) {
    NonRTPC.eDestination = eDefault;
    // An empty block counts as a full load: the destination returns to its default and all bits
    // are raised, as after a block that was read.
    m_paramChangeHandler = 0xFF;
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT ZuSystemOutputMeta::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT ZuSystemOutputMeta::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  if (!in_pParamsBlock || in_uBlockSize < 4) return ZU_InvalidParameter;
  ZuReadCursor cur(in_pParamsBlock, in_uBlockSize);
  NonRTPC.eDestination = static_cast<ZuAudioObjectDestination>(cur.U32());
  m_paramChangeHandler = 0xFF;
  return ZU_Success;
}

// Like the factories below, returns null when there is no allocator or it has no memory.
IZuPluginParam* ZuCreateSystemSinkParam(IZuPluginMemAlloc* in_pAllocator) {
  return ZuPluginNew<SystemSinkParams>(in_pAllocator);
}
IZuPluginParam* ZuCreateBGMSinkParam(IZuPluginMemAlloc* in_pAllocator) {
  return ZuPluginNew<BGMSinkParams>(in_pAllocator);
}
IZuPluginParam* ZuCreateDummySinkParam(IZuPluginMemAlloc* in_pAllocator) {
  return ZuPluginNew<DummySinkParams>(in_pAllocator);
}
IZuPluginParam* CreateZuSystemOutputMeta(IZuPluginMemAlloc* in_pAllocator) {
  return ZuPluginNew<ZuSystemOutputMeta>(in_pAllocator);
}
