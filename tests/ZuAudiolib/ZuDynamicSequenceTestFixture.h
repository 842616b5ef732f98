// Dynamic sequences on the whole engine: real PCM sounds 1..n, a sequence opened on object 5 with a
// recorder for its callbacks, playlist edits through the interface, and a watch over the voices
// that start.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineDynamicSequence.h"
#include "support/ZuTestCallbackRecorder.h"
#include "support/ZuTestMediaWriter.h"
#include "ZuEventTestFixture.h"

namespace DS = ZU::SoundEngine::DynamicSequence;

class DynamicSequence : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  }
  void TearDown() override {
    CZuEffectsMgr::Term();
    EventTest::TearDown();
  }
  // Sounds 1..n, each in_uFrames mono frames of PCM from memory.
  void Sounds(ZuUInt32 in_n, ZuUInt32 in_uFrames) {
    ZuTest::Media::PcmSpec spec;
    spec.nChannels = 1;
    spec.uFrames = in_uFrames;
    m_media = ZuTest::Media::PcmFile(spec);
    for (ZuUniqueID id = 1; id <= in_n; ++id) {
      CZuSound* p = CZuSound::Create(id);
      ASSERT_NE(nullptr, p);
      ZuMediaInformation info;
      info.sourceID = 77;
      info.uInMemoryMediaSize = (ZuUInt32)m_media.size();
      info.Type = SrcTypeMemory;
      p->m_Source.SetSource(CZuEffectsMgr::kPCMCodecKey, m_media.data(), info);
      p->m_Source.m_sSrcTypeInfo.bExternallySupplied = 1;
      ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p));
      m_kept.push_back(p);
    }
  }
  ZuPlayingID Open(DS::DynamicSequenceType in_eType) {
    const ZuPlayingID id =
        DS::Open(5, ZU_EndOfDynamicSequenceItem | ZU_EndOfEvent, ZuTest::CallbackRecorder::Callback, &m_rec, in_eType);
    EXPECT_NE(0u, id);
    return id;
  }
  struct Item {
    ZuUniqueID node;
    ZuTimeMs msDelay;
  };
  // Adds the items (custom pointer: 0x100 + position) and unlocks.
  void Add(ZuPlayingID in_id, std::initializer_list<Item> in_items) {
    DS::Playlist* pList = DS::LockPlaylist(in_id);
    ASSERT_NE(nullptr, pList);
    for (const Item& it : in_items) {
      DS::PlaylistItem* p = pList->AddLast();
      ASSERT_NE(nullptr, p);
      p->audioNodeID = it.node;
      p->msDelay = it.msDelay;
      p->pCustomInfo = (void*)(uintptr_t)(0x100 + m_uAdded++);
    }
    EXPECT_EQ(ZU_Success, DS::UnlockPlaylist(in_id));
  }
  // Every new voice, as (node, absolute frame at which it is scheduled to start), seen frame by frame.
  // Voices are told apart by their pipeline IDs: a new one may take a freed one's memory.
  void StepWatching(ZuUInt32 in_uFrames) {
    for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
      m_engine.Step();
      for (CZuPBI* p : CZuURenderer::GetVoices()) {
        if (!m_listed.insert(p->GetPriorityKey().pipelineID).second) continue;
        m_starts.push_back({p->GetSoundNode()->ID(), (ZuInt64)Tick() * 1024 + p->m_iFrameOffset});
      }
    }
  }
  // The end-of-item callbacks, as (node, custom pointer).
  std::vector<std::pair<ZuUniqueID, uintptr_t>> Ended() const {
    std::vector<std::pair<ZuUniqueID, uintptr_t>> out;
    for (const ZuTest::RecordedCallback& c : m_rec.Calls())
      if (c.eType == ZU_EndOfDynamicSequenceItem)
        out.push_back({c.info.sequenceItem.audioNodeID, (uintptr_t)c.info.sequenceItem.pCustomInfo});
    return out;
  }

  std::vector<uint8_t> m_media;
  ZuTest::CallbackRecorder m_rec;
  ZuUInt32 m_uAdded = 0;
  std::set<ZuUInt32> m_listed;
  std::vector<std::pair<ZuUniqueID, ZuInt64>> m_starts;
};

