/*
 * Sorts audio objects between system objects, passthrough and the main mix, and remembers the
 * choice in later frames. In a frame, Triage judges an object, CreateOrUpdateRecord stores its
 * buffer and metadata, WriteSystemAudioObjectPointers lists the system objects for the sink, and
 * CollectGarbage comes last. A multi-channel object that the sink cannot take whole goes through
 * Split, which makes mono records told apart by a channel index in the key's top byte. The
 * buffer's eState marks a record refreshed in the frame, and m_uNumSystemAudioObjects tells Triage
 * how much room is taken.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuAudioObjectRegistry.h"

#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

// Speakers a platform renders as objects: front left, right and centre, LFE, back and side pairs.
constexpr ZuUInt32 kNotObjectSpeakers = 0xFF9C0000u;  // in the serialised configuration
// Applied to a 5.1 mask of 0x3F it leaves 0x37, five speakers, which matches the 5 that
// NonLfeChannels counts.
constexpr ZuUInt32 kSplitChannelMask = 0x637u;        // the same without the LFE
constexpr ZuUInt32 kMonoObjectConfig = 0x4101u;       // one front-centre channel
constexpr ZuUInt32 kNoFreeChannel = 0xFF000000u;      // key bits a channel index takes
// Sizes the stack arrays in Split, where a channel takes four position floats and one spread.
constexpr ZuUInt32 kMaxChannels = 255;

// ChannelKey ORs the index into bits 56 to 63, so a key with bits already set there cannot be
// split: with a top byte of 1, channels 0 and 1 would get the same key.
bool KeyCarriesChannel(ZuAudioObjectID in_key) { return ((ZuUInt32)(in_key >> 32) & kNoFreeChannel) != 0; }

// The object's custom metadata into io_to, through the object's allocator; false (io_to empty) when
// it cannot be had.
bool CopyCustomMetadata(ZuAudioObject::ArrayCustomMetadata& io_to, const ZuAudioObject::ArrayCustomMetadata& in_from) {
  // The old storage must go back through the allocator it came from, so Term runs before
  // SetAllocator replaces it.
  if (io_to.GetAllocator() != in_from.GetAllocator()) {
    io_to.Term();
    io_to.SetAllocator(in_from.GetAllocator());
  }
  if (io_to.Copy(in_from) == ZU_Success) return true;
  io_to.RemoveAll();
  return false;
}

// Marks the copy ready whatever state the source was in. CollectGarbage removes a record without
// that mark, and WriteSystemAudioObjectPointers passes it over.
void TakeFrame(ZuAudioBuffer& out_to, const ZuAudioBuffer& in_from) {
  out_to = in_from;
  out_to.eState = ZU_DataReady;  // refreshed in this frame: kept at its end
}

}  // namespace

// Clearing the pointer and the size lets this run twice without a second Free, as happens when
// Term is called before the destructor calls it again.
void ZuAudioObjectRecord::FreeMixVolumes() {
  if (pMixVolumes) ZU::MemoryMgr::Free(ZuMemID_Object, pMixVolumes);
  pMixVolumes = nullptr;
  uMixVolumeFloats = 0;
}

void ZuAudioObjectRecord::Term() {
  FreeMixVolumes();
  metadata.Term();
}

ZURESULT ZuAudioObjectRegistry::Init(ZuUInt32 in_uMaxSystemAudioObjects) {
  Term();
  if (in_uMaxSystemAudioObjects == 0) return ZU_Success;
  if (m_SystemEligibleRecords.Reserve(in_uMaxSystemAudioObjects) != ZU_Success ||
      m_MixingRecords.Reserve(100) != ZU_Success) {
    Term();
    return ZU_InsufficientMemory;
  }
  // Set once both arrays have their storage: until then the limit is 0, and Triage finds no room
  // for a system object.
  m_uMaxSystemAudioObjects = in_uMaxSystemAudioObjects;
  return ZU_Success;
}

void ZuAudioObjectRegistry::Term() {
  m_SystemEligibleRecords.Term();
  m_MixingRecords.Term();
  m_uNumSystemAudioObjects = 0;
  m_uMaxSystemAudioObjects = 0;
}

// A 5.1 buffer of 6 channels gives 5 and an LFE-only one gives 0. The test for k > 0 keeps an
// empty configuration with the LFE bit set from wrapping around.
ZuUInt32 ZuAudioObjectRegistry::NonLfeChannels(ZuChannelConfig in_cfg) {
  const ZuUInt32 k = in_cfg.uNumChannels;
  return k > 0 && (in_cfg.uChannelMask & ZU_SPEAKER_LOW_FREQUENCY) ? k - 1 : k;
}

// A panSpatMix of 0.9 is enough to fail, as is one speaker outside the allowed set or a buffer
// with nothing but an LFE channel.
bool ZuAudioObjectRegistry::ShouldBeSystem(const ZuAudioBuffer& in_buffer, const ZuAudioObject& in_object) {
  const ZuBehavioralPositioningData& b = in_object.positioning.behavioral;
  const ZuChannelConfig cfg = in_buffer.channelConfig;
  return b.spatMode != ZU_SpatializationMode_None && b.panSpatMix >= 1.f &&  // NaN fails
         cfg.eConfigType == ZU_ChannelConfigType_Standard &&
         (ZU::ChannelConfig::Serialize(cfg) & kNotObjectSpeakers) == 0 && NonLfeChannels(cfg) > 0;
}

ZuAudioObjectRegistry::Record* ZuAudioObjectRegistry::Find(const ArrayRecords& in_array, ZuAudioObjectID in_key) {
  for (Record& r : in_array)
    if (r.metadata.key == in_key) return &r;
  return nullptr;
}

// Index 0 leaves the key as it is, so channel 0 of a split object and an object kept whole are
// found the same way.
ZuAudioObjectRegistry::Record* ZuAudioObjectRegistry::FindSystemEligible(ZuAudioObjectID in_key,
                                                                         ZuUInt32 in_uChannel) const {
  return Find(m_SystemEligibleRecords, ChannelKey(in_key, in_uChannel));
}

ZuAudioObjectRegistry::Record* ZuAudioObjectRegistry::FindMixing(ZuAudioObjectID in_key) const {
  return Find(m_MixingRecords, in_key);
}

// CollectGarbage takes a record off m_uNumSystemAudioObjects by the eDestination it finds then, so
// changing that field on a live record means correcting the count too. The returned pointer leads
// into the array and does not outlast CollectGarbage, which moves and removes records.
ZuAudioObjectRegistry::Record* ZuAudioObjectRegistry::Insert(ArrayRecords& io_array, ZuAudioObjectID in_key,
                                                             ZuAudioObjectDestination in_eDestination) {
  Record* p = io_array.AddLast();
  if (!p) return nullptr;
  p->metadata.key = in_key;
  p->eDestination = in_eDestination;
  if (in_eDestination == eSystemAudioObject) ++m_uNumSystemAudioObjects;
  return p;
}

ZuAudioObjectRegistry::Record* ZuAudioObjectRegistry::InsertSystemEligibleObject(
    ZuAudioObjectID in_key, ZuUInt32 in_uChannel, ZuAudioObjectDestination in_eDestination) {
  return Insert(m_SystemEligibleRecords, ChannelKey(in_key, in_uChannel), in_eDestination);
}

ZuAudioObjectRegistry::Record* ZuAudioObjectRegistry::InsertMixing(ZuAudioObjectID in_key,
                                                                   ZuAudioObjectDestination in_eDestination) {
  return Insert(m_MixingRecords, in_key, in_eDestination);
}

// Decides in order: an existing record keeps its destination, then custom metadata may name one,
// then the object's properties and the room left choose. Nothing is stored or counted here.
ZuAudioObjectRegistry::TriageResult ZuAudioObjectRegistry::Triage(const ZuAudioBuffer& in_buffer,
                                                                  const ZuAudioObject& in_object,
                                                                  const Zu3DAudioSinkCapabilities& in_caps) const {
  const ZuChannelConfig cfg = in_buffer.channelConfig;
  const ZuUInt32 uK = cfg.uNumChannels;
  const ZuUInt32 uL = NonLfeChannels(cfg);
  // A key whose top byte is taken cannot name its channels: such an object is never split.
  const bool bSplit = uK > 1 && !in_caps.bMultiChannelObjects;
  const bool bUnsplittable = bSplit && KeyCarriesChannel(in_object.key);
  TriageResult res = {nullptr, eDefault, ShouldBeSystem(in_buffer, in_object) && !bUnsplittable, false};

  const ZuAudioObjectID key = in_object.key;
  res.pObjectRecord = res.bShouldBeSystem ? Find(m_SystemEligibleRecords, key) : Find(m_MixingRecords, key);
  // Eligibility can change between frames, and metadata can send an object that is not eligible to
  // a system object, whose record sits with the eligible ones. Looking in the other array as well
  // finds it and avoids a second record.
  if (!res.pObjectRecord)
    res.pObjectRecord = res.bShouldBeSystem ? Find(m_MixingRecords, key) : Find(m_SystemEligibleRecords, key);
  if (res.pObjectRecord) {
    res.eDestination = res.pObjectRecord->eDestination;
    return res;
  }

  // The system objects this one would take, and the room the sink and the pointer arrays have.
  const ZuUInt32 uTakes = bSplit ? uL : 1;
  ZuUInt32 uAvailable = in_caps.uAvailableSystemAudioObjects;
  if (uAvailable > m_uMaxSystemAudioObjects) uAvailable = m_uMaxSystemAudioObjects;
  // A 5.1 object that must be split takes 5: with 4 system objects counted and 8 available, 4 + 5
  // = 9 does not fit, and the whole object is turned down. The sums are made in 64 bits so that
  // they cannot wrap.
  const bool bFits = (ZuUInt64)m_uNumSystemAudioObjects + uL <= uAvailable &&
                     (ZuUInt64)m_uNumSystemAudioObjects + uTakes <= m_uMaxSystemAudioObjects;

  for (const ZuAudioObject::CustomMetadata& m : in_object.arCustomMetadata) {
    if (m.pluginID != kSystemOutputMetaID || !m.pParam) continue;
    // The cast rests on the plug-in ID matched just above. When several entries name a destination
    // the last one counts, and a value beyond eSystemAudioObject is passed over.
    const ZuAudioObjectDestination e = static_cast<const ZuSystemOutputMeta*>(m.pParam)->GetDeviceDestination();
    if (e <= eSystemAudioObject) res.eDestination = e;
  }
  // Goes straight to the main mix: being no longer eDefault, the destination is not chosen again
  // below.
  if (res.eDestination == ePassthrough && !in_caps.bPassthrough) res.eDestination = eMainMix;
  if (res.eDestination == eSystemAudioObject) {
    // Asked for by metadata: still only what can be rendered and pointed at.
    const bool bRenderable = uK != 0 && uTakes > 0 && !bUnsplittable;
    const bool bRoom = (ZuUInt64)m_uNumSystemAudioObjects + uTakes <= m_uMaxSystemAudioObjects;
    if (bRenderable && bRoom) return res;
    res.bIsRejectedByObjectLimit = bRenderable && in_caps.uMaxSystemAudioObjects > 0;
    res.eDestination = eMainMix;
    return res;
  }
  if (res.eDestination != eDefault) return res;

  if (res.bShouldBeSystem && bFits) {
    res.eDestination = eSystemAudioObject;
    return res;
  }
  // A sink with no system objects at all does not count as a limit reached, so the flag stays
  // false there.
  res.bIsRejectedByObjectLimit = res.bShouldBeSystem && in_caps.uMaxSystemAudioObjects > 0;
  // uL leaves out the LFE, so stereo and 2.1 both pass with 2, while a quad buffer with 4 goes to
  // the main mix.
  const bool bPassthrough = in_object.positioning.behavioral.spatMode == ZU_SpatializationMode_None &&
                            cfg.eConfigType == ZU_ChannelConfigType_Standard && uL <= 2 && !res.bShouldBeSystem &&
                            in_caps.bPassthrough;
  res.eDestination = bPassthrough ? ePassthrough : eMainMix;
  return res;
}

// in_result must come from Triage for this same object, with no insertion or CollectGarbage in
// between, because it may hold a pointer into the arrays.
ZuAudioObjectRegistry::Record* ZuAudioObjectRegistry::CreateOrUpdateRecord(const TriageResult& in_result,
                                                                           const ZuAudioBuffer& in_buffer,
                                                                           ZuAudioObject& io_object,
                                                                           const Zu3DAudioSinkCapabilities& in_caps) {
  Record* p = in_result.pObjectRecord;
  if (in_result.eDestination != eSystemAudioObject) {
    if (!p)
      p = in_result.bShouldBeSystem ? Insert(m_SystemEligibleRecords, io_object.key, in_result.eDestination)
                                    : Insert(m_MixingRecords, io_object.key, in_result.eDestination);
    if (!p) return nullptr;
    TakeFrame(p->buffer, in_buffer);
    // A mixed object gives the record its positioning and gain alone; its name and custom metadata
    // stay with io_object, whereas a system object hands them over through Transfer.
    p->metadata.positioning = io_object.positioning;
    p->metadata.cumulativeGain = io_object.cumulativeGain;
    return p;
  }
  if (in_buffer.NumChannels() <= 1 || in_caps.bMultiChannelObjects) {
    // The record goes with the eligible ones even when bShouldBeSystem is false, since
    // WriteSystemAudioObjectPointers reads just that array.
    if (!p) p = Insert(m_SystemEligibleRecords, io_object.key, eSystemAudioObject);
    if (!p) return nullptr;
    TakeFrame(p->buffer, in_buffer);
    p->metadata.Transfer(io_object);
    return p;
  }
  return Split(p, in_buffer, io_object);
}

// A null in_pChannel0 means the object's first frame, when the channel records are made; later
// frames look them up by key and refresh them.
ZuAudioObjectRegistry::Record* ZuAudioObjectRegistry::Split(Record* in_pChannel0, const ZuAudioBuffer& in_buffer,
                                                            ZuAudioObject& io_object) {
  const ZuChannelConfig cfg = in_buffer.channelConfig;
  const ZuUInt32 uL = NonLfeChannels(cfg);
  if (uL == 0 || (!in_pChannel0 && KeyCarriesChannel(io_object.key))) return nullptr;
  const bool bFirstFrame = in_pChannel0 == nullptr;
  const ZuUInt32 uFirst = m_SystemEligibleRecords.Length();
  if (bFirstFrame) {
    // Every channel or none: the array cannot fail part-way once it has room for all of them.
    if ((ZuUInt64)m_uNumSystemAudioObjects + uL > m_uMaxSystemAudioObjects ||
        m_SystemEligibleRecords.ReserveExtra(uL) != ZU_Success)
      return nullptr;
    bool bCopied = true;
    // Inserting goes on after a failed copy, so that exactly uL records and uL counts have to be
    // undone below. Insert's result is used unchecked because the room is already reserved.
    for (ZuUInt32 i = 0; i < uL; ++i) {
      Record* p = Insert(m_SystemEligibleRecords, ChannelKey(io_object.key, i), eSystemAudioObject);
      bCopied = bCopied && CopyCustomMetadata(p->metadata.arCustomMetadata, io_object.arCustomMetadata);
    }
    if (!bCopied) {
      while (m_SystemEligibleRecords.Length() > uFirst) m_SystemEligibleRecords.RemoveLast();
      m_uNumSystemAudioObjects -= uL;
      return nullptr;
    }
    io_object.arCustomMetadata.RemoveAll();
    in_pChannel0 = &m_SystemEligibleRecords[uFirst];
  }

  ZuReal32 positions[4 * kMaxChannels];
  ZuReal32 spreads[kMaxChannels];
  const ZuChannelConfig split = ZU::ChannelConfig::Make(uL, ZU_ChannelConfigType_Standard, cfg.uChannelMask & kSplitChannelMask);
  CZuSpeakerPan::ComputeMultiChannelObjectPositions(io_object.positioning.threeD.xform,
                                                    io_object.positioning.behavioral.spatMode, split,
                                                    io_object.positioning.threeD.spread, positions, spreads);
  // Exact, so that every build renders the same levels.
  const ZuReal32 fScale = 1.f / sqrtf((ZuReal32)uL);
  // The power is shared out: with 4 channels each gets 0.5 of the gain, and the four squares of
  // 0.25 add up to 1. Both ends of the ramp are scaled alike.
  const ZuRamp gain(io_object.cumulativeGain.fPrev * fScale, io_object.cumulativeGain.fNext * fScale);

  Record& ch0 = *in_pChannel0;
  const ZuAudioObjectID key = io_object.key;
  if (bFirstFrame) {
    // The channels already hold their copies of the custom metadata.
    ZuAudioObject& m = ch0.metadata;
    m.positioning = io_object.positioning;
    m.instigatorID = io_object.instigatorID;
    m.objectName.Transfer(io_object.objectName);
  } else {
    ch0.metadata.Transfer(io_object);
  }
  // Channel 0 carries the plain object key, by which Triage finds a split object again in the next
  // frame.
  ch0.metadata.key = key;

  const ZuChannelConfig mono = ZU::ChannelConfig::Deserialize(kMonoObjectConfig);
  for (ZuUInt32 i = 0; i < uL; ++i) {
    Record* p = i == 0 ? &ch0 : (bFirstFrame ? &m_SystemEligibleRecords[uFirst + i] : FindSystemEligible(key, i));
    // A channel that had no record made on the first frame, because the buffer had fewer channels
    // then, is skipped.
    if (!p) continue;
    ZuAudioObject& m = p->metadata;
    if (i != 0) {
      if (!bFirstFrame && !ch0.metadata.arCustomMetadata.IsEmpty())
        CopyCustomMetadata(m.arCustomMetadata, ch0.metadata.arCustomMetadata);
      // Channel 0 has been through the loop already, so this copy brings its position and spread
      // along; both are replaced below with the channel's own.
      m.positioning = ch0.metadata.positioning;
      m.instigatorID = ch0.metadata.instigatorID;
      m.objectName.SetBorrowed(ch0.metadata.objectName.Get());
    }
    TakeFrame(p->buffer, in_buffer);
    // The copied buffer describes all the channels, so the samples and the configuration are
    // narrowed to one. Counting i up to uL leaves out the LFE on the footing that it is the
    // buffer's last channel.
    p->buffer.pData = const_cast<ZuReal32*>(in_buffer.GetChannel(i));
    p->buffer.channelConfig = mono;
    m.positioning.threeD.xform.position =
        ZuVector64{(ZuReal64)positions[4 * i], (ZuReal64)positions[4 * i + 1], (ZuReal64)positions[4 * i + 2]};
    m.positioning.threeD.spread = spreads[i];
    m.priority = io_object.priority;
    m.cumulativeGain = gain;
  }
  return &ch0;
}

// Both arrays need room for m_uMaxSystemAudioObjects pointers; if either is null the count is 0.
// The pointers lead into the records, so they are to be used before the next insertion or
// CollectGarbage.
ZuUInt32 ZuAudioObjectRegistry::WriteSystemAudioObjectPointers(ZuAudioObjects& io_objects) {
  ZuUInt32 n = 0;
  if (io_objects.ppObjectBuffers && io_objects.ppObjects)
    for (Record& r : m_SystemEligibleRecords) {
      // A record whose object did not come this frame has no samples for the sink.
      if (r.eDestination != eSystemAudioObject || r.buffer.eState != ZU_DataReady) continue;
      if (n == m_uMaxSystemAudioObjects) break;
      io_objects.ppObjectBuffers[n] = &r.buffer;
      io_objects.ppObjects[n] = &r.metadata;
      ++n;
    }
  io_objects.uNumObjects = n;
  return n;
}

void ZuAudioObjectRegistry::CollectGarbage(ArrayRecords& io_array) {
  for (ZuUInt32 i = 0; i < io_array.Length();) {
    Record& r = io_array[i];
    if (r.buffer.eState == ZU_DataReady) {
      r.buffer.ClearData();
      // If no TakeFrame follows in the next frame, the next pass still finds this state and
      // removes the record, so an object absent for one frame is triaged afresh when it returns.
      r.buffer.eState = ZU_NoMoreData;
      // Its storage may be the frame's temporary memory (a bus's objects): let go, not kept.
      r.metadata.arCustomMetadata.Term();
      // A borrowed name may belong to a record removed next.
      if (!r.metadata.objectName.IsOwned()) r.metadata.objectName.Term();
      ++i;
      continue;
    }
    // Has to come before EraseSwap, after which r no longer refers to the removed record.
    if (r.eDestination == eSystemAudioObject) --m_uNumSystemAudioObjects;
    io_array.EraseSwap(i);  // the record moved here is examined next
  }
}

void ZuAudioObjectRegistry::CollectGarbage() {
  CollectGarbage(m_SystemEligibleRecords);
  CollectGarbage(m_MixingRecords);
}
