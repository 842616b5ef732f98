// Dynamic dialogue on the whole engine: a dialogue event from a bank item resolves its argument
// names to a leaf, the leaf is queued in a dynamic sequence, and the sequence plays the leaf's sound.
#include <gtest/gtest.h>

#include "ZU/SoundEngine/Common/ZuDialogueEvent.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineDynamicDialogue.h"
#include "ZuDynamicSequenceTestFixture.h"
#include "support/ZuTestHircWriter.h"

namespace DD = ZU::SoundEngine::DynamicDialogue;
using ZuTest::TreeChildren;

TEST_F(DynamicSequence, AResolvedDialogueLinePlaysInADynamicSequence) {
  Sounds(3, 2048);
  Object(5);
  const ZuUniqueID hero = ZU::SoundEngine::GetIDFromString("Hero");
  const ZuUniqueID calm = ZU::SoundEngine::GetIDFromString("Calm");
  const ZuUniqueID angry = ZU::SoundEngine::GetIDFromString("Angry");
  // Root {any, Hero}; any: {Angry -> sound 1}; Hero: {Angry -> 2, Calm -> 3} (keys sorted).
  ZuTest::HircDialogueEvent e;
  e.id = ZU::SoundEngine::GetIDFromString("Greet");
  e.arguments = {1, 2};
  const bool bAngryFirst = angry < calm;
  e.nodes = {{0, TreeChildren(1, 2)},
             {0, TreeChildren(3, 1)},
             {hero, TreeChildren(4, 2)},
             {angry, 1},
             {bAngryFirst ? angry : calm, bAngryFirst ? 2u : 3u},
             {bAngryFirst ? calm : angry, bAngryFirst ? 3u : 2u}};
  ASSERT_LT(0u, hero);
  CZuIndexable* pEvent = nullptr;
  ASSERT_EQ(ZU_Success, ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_DialogueEvent,
                                             ZuTest::WriteDialogueEventBody(e), &pEvent));
  m_kept.push_back(pEvent);

  struct Case {
    const char* names[2];
    ZuUniqueID sound;
  } cases[] = {{{"Hero", "Calm"}, 3}, {{"Hero", "Angry"}, 2}, {{"Villain", "Angry"}, 1}, {{"", "Angry"}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sound);
    const ZuUniqueID node = DD::ResolveDialogueEvent("Greet", c.names, 2);
    ASSERT_EQ(c.sound, node);
    m_starts.clear();
    const ZuPlayingID id = Open(DS::DynamicSequenceType_NormalTransition);
    Add(id, {{node, 0}});
    ASSERT_EQ(ZU_Success, DS::Play(id));
    StepWatching(6);
    ASSERT_EQ(1u, m_starts.size());
    EXPECT_EQ(c.sound, m_starts[0].first) << "the leaf's sound is heard";
    EXPECT_EQ(ZU_Success, DS::Close(id));
    m_engine.Step(2);
  }
}

