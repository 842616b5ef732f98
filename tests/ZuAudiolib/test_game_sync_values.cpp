// Game-sync values at every scope: a seeded model test against a brute-force store, the cases at the
// edges of scopes, dispatch and ramps, ramps against their closed form, switch bindings, and allocation
// failures.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuModulatorCtxTree.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestVoices.h"

using ZuTest::MemHooks;

namespace {

// Game sync that Set and Get use when no ID is passed. Tests that need an entry of their own pass
// another ID, so values, defaults and bindings made there don't mix with these.
constexpr ZuGameSyncID kGp = {7, ZuGameSyncType_GameParameter};

struct Random {
  explicit Random(ZuUInt32 in_seed) : gen(in_seed) {}
  // in_n must not be 0. The generator gives the same sequence for the same seed, and no draw
  // depends on an address, so a failing seed and step can be run again.
  ZuUInt32 Below(ZuUInt32 in_n) { return (ZuUInt32)(gen() % in_n); }
  std::mt19937 gen;
};

struct Told {
  ZuReal32 fOld, fNew;
  // Compared by bits, not as floats: a switch ID carried in a float can be a NaN pattern, which
  // would never equal itself, and 0 and -0 count as different here.
  bool operator==(const Told& in_r) const {
    return memcmp(&fOld, &in_r.fOld, 4) == 0 && memcmp(&fNew, &in_r.fNew, 4) == 0;
  }
};

// Registered by address, so it has to be unregistered before it goes out of scope. It reports the
// key it was built with and records the old and new value of each change it hears.
struct Target final : public IZuGameSyncTarget {
  explicit Target(const ZuRTPCKey& in_key) : key(in_key) {}
  const ZuRTPCKey& GetGameSyncTargetRtpcKey() const override { return key; }
  void OnGameSyncValueChanged(ZuGameSyncID, const ZuRTPCKey&, ZuReal32 in_fOld, ZuReal32 in_fNew) override {
    told.push_back({in_fOld, in_fNew});
    // Runs after the change is recorded, so a callback that changes values or targets from inside
    // the dispatch already finds this change in told.
    if (onChange) onChange();
  }
  ZuRTPCKey key;
  std::vector<Told> told;
  std::function<void()> onChange;
};

// Hears changes of a game sync at whatever key they happen; keys[i] is the key at which told[i]
// was reported.
struct GlobalTarget final : public IZuGameSyncGlobalTarget {
  void OnGameSyncValueChanged(ZuGameSyncID, const ZuRTPCKey& in_key, ZuReal32 in_fOld, ZuReal32 in_fNew) override {
    keys.push_back(in_key);
    told.push_back({in_fOld, in_fNew});
  }
  std::vector<ZuRTPCKey> keys;
  std::vector<Told> told;
};

// Owns the managers and points the globals at them for the length of one test. SetUp doesn't call
// Init on m_mgr: the tests start setting values on it as constructed, and go on doing so after a
// Term.
class GameSyncs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken before the objects and voices are made, so that TearDown's comparison covers them as
    // well as what the managers allocate.
    m_baseline = MemHooks::LiveCount();
    g_pGameSyncMgr = &m_mgr;
    g_pTransitionManager = &m_transitions;
    for (int i = 0; i < 3; ++i) {
      m_objs[i] = CZuRegisteredObj::Create(100 + i);
      ASSERT_NE(nullptr, m_objs[i]);
    }
    for (auto& v : m_voices) v.reset(new CZuPBI);
  }
  void TearDown() override {
    // The voices and objects go while both managers still run and the globals still point at them.
    // The live count is compared last, once all of these have given back their memory, but before
    // the memory manager itself ends.
    for (auto& v : m_voices) v.reset();
    for (CZuRegisteredObj* p : m_objs) p->Release();
    m_mgr.Term();
    m_transitions.Term();
    g_pTransitionManager = nullptr;
    g_pGameSyncMgr = nullptr;
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // A negative object or voice gives a null pointer, which stands for any, so Key(-1) is the
  // global key and Key(0, 11) is the first object under playing ID 11. Channel and note keep what
  // the key's constructor gives them.
  ZuRTPCKey Key(int in_obj, ZuPlayingID in_pid = 0, ZuUniqueID in_midi = 0, int in_voice = -1) const {
    ZuRTPCKey k;
    k.pGameObj = in_obj < 0 ? nullptr : m_objs[in_obj];
    k.playingID = in_pid;
    k.midiTargetID = in_midi;
    k.pPBI = in_voice < 0 ? nullptr : m_voices[in_voice].get();
    return k;
  }
  ZURESULT Set(const ZuRTPCKey& in_key, ZuReal32 in_f, ZuValueMeaning in_e = ZuValueMeaning_Independent,
               const ZuGameSyncTransitionParams* in_p = nullptr, ZuGameSyncID in_id = kGp) {
    return m_mgr.SetGameSyncValue(in_id, in_key, in_f, in_p, in_e, false);
  }
  // Drops the result code. When the game sync isn't found the manager leaves f alone and -1234
  // comes back, which no test expects. A default looks the same as a set value here, so tests that
  // must tell them apart call GetGameSyncValue themselves.
  ZuReal32 Get(const ZuRTPCKey& in_key, ZuGameSyncID in_id = kGp) {
    ZuReal32 f = -1234.f;
    m_mgr.GetGameSyncValue(in_id, in_key, f);
    return f;
  }
  // One audio buffer: the transitions advance as the audio manager makes them. Without an audio
  // manager a transition starts at tick 0, so each ramp counts its buffers from there.
  void Buffer() { m_transitions.ProcessTransitionsList(++m_uTick); }
  // Called just before a change that starts a ramp. Without it, after 100 buffers, the first
  // buffer of the new ramp would come with tick 101 and the ramp would seem to be far along
  // already.
  void NewRamp() { m_uTick = 0; }

  long m_baseline = 0;
  CZuGameSyncMgr m_mgr;
  CZuTransitionManager m_transitions;
  CZuRegisteredObj* m_objs[3] = {};
  ZuTest::TagPBIPtr m_voices[2];
  ZuUInt32 m_uTick = 0;
};

// ---- the model test

typedef std::array<ZuUIntPtr, 6> Fields;
// What "any" looks like at each level, from object, playing ID and MIDI target through channel and
// note down to voice. Channel and note use 0xFF because 0 is a real MIDI channel and a real note.
const Fields kAny = {0, 0, 0, 0xFF, 0xFF, 0};

// The deepest level that names something. Wildcards above it still count as levels: any object
// with playing ID 11 has depth 2, and the global key has depth 0.
int DepthOf(const Fields& in_f) {
  for (int l = 6; l > 0; --l)
    if (in_f[l - 1] != kAny[l - 1]) return l;
  return 0;
}
// Keeps the first in_len fields and makes the rest wildcards, so a length of 0 gives the global
// key.
Fields Prefix(const Fields& in_f, int in_len) {
  Fields p = kAny;
  for (int l = 0; l < in_len; ++l) p[l] = in_f[l];
  return p;
}

// Values in a std::map, every question answered by scanning it.
struct Model {
  // Values are held as their 32 bits, so comparing the model with the store can't be blurred by
  // float equality.
  std::map<Fields, ZuUInt32> values;
  ZuUInt32 uDefault = 0;
  struct Attached {
    Target* p;
    bool bOnValue;  // else on the targets without value
    // Key of the value the target follows. It means something only while bOnValue is set.
    Fields at;
  };
  std::vector<Attached> targets;

  // A node of the trie exists at a path when some stored key passes through it.
  bool NodeExists(const Fields& in_prefix, int in_len) const {
    // A stored key makes nodes for its wildcard levels too. With only (any, 11) stored, the
    // any-object node exists at level 1, since that key's depth is 2. A global value alone makes
    // no node below the root.
    for (const auto& v : values)
      if (DepthOf(v.first) >= in_len && Prefix(v.first, in_len) == Prefix(in_prefix, in_len)) return true;
    return false;
  }
  bool HasValue(const Fields& in_k) const { return values.count(in_k) != 0; }

  // Exact over any at each level, without trying the any child once the exact child gave nothing.
  bool Best(const Fields& in_q, Fields& io_path, int in_level, Fields& out_found) const {
    // Recursive descent. io_path holds the fields chosen above in_level, and own is the node
    // reached so far. Children are tried first and own's value is used only when they give
    // nothing, so the deepest value on the path taken wins.
    const int d = in_level - 1;
    const Fields own = Prefix(io_path, d);
    const bool bOwn = HasValue(own);
    bool bRestAny = true;
    // When what is left of the query is all wildcards, the search ends at this node. A query for
    // an object alone therefore never picks up a value stored for that object and some MIDI
    // target.
    for (int l = in_level; l <= 6; ++l) bRestAny = bRestAny && in_q[l - 1] == kAny[l - 1];
    if (!bRestAny) {
      const ZuUIntPtr f = in_q[in_level - 1];
      Fields next = own;
      next[in_level - 1] = f;
      // At the voice level only an exact match counts. A wildcard voice would be own itself, and
      // that value is considered below.
      if (in_level == 6) {
        if (HasValue(next)) {
          out_found = next;
          return true;
        }
      } else if (NodeExists(next, in_level)) {
        // Once the exact child exists, the any child is not tried, even if the exact one yields
        // nothing. With values at (X, any, T), (any, P) and the global key, a query (X, P) enters
        // X, finds nothing usable there and goes back to the global value, not to (any, P).
        if (Best(in_q, next, in_level + 1, out_found)) return true;
      } else if (f != kAny[in_level - 1]) {
        // own already has a wildcard at this level, so it is also the path of the any child. It is
        // tried only when the exact child doesn't exist and the field isn't itself a wildcard,
        // which would repeat the same search.
        Fields any = own;
        if (NodeExists(any, in_level) && Best(in_q, any, in_level + 1, out_found)) return true;
      }
    }
    if (bOwn) out_found = own;
    return bOwn;
  }
  bool BestMatch(const Fields& in_q, Fields& out_found) const {
    Fields path = kAny;
    return Best(in_q, path, 1, out_found);
  }
  // The closest set value above the key on its path.
  bool Parent(const Fields& in_k, Fields& out_parent) const {
    // Walks straight up the key's own prefixes and never sideways, unlike BestMatch. For (X, P) it
    // looks at (X) and then the global key, but not at (any, P).
    for (int l = DepthOf(in_k) - 1; l >= 0; --l) {
      const Fields p = Prefix(in_k, l);
      if (HasValue(p)) {
        out_parent = p;
        return true;
      }
    }
    return false;
  }
  static bool Within(const Fields& in_k, const Fields& in_scope) {
    for (int l = 0; l < 6; ++l)
      if (in_scope[l] != kAny[l] && in_scope[l] != in_k[l]) return false;
    return true;
  }
};

class GameSyncModel : public GameSyncs {
 protected:
  // Shows a key in failure messages: wildcards as *, objects as 1 to 3 and voices as 1 or 2, since
  // raw addresses would differ from run to run.
  std::string Describe(const Fields& in_f) const {
    std::string out = "(";
    for (int l = 0; l < 6; ++l) {
      ZuUIntPtr v = in_f[l];
      if (l == 0 && v) v = (ZuUIntPtr)(std::find(m_objs, m_objs + 3, (CZuRegisteredObj*)v) - m_objs) + 1;
      if (l == 5 && v) v = v == (ZuUIntPtr)m_voices[0].get() ? 1 : 2;
      out += (v == kAny[l] ? std::string("*") : std::to_string(v)) + (l < 5 ? "," : ")");
    }
    return out;
  }
  Fields FieldsOf(const ZuRTPCKey& in_k) const {
    Fields f;
    // The key's levels count from 1 and the array from 0.
    for (int l = 1; l <= 6; ++l) f[l - 1] = ZuRTPCKeyLevels::Field(in_k, l);
    return f;
  }
  ZuRTPCKey KeyOf(const Fields& in_f) const {
    ZuRTPCKey k;
    for (int l = 1; l <= 6; ++l) ZuRTPCKeyLevels::SetField(k, l, in_f[l - 1]);
    return k;
  }
  // Draws from very few values on purpose, so that sets, removals and targets keep meeting at the
  // same or related keys. Each field may also stay a wildcard on its own, which gives paths with
  // gaps, such as any object with a playing ID and a voice.
  ZuRTPCKey RandomKey(Random& io_r) {
    ZuRTPCKey k;
    const int obj = (int)io_r.Below(4) - 1;
    k.pGameObj = obj < 0 ? nullptr : m_objs[obj];
    if (io_r.Below(2)) k.playingID = 11 + io_r.Below(2);
    if (io_r.Below(3) == 0) k.midiTargetID = 21 + io_r.Below(2);
    if (io_r.Below(4) == 0) k.midiChannel = 1;
    if (io_r.Below(4) == 0) k.midiNote = 60;
    if (io_r.Below(4) == 0) k.pPBI = m_voices[io_r.Below(2)].get();
    return k;
  }
};

TEST_F(GameSyncModel, RandomSequencesAgreeWithABruteForceStore) {
  for (ZuUInt32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Random r(seed);
    Model m;
    std::vector<std::unique_ptr<Target>> owned;
    const ZuReal32 kLevels[] = {0.f, 1.f, 2.f, 3.f};
    for (int step = 0; step < 1500; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      // Cleared each step, so that the lists compared at the end hold only what this step told.
      for (auto& t : owned) t->told.clear();
      std::map<Target*, std::vector<Told>> expected;
      const ZuRTPCKey key = RandomKey(r);
      const Fields kf = FieldsOf(key);
      // 0 to 3 set a value, 4 and 5 remove one, 6 removes by match, 7 adds a target, 8 takes one
      // away and 9 reads. An 8 with no target left becomes a read.
      const ZuUInt32 op = r.Below(10);
      // What each target follows before the step: a changed shape of the tree may move it elsewhere,
      // and it hears of the value it follows afterwards when that differs.
      std::vector<ZuUInt32> before;
      // Has to be read before the operation touches m.values: after an erase the value a target
      // followed can no longer be looked up.
      for (const auto& a : m.targets) before.push_back(a.bOnValue ? m.values[a.at] : m.uDefault);
      // Finds each target's place anew after m.values has changed. With in_bTell it also works out
      // what the target should hear. in_pFellBack is the key whose value was removed with
      // fall-back, and in_broader is the value above it; both matter only to targets that sat on
      // that key.
      auto rehome = [&](bool in_bTell, const Fields* in_pFellBack, ZuUInt32 in_broader) {
        for (size_t i = 0; i < m.targets.size(); ++i) {
          Model::Attached& a = m.targets[i];
          const bool bWasHere = in_pFellBack && a.bOnValue && a.at == *in_pFellBack;
          Fields found;
          a.bOnValue = m.BestMatch(FieldsOf(a.p->key), found);
          a.at = found;
          if (!in_bTell) continue;
          ZuGSValue was, now;
          was.u = before[i];
          now.u = a.bOnValue ? m.values[a.at] : m.uDefault;
          if (bWasHere) {
            // Told of the fall-back, then of where it lands when that is another value.
            ZuGSValue broader;
            broader.u = in_broader;
            // Two messages are possible. Say (X, P) held 3, X has nothing else, (any, P) holds 2
            // and the global key 1. Removing (X, P) falls back up its path and tells 3 to 1; the
            // target then lands on (any, P) and hears 1 to 2.
            if (was.u != broader.u) expected[a.p].push_back({was.f, broader.f});
            was = broader;
          }
          if (was.u != now.u) expected[a.p].push_back({was.f, now.f});
        }
      };
      if (op < 4) {  // set
        ZuGSValue v;
        v.f = kLevels[r.Below(4)];
        m.values[kf] = v.u;
        // Targets already on this key hear the change. Those for which the key has just become the
        // best match move to it and hear the difference from what they followed before. Setting an
        // equal value yields no message.
        rehome(true, nullptr, 0);
        ASSERT_EQ(ZU_Success, Set(key, v.f));
      } else if (op < 6) {  // unset, with and without fall-back
        const bool bFallBack = r.Below(3) != 0;
        const bool bHad = m.HasValue(kf);
        if (bHad) {
          Fields parent;
          // Looked up before the erase, together with the value to fall back to. When no prefix
          // has a value, the default takes its place.
          const bool bParent = m.Parent(kf, parent);
          const ZuUInt32 broader = bParent ? m.values[parent] : m.uDefault;
          m.values.erase(kf);
          // Without fall-back the value goes silently; its targets still move on.
          rehome(bFallBack, &kf, broader);
        }
        // Three outcomes: success when the key had a value, failure when the game sync has an
        // entry but nothing at this key, and not found when there is no entry at all.
        EXPECT_EQ(bHad ? ZU_Success : (m_mgr.GetGameSyncEntry(kGp) ? ZU_Fail : ZU_IDNotFound),
                  m_mgr.UnsetGameSyncValue(kGp, key, nullptr, bFallBack));
      } else if (op == 6) {  // matching removal
        for (auto it = m.values.begin(); it != m.values.end();) {
          const Fields& v = it->first;
          const int d = DepthOf(v);
          // Values at the global key and at any object are never removed by match, whatever the
          // key says.
          bool bGoes = d > 0 && v[0] != 0;
          // Each level the value names, down to the note, must be equal to the key's or left open
          // by the key. Removing with (X, 11) thus takes (X, 11) and (X, 11, 21), but not (X, 12).
          for (int l = 0; l < d && l < 5 && bGoes; ++l) bGoes = kf[l] == kAny[l] || kf[l] == v[l];
          if (bGoes && d <= 4)
            for (int l = d; l < 6; ++l) bGoes = bGoes && kf[l] == kAny[l];
          // A voice's value goes when the key names that voice or none. A value at depth 5 has no
          // such test, so a note's value also goes when the key names a voice under that note.
          if (bGoes && d == 6) bGoes = kf[5] == 0 || kf[5] == v[5];
          if (!bGoes) {
            ++it;
            continue;
          }
          // erase hands back the next position, so the iterator is advanced by hand only for
          // values that stay.
          it = m.values.erase(it);
        }
        // Silently, and the targets are handed on.
        rehome(false, nullptr, 0);
        m_mgr.UnsetValuesMatching(kGp, key);
      } else if (op == 7) {  // a target comes
        owned.emplace_back(new Target(key));
        Fields found;
        const bool bFound = m.BestMatch(kf, found);
        // expected stays empty for this step: registering places the target on its best match but
        // tells it nothing, even when there is a value to follow.
        m.targets.push_back({owned.back().get(), bFound, found});
        ASSERT_EQ(ZU_Success, m_mgr.RegisterGameSyncTarget(kGp, owned.back().get()));
      } else if (op == 8 && !owned.empty()) {  // a target goes
        const size_t i = r.Below((ZuUInt32)owned.size());
        Target* p = owned[i].get();
        bool bListed = false;
        for (size_t j = 0; j < m.targets.size(); ++j)
          if (m.targets[j].p == p) {
            m.targets.erase(m.targets.begin() + j);
            bListed = true;
            break;
          }
        EXPECT_EQ(bListed ? ZU_Success : ZU_Fail, m_mgr.UnregisterGameSyncTarget(kGp, p));
        // The target is destroyed only here, after the manager has dropped its pointer to it.
        owned.erase(owned.begin() + i);
      } else {  // a read
        Fields found;
        const bool bFound = m.BestMatch(kf, found);
        ZuRTPCKey got;
        ZuReal32 f = -1.f;
        const ZURESULT res = m_mgr.GetGameSyncValue(kGp, key, f, &got);
        // Until the first set or registration there is no entry for the game sync. Then there are
        // no values or targets either, so the checks below are skipped.
        if (!m_mgr.GetGameSyncEntry(kGp)) {
          EXPECT_EQ(ZU_IDNotFound, res);
          continue;
        }
        ZuGSValue want;
        want.u = bFound ? m.values[found] : m.uDefault;
        // A set value at any scope is full success; falling back to the default is only partial
        // success. On success got holds the key at which the value was found.
        EXPECT_EQ(bFound ? ZU_Success : ZU_PartialSuccess, res);
        EXPECT_EQ(want.f, f);
        if (bFound) {
          EXPECT_TRUE(FieldsOf(got) == found);
        }
      }
      for (auto& t : owned) {
        // A target without an entry in expected gets an empty list here, so one that was told
        // although nothing changed for it fails as well.
        const std::vector<Told>& want = expected[t.get()];
        ASSERT_EQ(want.size(), t->told.size()) << "target told a wrong number of times; op " << op << " at "
                                               << Describe(kf) << ", target at " << Describe(FieldsOf(t->key));
        for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(want[i] == t->told[i]);
      }
      // The same values at the same keys.
      if (ZuGameSyncEntry* e = m_mgr.GetGameSyncEntry(kGp)) {
        std::map<Fields, ZuUInt32> stored;
        // The tree stores item indices, and the value is reached through Item. The live item count
        // is compared too, so an item left over after its key was removed would show.
        e->m_keyTree.ForEachValue([&](const ZuRTPCKey& in_k, ZuUInt16 in_i) {
          stored[FieldsOf(in_k)] = e->m_keyTree.Item(in_i).gsValue.u;
        });
        ASSERT_EQ(m.values.size(), stored.size()) << "op " << op << " at " << Describe(kf);
        ASSERT_TRUE(m.values == stored) << "op " << op << " at " << Describe(kf);
        ASSERT_EQ(m.values.size(), e->m_keyTree.NumLiveItems());
      }
      // Each target sits on its best match's list, where the model put it, and on that one only.
      for (const auto& a : m.targets) {
        ZuGameSyncEntry* e = m_mgr.GetGameSyncEntry(kGp);
        ZuRTPCKey at;
        const ZuRTPCKey* pAt = e->AttachedKey(a.p, at);
        // FindBestMatch overwrites the key it is given with the key it found, so it gets a copy
        // and the target's own key stays as it was.
        ZuRTPCKey best = a.p->key;
        const bool bBest = e->m_keyTree.FindBestMatch(best) != ZuRTPCKeyIndexTree::kInvalidIndex;
        ASSERT_EQ(a.bOnValue, pAt != nullptr) << "op " << op << " at " << Describe(kf) << ", target at "
                                              << Describe(FieldsOf(a.p->key));
        ASSERT_EQ(bBest, pAt != nullptr);
        if (pAt) {
          EXPECT_TRUE(FieldsOf(*pAt) == a.at) << "op " << op << " at " << Describe(kf) << ", target at "
                                              << Describe(FieldsOf(a.p->key)) << " on " << Describe(FieldsOf(*pAt))
                                              << ", best " << Describe(a.at);
          EXPECT_TRUE(FieldsOf(*pAt) == FieldsOf(best));
        }
        // A target must be on exactly one list: that of a single value, or the one for targets
        // without a value. Two would tell it twice, none would leave it deaf.
        size_t lists = e->targetsWithoutValues.Contains(a.p) ? 1 : 0;
        e->m_keyTree.ForEachValue(
            [&](const ZuRTPCKey&, ZuUInt16 in_i) { lists += e->m_keyTree.Item(in_i).targets.Contains(a.p) ? 1 : 0; });
        ASSERT_EQ(1u, lists);
      }
    }
    // The targets are freed at the end of this seed's round, so they are taken out first. Term
    // then drops the entry, and the next seed starts with an empty store like its model.
    for (auto& t : owned) m_mgr.UnregisterGameSyncTarget(kGp, t.get());
    m_mgr.Term();
  }
}

// ---- edges of scopes, dispatch and values

TEST_F(GameSyncs, ScopeCasesOfTargets) {
  // (X, P) with values at the global key and at X: on X, told of X only; X removed with fall-back tells
  // it (X's value to the global one) once and moves it to the global value.
  ASSERT_EQ(ZU_Success, Set(Key(-1), 1.f));
  ASSERT_EQ(ZU_Success, Set(Key(0), 2.f));
  Target t(Key(0, 11));
  ASSERT_EQ(ZU_Success, m_mgr.RegisterGameSyncTarget(kGp, &t));
  ASSERT_EQ(ZU_Success, Set(Key(-1), 5.f));
  EXPECT_TRUE(t.told.empty()) << "a broader change under a narrower value";
  ASSERT_EQ(ZU_Success, Set(Key(0), 3.f));
  ASSERT_EQ(1u, t.told.size());
  EXPECT_TRUE((Told{2.f, 3.f}) == t.told[0]);
  // The value above Key(0) is also its target's new best match, so the two possible messages
  // become one: 3 to 5.
  ASSERT_EQ(ZU_Success, m_mgr.UnsetGameSyncValue(kGp, Key(0), nullptr, true));
  ASSERT_EQ(2u, t.told.size());
  EXPECT_TRUE((Told{3.f, 5.f}) == t.told[1]);
  ZuRTPCKey at;
  EXPECT_NE(nullptr, m_mgr.GetGameSyncEntry(kGp)->AttachedKey(&t, at));
  EXPECT_TRUE(at == Key(-1));
  ASSERT_EQ(ZU_Success, Set(Key(-1), 6.f));
  EXPECT_EQ(3u, t.told.size());
  m_mgr.UnregisterGameSyncTarget(kGp, &t);

  // Values only at (X, any, T), (any, P) and the global key: (X, P) gets the global value.
  const ZuGameSyncID gp2 = {8, ZuGameSyncType_GameParameter};
  ASSERT_EQ(ZU_Success, Set(Key(1, 0, 21), 10.f, ZuValueMeaning_Independent, nullptr, gp2));
  ASSERT_EQ(ZU_Success, Set(Key(-1, 12), 20.f, ZuValueMeaning_Independent, nullptr, gp2));
  ASSERT_EQ(ZU_Success, Set(Key(-1), 30.f, ZuValueMeaning_Independent, nullptr, gp2));
  // Object 1 has a node because of (1, any, 21), so the search goes into it and not to (any, 12).
  // Nothing there fits a key without a MIDI target, which leaves the global 30.
  EXPECT_EQ(30.f, Get(Key(1, 12), gp2));
  EXPECT_EQ(20.f, Get(Key(2, 12), gp2)) << "an object without values takes (any, P)";
  // There is no node for object 1 with playing ID 12, so the search takes that object's any child
  // and finds MIDI target 21 below it.
  EXPECT_EQ(10.f, Get(Key(1, 12, 21), gp2));
}

TEST_F(GameSyncs, ValueCases) {
  struct Case {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"the same value twice tells nobody the second time; a switch compares its 32 bits",
       [&] {
         Target t(Key(0));
         ASSERT_EQ(ZU_Success, m_mgr.RegisterGameSyncTarget(kGp, &t));
         ASSERT_EQ(ZU_Success, Set(Key(0), 4.f));
         ASSERT_EQ(ZU_Success, Set(Key(0), 4.f));
         EXPECT_EQ(1u, t.told.size());
         m_mgr.UnregisterGameSyncTarget(kGp, &t);
         const ZuGameSyncID sw = {30, ZuGameSyncType_Switch};
         ZuGSValue a, b;
         a.u = 0x7FC00001u;  // two NaN patterns: equal as floats never, different as IDs
         b.u = 0x7FC00002u;
         Target s(Key(0));
         ASSERT_EQ(ZU_Success, m_mgr.RegisterGameSyncTarget(sw, &s));
         ASSERT_EQ(ZU_Success, Set(Key(0), a.f, ZuValueMeaning_Independent, nullptr, sw));
         ASSERT_EQ(ZU_Success, Set(Key(0), a.f, ZuValueMeaning_Independent, nullptr, sw));
         ASSERT_EQ(ZU_Success, Set(Key(0), b.f, ZuValueMeaning_Independent, nullptr, sw));
         // The first a and the b are changes; the repeated a is not. A float comparison would find
         // a NaN different from itself and tell three times. These patterns are accepted because a
         // switch carries IDs, while a game parameter refuses NaN.
         EXPECT_EQ(2u, s.told.size());
         EXPECT_EQ(0x7FC00002u, m_mgr.GetSwitchToUse(Key(0, 11), sw));
         m_mgr.UnregisterGameSyncTarget(sw, &s);
       }},
      {"matching removal with object X keeps the global value and the any object's, even with P",
       [&] {
         ASSERT_EQ(ZU_Success, Set(Key(-1), 1.f));
         ASSERT_EQ(ZU_Success, Set(Key(-1, 11), 2.f));
         ASSERT_EQ(ZU_Success, Set(Key(0, 11), 3.f));
         ASSERT_EQ(ZU_Success, Set(Key(0, 11, 21), 4.f));
         ASSERT_EQ(ZU_Success, Set(Key(1, 11), 5.f));
         m_mgr.UnsetValuesMatching(kGp, Key(0, 11));
         // With both of its values gone, object 0 has no node left, and only then can the any
         // object's value be reached from it.
         EXPECT_EQ(2.f, Get(Key(0, 11, 21))) << "(X, P) and below gone; (any, P) applies";
         EXPECT_EQ(2.f, Get(Key(-1, 11)));
         EXPECT_EQ(1.f, Get(Key(-1)));
         EXPECT_EQ(5.f, Get(Key(1, 11)));
       }},
      {"a voice's value, and a MIDI note's, go with a voice-scoped removal",
       [&] {
         ZuRTPCKey note = Key(0, 11, 21);
         note.midiChannel = 2;
         note.midiNote = 60;
         ZuRTPCKey voice = note;
         voice.pPBI = m_voices[0].get();
         ASSERT_EQ(ZU_Success, Set(note, 1.f));
         ASSERT_EQ(ZU_Success, Set(voice, 2.f));
         EXPECT_EQ(2.f, Get(voice));
         m_voices[0]->RemoveGameSyncScope(voice);
         ZuReal32 f;
         // The note's value was set one level above the voice, yet it is gone too, so only the
         // default remains and the read is a partial success.
         EXPECT_EQ(ZU_PartialSuccess, m_mgr.GetGameSyncValue(kGp, voice, f));
       }},
      {"a fresh manager reads MIDI 131 as 64 at any key",
       [&] {
         CZuGameSyncMgr fresh;
         ASSERT_EQ(ZU_Success, fresh.Init());
         ZuReal32 f = 0.f;
         EXPECT_EQ(ZU_PartialSuccess,
                   fresh.GetGameSyncValue({AssignableMidiControl_PitchBend, ZuGameSyncType_MIDIParameter}, Key(1, 12), f));
         EXPECT_EQ(64.f, f);
         fresh.Term();
       }},
      {"never set nor defaulted: not found; defaulted: the default, partly",
       [&] {
         const ZuGameSyncID gp = {40, ZuGameSyncType_GameParameter};
         ZuReal32 f = 9.f;
         EXPECT_EQ(ZU_IDNotFound, m_mgr.GetGameSyncValue(gp, Key(0), f));
         EXPECT_EQ(9.f, f);
         ASSERT_EQ(ZU_Success, m_mgr.SetDefaultGameSyncValue(gp, 0.25f));
         EXPECT_EQ(ZU_PartialSuccess, m_mgr.GetGameSyncValue(gp, Key(0), f));
         EXPECT_EQ(0.25f, f);
       }},
      {"a default tells only the targets without value",
       [&] {
         const ZuGameSyncID gp = {41, ZuGameSyncType_GameParameter};
         Target without(Key(0)), with(Key(1));
         ASSERT_EQ(ZU_Success, Set(Key(1), 1.f, ZuValueMeaning_Independent, nullptr, gp));
         ASSERT_EQ(ZU_Success, m_mgr.RegisterGameSyncTarget(gp, &without));
         ASSERT_EQ(ZU_Success, m_mgr.RegisterGameSyncTarget(gp, &with));
         ASSERT_EQ(ZU_Success, m_mgr.SetDefaultGameSyncValue(gp, 3.f));
         ASSERT_EQ(1u, without.told.size());
         // The default starts at 0, which is the old value told.
         EXPECT_TRUE((Told{0.f, 3.f}) == without.told[0]);
         EXPECT_TRUE(with.told.empty());
         m_mgr.UnregisterGameSyncTarget(gp, &without);
         m_mgr.UnregisterGameSyncTarget(gp, &with);
       }},
      {"types above Modulator and values that are not finite are refused",
       [&] {
         const ZuGameSyncID bad = {7, (ZuGameSyncType)5};
         Target t(Key(0));
         ZuReal32 f = 0.f;
         EXPECT_EQ(ZU_InvalidParameter, Set(Key(0), 1.f, ZuValueMeaning_Independent, nullptr, bad));
         EXPECT_EQ(ZU_IDNotFound, m_mgr.GetGameSyncValue(bad, Key(0), f));
         EXPECT_EQ(ZU_IDNotFound, m_mgr.RegisterGameSyncTarget(bad, &t));
         EXPECT_EQ(ZU_InvalidParameter, m_mgr.BindGameSyncTo(bad, {3, ZuGameSyncType_Switch},
                                                             (const ZuRTPCGraphPointInteger*)nullptr, 0));
         EXPECT_EQ(ZU_InvalidFloatValue, Set(Key(0), NAN));
         EXPECT_EQ(ZU_InvalidFloatValue, Set(Key(0), INFINITY));
         // ID 0 is refused with the out-of-memory code, not as an invalid parameter.
         EXPECT_EQ(ZU_InsufficientMemory, Set(Key(0), 1.f, ZuValueMeaning_Independent, nullptr, {0, ZuGameSyncType_GameParameter}));
       }},
      {"built-in bindings: bound twice, in the second list only; read without object, not found",
       [&] {
         const ZuGameSyncID gp = {50, ZuGameSyncType_GameParameter};
         ASSERT_EQ(ZU_Success, m_mgr.BindGameSyncToBuiltIn(gp, BuiltInParam_Distance));
         ASSERT_EQ(ZU_Success, m_mgr.BindGameSyncToBuiltIn(gp, BuiltInParam_Azimuth));
         EXPECT_EQ(0u, m_mgr.BuiltInBindings(BuiltInParam_Distance).Length());
         EXPECT_EQ(1u, m_mgr.BuiltInBindings(BuiltInParam_Azimuth).Length());
         ZuReal32 f = 0.f;
         EXPECT_EQ(ZU_IDNotFound, m_mgr.GetGameSyncValue(gp, Key(-1), f));
         m_mgr.SetBuiltInGameSyncValue(BuiltInParam_Azimuth, Key(2), 45.f);
         EXPECT_EQ(ZU_Success, m_mgr.GetGameSyncValue(gp, Key(2), f)) << "an object without emitter keeps its value";
         EXPECT_EQ(45.f, f);
         // Binding to a parameter out of range unbinds: the game sync leaves its old list and
         // joins no other.
         ASSERT_EQ(ZU_Success, m_mgr.BindGameSyncToBuiltIn(gp, (ZuBuiltInParam)12));
         EXPECT_EQ(0u, m_mgr.BuiltInBindings(BuiltInParam_Azimuth).Length()) << "above 9 is none";
       }},
      {"the 65,536th live value of one game sync is refused, the key removed, nothing aliased",
       [&] {
         const ZuGameSyncID gp = {60, ZuGameSyncType_GameParameter};
         ZuRTPCKey k;
         // Items are numbered by a ZuUInt16, and 65,535 of them fit. They take playing IDs 1000 to
         // 66534, each with its own value, so two keys sharing an item would read the same number.
         for (ZuUInt32 i = 0; i < 65535; ++i) {
           k.playingID = 1000 + i;
           ASSERT_EQ(ZU_Success, Set(k, (ZuReal32)i, ZuValueMeaning_Independent, nullptr, gp)) << i;
         }
         k.playingID = 1000 + 65535;
         EXPECT_EQ(ZU_InsufficientMemory, Set(k, -1.f, ZuValueMeaning_Independent, nullptr, gp));
         ZuRTPCKey found;
         ZuReal32 f = 0.f;
         EXPECT_EQ(ZU_PartialSuccess, m_mgr.GetGameSyncValue(gp, k, f, &found)) << "the refused key is gone";
         // Reads the first two and the last value again, where a wrapped index would most likely
         // have overwritten something.
         for (ZuUInt32 i : {0u, 1u, 65534u}) {
           k.playingID = 1000 + i;
           EXPECT_EQ((ZuReal32)i, Get(k, gp)) << i;
         }
         // One removed, one more fits.
         k.playingID = 1000;
         ASSERT_EQ(ZU_Success, m_mgr.UnsetGameSyncValue(gp, k, nullptr, false));
         // The freed item is used again for the key that was refused before. The neighbour at 1001
         // must still read 1.
         k.playingID = 1000 + 65535;
         EXPECT_EQ(ZU_Success, Set(k, 7.f, ZuValueMeaning_Independent, nullptr, gp));
         EXPECT_EQ(7.f, Get(k, gp));
         k.playingID = 1001;
         EXPECT_EQ(1.f, Get(k, gp));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run();
    // Ends the manager after each case, so that no value, binding or default from one is seen by
    // the next.
    m_mgr.Term();
  }
}

TEST_F(GameSyncs, DispatchCases) {
  // A target removing itself, or adding another, while told: each other target once, the added one
  // not in that dispatch.
  Target a(Key(0)), b(Key(0)), c(Key(0)), added(Key(0));
  for (Target* t : {&a, &b, &c}) ASSERT_EQ(ZU_Success, m_mgr.RegisterGameSyncTarget(kGp, t));
  b.onChange = [&] {
    m_mgr.UnregisterGameSyncTarget(kGp, &b);
    m_mgr.RegisterGameSyncTarget(kGp, &added);
  };
  ASSERT_EQ(ZU_Success, Set(Key(0), 1.f));
  EXPECT_EQ(1u, a.told.size());
  EXPECT_EQ(1u, b.told.size());
  EXPECT_EQ(1u, c.told.size());
  EXPECT_TRUE(added.told.empty());
  b.onChange = nullptr;
  ASSERT_EQ(ZU_Success, Set(Key(0), 2.f));
  // b took itself out during the first dispatch, so its count stays at 1, while the target it
  // added hears this second change.
  EXPECT_EQ(1u, b.told.size());
  EXPECT_EQ(1u, added.told.size());

  // A removal asked for while the value's targets are told: the value stays until the dispatch ends
  // and goes with the next change at that key.
  GlobalTarget g;
  ASSERT_EQ(ZU_Success, Set(Key(-1), 9.f));
  ASSERT_EQ(ZU_Success, m_mgr.RegisterGameSyncGlobalTarget(kGp, &g));
  bool bInside = false;
  a.onChange = [&] {
    // The change made inside the dispatch can tell a again. The flag keeps that call from starting
    // yet another change.
    if (bInside) return;
    bInside = true;
    // Calls the manager itself, because Set passes false for the last argument; true asks for the
    // value to be removed once it has been set.
    EXPECT_EQ(ZU_Success, m_mgr.SetGameSyncValue(kGp, Key(0), 3.f, nullptr, ZuValueMeaning_Independent, true));
    EXPECT_EQ(3.f, Get(Key(0))) << "kept while its targets are being told";
  };
  ASSERT_EQ(ZU_Success, Set(Key(0), 4.f));
  a.onChange = nullptr;
  // By the time the outer Set returns, the value at Key(0) is gone and the key reads the global 9.
  EXPECT_EQ(9.f, Get(Key(0, 11))) << "removed as the change whose dispatch it waited for ends";
  ZuRTPCKey at;
  EXPECT_NE(nullptr, m_mgr.GetGameSyncEntry(kGp)->AttachedKey(&c, at));
  EXPECT_TRUE(at == Key(-1)) << "its targets fell back";
  EXPECT_FALSE(g.told.empty());
  EXPECT_TRUE(g.keys.back() == Key(0));
  for (Target* t : {&a, &c, &added}) m_mgr.UnregisterGameSyncTarget(kGp, t);
  EXPECT_EQ(ZU_Success, m_mgr.UnregisterGameSyncGlobalTarget(kGp, &g));
  // A second unregistration finds nothing to remove and says so.
  EXPECT_EQ(ZU_Fail, m_mgr.UnregisterGameSyncGlobalTarget(kGp, &g));
}

TEST_F(GameSyncs, ScopeOwnersRemoveTheirValues) {
  // Switches end before game parameters; values at the global key or MIDI-only keys are nobody's.
  const ZuGameSyncID sw = {30, ZuGameSyncType_Switch};
  ASSERT_EQ(ZU_Success, Set(Key(0), 1.f));
  ASSERT_EQ(ZU_Success, Set(Key(0), 2.f, ZuValueMeaning_Independent, nullptr, sw));
  ASSERT_EQ(ZU_Success, Set(Key(-1, 0, 21), 3.f));
  // The object's record names two game syncs. The value at (any, any, 21) names no object and adds
  // nothing to it.
  ASSERT_EQ(2u, m_objs[0]->m_scopeUsers.Length());
  EXPECT_TRUE(m_objs[0]->m_scopeUsers[1] == sw);
  m_objs[0]->RemoveGameSyncScope(Key(0));
  EXPECT_EQ(0u, m_objs[0]->m_scopeUsers.Length());
  ZuReal32 f = 0.f;
  EXPECT_EQ(ZU_PartialSuccess, m_mgr.GetGameSyncValue(kGp, Key(0), f));
  EXPECT_EQ(0u, m_mgr.GetSwitchToUse(Key(0), sw));
  // Object 1 has no node, so the read goes by any object and any playing ID to MIDI target 21,
  // whose value outlived the object's removal.
  EXPECT_EQ(3.f, Get(Key(1, 0, 21)));
  // A value at (X, P) belongs to P's record, not to X.
  ASSERT_EQ(ZU_Success, Set(Key(0, 11), 4.f));
  EXPECT_EQ(0u, m_objs[0]->m_scopeUsers.Length());
}

TEST_F(GameSyncs, SwitchFollowsAGameParameterByRanges) {
  const ZuGameSyncID gp = {70, ZuGameSyncType_GameParameter}, sw = {71, ZuGameSyncType_Switch};
  // Each point opens a range that holds its own lower bound and lasts until the next point: 49.9
  // gives 1001 and 50 gives 1002. Below the first point the first ID applies, from the last point
  // on the last one. The IDs are never blended, whatever the interpolation says.
  const ZuRTPCGraphPointInteger points[] = {{0.f, 1001, ZuCurveInterpolation_Linear},
                                            {50.f, 1002, ZuCurveInterpolation_Linear},
                                            {80.f, 1003, ZuCurveInterpolation_Linear}};
  ASSERT_EQ(ZU_Success, m_mgr.SetDefaultGameSyncValue(sw, 999.f));
  EXPECT_EQ(0u, m_mgr.GetSwitchToUse(Key(0), sw)) << "a switch's default is never used";
  Target t(Key(0));
  ASSERT_EQ(ZU_Success, m_mgr.RegisterGameSyncTarget(sw, &t));
  ASSERT_EQ(ZU_Success, m_mgr.BindGameSyncTo(gp, sw, points, 3));
  // The game parameter has not been set yet, and the switch already takes an ID from the ranges
  // instead of 0.
  EXPECT_EQ(1001u, m_mgr.GetSwitchToUse(Key(0), sw));
  struct Case {
    ZuReal32 f;
    ZuUniqueID want;
  } cases[] = {{-5.f, 1001}, {0.f, 1001}, {49.9f, 1001}, {50.f, 1002}, {79.f, 1002}, {80.f, 1003}, {500.f, 1003}};
  for (const Case& c : cases) {
    ASSERT_EQ(ZU_Success, Set(Key(0), c.f, ZuValueMeaning_Independent, nullptr, gp));
    EXPECT_EQ(c.want, m_mgr.GetSwitchToUse(Key(0), sw)) << c.f;
    EXPECT_EQ(c.want, m_mgr.GetSwitchToUse(Key(0, 11), sw)) << "narrower keys follow too";
  }
  ASSERT_FALSE(t.told.empty()) << "the follower's targets are told as the leader moves";
  // Targets hear a switch through the float arguments, so the ID has to be read back from the
  // float's bits.
  ZuGSValue last;
  last.f = t.told.back().fNew;
  EXPECT_EQ(1003u, last.u);
  EXPECT_EQ(ZU_Fail, Set(Key(0), 1.f, ZuValueMeaning_Independent, nullptr, sw)) << "a follower takes no value";
  // Once unbound, the switch takes values of its own again.
  m_mgr.UnbindGameSync(sw);
  EXPECT_EQ(ZU_Success, Set(Key(0), 1.f, ZuValueMeaning_Independent, nullptr, sw));
  m_mgr.UnregisterGameSyncTarget(sw, &t);
  // A state group's switch comes from the state manager.
  CZuStateMgr states;
  ASSERT_EQ(ZU_Success, states.AddStateGroup(5));
  states.SetStateInternal(5, 55, true, true);
  // Points at a local, so the global is cleared again below, before states goes out of scope.
  g_pStateMgr = &states;
  EXPECT_EQ(55u, m_mgr.GetSwitchToUse(Key(0), {5, ZuGameSyncType_State}));
  Target st(Key(0));
  EXPECT_EQ(ZU_Success, m_mgr.RegisterGameSyncTarget({5, ZuGameSyncType_State}, &st));
  g_pStateMgr = nullptr;
}

// The game parameter's value divided by 10, from 0 to 100.
ZuRtpcCurve* TenthCurve(ZuRtpcCurveArray& io_curves) {
  ZuRtpcCurveParams cp{};
  cp.rtpcID = kGp.id;
  cp.rtpcType = ZuGameSyncType_GameParameter;
  cp.curveID = 1;
  cp.numPoints = 2;
  const ZuRTPCGraphPoint pts[] = {{0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, 10.f, ZuCurveInterpolation_Linear}};
  ZuRtpcCurve* pCurve = nullptr;
  // The curve belongs to io_curves, which the caller must end with Term before the live count is
  // compared. Null comes back when adding it fails.
  return io_curves.Add(ZuRtpcCurve::ParameterNode, 0, cp, pts, &pCurve) == ZU_Success ? pCurve : nullptr;
}

TEST_F(GameSyncs, CurveCacheConvertsOncePerInput) {
  ZuRtpcCurveArray curves;
  ZuRtpcCurve* pCurve = TenthCurve(curves);
  ASSERT_NE(nullptr, pCurve);
  ASSERT_EQ(ZU_Success, Set(Key(0), 20.f));
  ASSERT_EQ(ZU_Success, Set(Key(1), 70.f));
  EXPECT_FLOAT_EQ(2.f, m_mgr.GetRtpcCurveValue(pCurve, Key(0)));
  EXPECT_FLOAT_EQ(7.f, m_mgr.GetRtpcCurveValue(pCurve, Key(1)));
  // Alternating hits the cache: poisoning the table shows any conversion.
  const ZuUInt8 slot = pCurve->m_cacheIndex;
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(2.f, m_mgr.GetRtpcCurveValue(pCurve, Key(0)));
    EXPECT_FLOAT_EQ(7.f, m_mgr.GetRtpcCurveValue(pCurve, Key(1)));
  }
  EXPECT_EQ(slot, pCurve->m_cacheIndex) << "no conversion stored";
  curves.Term();
}

// ---- ramps through the transition manager, against their closed form

// A curve read while its game sync stands still answers from its memo; every change that can move
// the value read, at any scope, and the manager's end take it away.
TEST_F(GameSyncs, CurveMemoFollowsEveryChange) {
  ZuRtpcCurveArray curves;
  ZuRtpcCurve* pCurve = TenthCurve(curves);
  ASSERT_NE(nullptr, pCurve);
  // Has no value of its own at first, so it reads the global 20. The changes below reach it from
  // different scopes.
  const ZuRTPCKey voice = Key(0, 11, 0, 0);
  ASSERT_EQ(ZU_Success, Set(ZuRTPCKey(), 20.f));
  EXPECT_FLOAT_EQ(2.f, m_mgr.GetRtpcCurveValue(pCurve, voice));
  EXPECT_EQ(&m_mgr, pCurve->m_memo.pOwner);
  EXPECT_FLOAT_EQ(2.f, m_mgr.GetRtpcCurveValue(pCurve, voice));
  // Run in this order, each building on the one before. The voice reads 50, then 30, then the
  // object's 50 again, then the global 20, and last the default 90, so the curve gives 5, 3, 5, 2
  // and 9.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"object value", [&] { Set(Key(0), 50.f); }},
      {"voice value", [&] { Set(voice, 30.f); }},
      {"voice value removed", [&] { m_mgr.UnsetGameSyncValue(kGp, voice, nullptr, true); }},
      {"object's values end", [&] { m_mgr.UnsetValuesMatching(kGp, Key(0)); }},
      {"default", [&] { m_mgr.UnsetGameSyncValue(kGp, ZuRTPCKey(), nullptr, false); m_mgr.SetDefaultGameSyncValue(kGp, 90.f); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.first);
    c.second();
    ZuReal32 x = 0.f;
    m_mgr.GetGameSyncValue(kGp, voice, x);
    // Read twice: the first read has to notice the change, and the second must give the same once
    // the memo may answer.
    EXPECT_FLOAT_EQ(x / 10.f, m_mgr.GetRtpcCurveValue(pCurve, voice));
    EXPECT_FLOAT_EQ(x / 10.f, m_mgr.GetRtpcCurveValue(pCurve, voice));
  }
  // Another key, and a value computed on demand, are not answered from it.
  EXPECT_FLOAT_EQ(9.f, m_mgr.GetRtpcCurveValue(pCurve, Key(1)));
  m_mgr.BindGameSyncToBuiltIn(kGp, BuiltInParam_Distance);
  m_mgr.GetRtpcCurveValue(pCurve, voice);
  // A built-in value can change without any set on this game sync, so while bound the curve must
  // keep no memo. Once the binding is gone, the next read fills it again.
  EXPECT_EQ(nullptr, pCurve->m_memo.pOwner);
  m_mgr.BindGameSyncToBuiltIn(kGp, BuiltInParam_None);
  m_mgr.GetRtpcCurveValue(pCurve, voice);
  EXPECT_EQ(&m_mgr, pCurve->m_memo.pOwner);
  // A manager that ended (its entries freed) and started again is asked afresh.
  m_mgr.Term();
  ASSERT_EQ(ZU_Success, m_mgr.Init());
  ASSERT_EQ(ZU_Success, Set(ZuRTPCKey(), 40.f));
  EXPECT_FLOAT_EQ(4.f, m_mgr.GetRtpcCurveValue(pCurve, voice));
  curves.Term();
}

TEST_F(GameSyncs, RampsFollowTheirClosedForm) {
  // A linear ramp of 1000 ms over the global scope from 0 to 100.
  {
    const TransParamsBase tp = {1000, ZuCurveInterpolation_Linear};
    const ZuGameSyncTransitionParams p = {&tp, false, true};
    ASSERT_EQ(ZU_Success, Set(Key(-1), 0.f));
    NewRamp();
    ASSERT_EQ(ZU_Success, Set(Key(-1), 100.f, ZuValueMeaning_Independent, &p));
    EXPECT_EQ(0.f, Get(Key(-1))) << "no step before the first buffer";
    const ZuUInt32 uTicks = CZuTransition::DurationInTicks(1000);
    // Buffer i of uTicks should read 100 * i / uTicks. The two buffers past the end check that the
    // value stays at 100 and doesn't overshoot. The read is made at a narrower key, which follows
    // the ramp of the global value.
    for (ZuUInt32 i = 1; i <= uTicks + 2; ++i) {
      Buffer();
      const double want = i >= uTicks ? 100.0 : 100.0 * i / uTicks;
      EXPECT_NEAR(want, Get(Key(0, 11)), 1e-3) << "buffer " << i;
    }
    // A finished ramp has to leave the list, or it would be processed with each further buffer.
    EXPECT_TRUE(m_transitions.m_ActiveTransitionsList_Fade.IsEmpty());
  }
  // Slew rate: rising at 50 per second, falling at 200; fUp 0 makes a rise immediate.
  {
    const ZuGameSyncID gp = {80, ZuGameSyncType_GameParameter};
    // The rates are units per second, so the time depends on the distance: 10 up at 50 per second
    // takes 200 ms, and 10 down at 200 per second takes 50 ms.
    ASSERT_EQ(ZU_Success, m_mgr.SetGameSyncInterpolation(gp, ZuTransitionRampingType_SlewRate, 50.f, 200.f));
    ASSERT_EQ(ZU_Success, Set(Key(0), 0.f, ZuValueMeaning_Independent, nullptr, gp));
    NewRamp();
    ASSERT_EQ(ZU_Success, Set(Key(0), 10.f, ZuValueMeaning_Independent, nullptr, gp));  // 200 ms
    const ZuUInt32 uUp = CZuTransition::DurationInTicks(200);
    for (ZuUInt32 i = 1; i <= uUp; ++i) {
      Buffer();
      EXPECT_NEAR(10.0 * i / uUp, Get(Key(0), gp), 1e-3) << "rise, buffer " << i;
    }
    NewRamp();
    ASSERT_EQ(ZU_Success, Set(Key(0), 0.f, ZuValueMeaning_Independent, nullptr, gp));  // 50 ms
    const ZuUInt32 uDown = CZuTransition::DurationInTicks(50);
    for (ZuUInt32 i = 1; i <= uDown; ++i) {
      Buffer();
      EXPECT_NEAR(10.0 - 10.0 * i / uDown, Get(Key(0), gp), 1e-3) << "fall, buffer " << i;
    }
    ASSERT_EQ(ZU_Success, m_mgr.SetGameSyncInterpolation(gp, ZuTransitionRampingType_SlewRate, 0.f, 200.f));
    ASSERT_EQ(ZU_Success, Set(Key(0), 40.f, ZuValueMeaning_Independent, nullptr, gp));
    EXPECT_EQ(40.f, Get(Key(0), gp)) << "fUp 0: a rise is immediate";
    NewRamp();
    ASSERT_EQ(ZU_Success, Set(Key(0), 20.f, ZuValueMeaning_Independent, nullptr, gp));
    EXPECT_EQ(40.f, Get(Key(0), gp)) << "a fall is still limited";
    // The fall from 40 to 20 would take 100 ms at this rate, so nothing has moved before the first
    // buffer, and after it the value has only begun to drop.
    Buffer();
    EXPECT_LT(Get(Key(0), gp), 40.f);
  }
}

TEST_F(GameSyncs, OffsetDuringARampAddsToItsTarget) {
  const TransParamsBase tp = {1000, ZuCurveInterpolation_Linear};
  const ZuGameSyncTransitionParams p = {&tp, false, true};
  ASSERT_EQ(ZU_Success, Set(Key(0), 0.f));
  NewRamp();
  ASSERT_EQ(ZU_Success, Set(Key(0), 100.f, ZuValueMeaning_Independent, &p));
  for (int i = 0; i < 10; ++i) Buffer();
  // Checks that the ramp is really under way. Otherwise the offset below would be added to a value
  // at rest, and the test would prove nothing about ramps.
  const ZuReal32 mid = Get(Key(0));
  ASSERT_GT(mid, 0.f);
  ASSERT_LT(mid, 100.f);
  // The ramp was heading for 100, so the new target is 110. Adding to the current value would end
  // at mid + 10 instead.
  ASSERT_EQ(ZU_Success, Set(Key(0), 10.f, ZuValueMeaning_Offset, &p));
  for (int i = 0; i < 200; ++i) Buffer();
  EXPECT_FLOAT_EQ(110.f, Get(Key(0))) << "the ramp's target, not the current value, plus the offset";
  // Without a ramp, the offset adds to the value the key sees.
  ASSERT_EQ(ZU_Success, Set(Key(1, 11), 5.f, ZuValueMeaning_Offset));
  // Nothing is set at the key or above it on its path, so the offset is added to the default 0.
  EXPECT_EQ(5.f, Get(Key(1, 11)));
  ASSERT_EQ(ZU_Success, Set(Key(-1), 2.f));
  ASSERT_EQ(ZU_Success, Set(Key(2), 3.f, ZuValueMeaning_Offset));
  // The key had no value, so it starts from the global 2 that it sees; 2 + 3 is then stored at the
  // object, and the global value stays 2.
  EXPECT_EQ(5.f, Get(Key(2)));
}

TEST_F(GameSyncs, ARampedResetFallsBackAndThenGoes) {
  const TransParamsBase tp = {500, ZuCurveInterpolation_Linear};
  const ZuGameSyncTransitionParams p = {&tp, false, true};
  ASSERT_EQ(ZU_Success, Set(Key(-1), 10.f));
  ASSERT_EQ(ZU_Success, Set(Key(0), 50.f));
  Target t(Key(0));
  ASSERT_EQ(ZU_Success, m_mgr.RegisterGameSyncTarget(kGp, &t));
  NewRamp();
  ASSERT_EQ(ZU_Success, m_mgr.UnsetGameSyncValue(kGp, Key(0), &p, true));
  EXPECT_EQ(50.f, Get(Key(0))) << "the removal waits for the ramp";
  for (int i = 0; i < 40; ++i) Buffer();
  ZuRTPCKey found;
  ZuReal32 f = 0.f;
  // Both the ramp's end value and the global value are 10, so the number can't show that the
  // object's value is gone. Only the key found tells them apart.
  EXPECT_EQ(ZU_Success, m_mgr.GetGameSyncValue(kGp, Key(0), f, &found));
  EXPECT_EQ(10.f, f);
  EXPECT_TRUE(found == Key(-1)) << "the value went at the ramp's end";
  ASSERT_FALSE(t.told.empty());
  EXPECT_EQ(10.f, t.told.back().fNew);
  ZuRTPCKey at;
  EXPECT_NE(nullptr, m_mgr.GetGameSyncEntry(kGp)->AttachedKey(&t, at));
  EXPECT_TRUE(at == Key(-1));
  m_mgr.UnregisterGameSyncTarget(kGp, &t);
}

// ---- allocation failures

TEST_F(GameSyncs, AllocationFailuresLeaveNothingHalfAttached) {
  const ZuGameSyncID sw = {31, ZuGameSyncType_Switch};
  const ZuRTPCGraphPointInteger points[] = {{0.f, 1, 4}, {10.f, 2, 4}};
  Target t(Key(0, 11)), u(Key(0));
  long live = 0;
  // The body runs again and again with allocations made to fail and returns true only when each
  // call succeeded. It must therefore check results without stopping early, and leave the manager,
  // the objects and the voices as it found them for the next run.
  const long failing = ZuTest::SweepAllocationFailures(
      [&]() {
        bool bOk = true;
        const ZURESULT r1 = Set(Key(-1), 1.f);
        // t first follows (any object, 11); the object's value then takes it from there.
        const ZURESULT r7 = Set(Key(-1, 11), 4.f);
        const ZURESULT r2 = m_mgr.RegisterGameSyncTarget(kGp, &t);
        const ZURESULT r3 = m_mgr.RegisterGameSyncTarget(kGp, &u);
        const ZURESULT r4 = Set(Key(0), 2.f);
        const ZURESULT r5 = Set(Key(0, 11, 21, 0), 3.f);
        const ZURESULT r6 = m_mgr.BindGameSyncTo({kGp.id, kGp.type}, sw, points, 2);
        // Removals hand their targets on: the (0, 11) scope ends, then (0) falls back.
        m_mgr.UnsetValuesMatching(kGp, Key(0, 11));
        m_mgr.UnsetGameSyncValue(kGp, Key(0), nullptr, true);
        for (ZURESULT r : {r1, r2, r3, r4, r5, r6, r7}) {
          EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory || r == ZU_IDNotFound) << r;
          bOk = bOk && r == ZU_Success;
        }
        // Whatever failed, every attached target sits on the value its key reads, and a value that was
        // refused is not there.
        ZuGameSyncEntry* e = m_mgr.GetGameSyncEntry(kGp);
        for (Target* p : {&t, &u}) {
          if (!e || !e->HasTarget(p)) continue;
          ZuRTPCKey at, best = p->key;
          ZuGSValue v;
          // GetValue narrows best to the key that holds the value and returns false when only the
          // default applies. In that case the target must be on no value's list.
          const bool bValue = e->GetValue(best, v);
          EXPECT_EQ(bValue, e->AttachedKey(p, at) != nullptr);
          if (bValue) {
            EXPECT_TRUE(at == best);
          }
        }
        if (e && r4 != ZU_Success) {
          EXPECT_NE(2.f, Get(Key(0)));
        }
        if (r6 == ZU_Success && m_mgr.GetGameSyncEntry(sw) && m_mgr.GetGameSyncEntry(sw)->pGameSyncBinding) {
          // What Key(0) can still read is the global 1 or the default 0, both below 10, so the
          // first range applies whichever calls failed.
          EXPECT_EQ(1u, m_mgr.GetSwitchToUse(Key(0), sw));
        }
        m_mgr.UnregisterGameSyncTarget(kGp, &t);
        m_mgr.UnregisterGameSyncTarget(kGp, &u);
        EXPECT_FALSE(e && (e->HasTarget(&t) || e->HasTarget(&u))) << "a target left behind";
        // The scope records of the object and the voice.
        for (CZuRegisteredObj* o : m_objs) o->m_scopeUsers.Term();
        for (auto& v : m_voices) v->m_scopeUsers.Term();
        m_mgr.Term();
        ++live;
        return bOk;
      });
  EXPECT_GT(failing, 3);
  // live counts the runs, so at least one of them must have got through without failing.
  EXPECT_GT(live, failing);
}

}  // namespace

namespace {

// Once the values and targets are in place, changing, reading and telling allocate nothing.
TEST_F(GameSyncs, SteadyStateAllocatesNothing) {
  // Targets sit at, above, below and beside the keys that change, so the loop tells some, passes
  // over others and still has to search for their values.
  Target targets[10] = {Target(Key(0, 11)), Target(Key(0, 12)), Target(Key(0)), Target(Key(1)), Target(Key(-1)),
                        Target(Key(0, 11, 21)), Target(Key(2, 11)), Target(Key(1, 12)), Target(Key(0, 11, 0, 0)),
                        Target(Key(-1, 12))};
  for (Target& t : targets) ASSERT_EQ(ZU_Success, m_mgr.RegisterGameSyncTarget(kGp, &t));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ZU_Success, Set(Key(i), 1.f));
  ASSERT_EQ(ZU_Success, Set(Key(0, 11, 0, 0), 1.f));
  // Counted after the setup. The told vectors grow during the loop through the standard allocator,
  // so what is compared here has to be the memory manager's allocations alone.
  const long before = MemHooks::AllocationCount();
  for (int n = 0; n < 1000; ++n) {
    // An object comes round every third step, and (n + 3) & 7 always differs from n & 7, so after
    // the first round each of these sets is a real change that has to be told.
    ASSERT_EQ(ZU_Success, Set(Key(n % 3), (ZuReal32)(n & 7)));
    ASSERT_EQ(ZU_Success, Set(Key(0, 11, 0, 0), (ZuReal32)(n & 3)));
    EXPECT_EQ((ZuReal32)(n & 7), Get(Key(n % 3, 12)));
  }
  EXPECT_EQ(before, MemHooks::AllocationCount());
  EXPECT_FALSE(targets[2].told.empty());
  for (Target& t : targets) m_mgr.UnregisterGameSyncTarget(kGp, &t);
}

}  // namespace

namespace {

// The same trie with modulator contexts as values: each removal hands the context back once.
TEST_F(GameSyncs, ModulatorContextTreeHandsEachRemovedContextBack) {
  ZuModulatorCtxTree tree;
  CZuModulatorCtx* ctx[4];
  // Made-up addresses that are only stored and compared, never followed. That is enough to see
  // which context comes back.
  for (int i = 0; i < 4; ++i) ctx[i] = reinterpret_cast<CZuModulatorCtx*>((ZuUIntPtr)(0x1000 * (i + 1)));
  const ZuRTPCKey keys[4] = {Key(-1), Key(0), Key(0, 11), Key(-1, 11)};
  for (int i = 0; i < 4; ++i) {
    bool bExists;
    ZuModTreeValue* pParent = nullptr;
    ZuModTreeValue* p = tree.Set(keys[i], bExists, &pParent);
    ASSERT_NE(nullptr, p);
    EXPECT_FALSE(bExists);
    // Set only makes room for the key and returns the place; the caller fills in the context.
    p->pCtx = ctx[i];
  }
  ZuRTPCKey q = Key(0, 11, 21);
  ASSERT_NE(nullptr, tree.FindBestMatch(q));
  // The first search has already turned q into (0, 11). Searching with the narrowed key must give
  // the same context.
  EXPECT_EQ(ctx[2], tree.FindBestMatch(q)->pCtx);
  std::vector<CZuModulatorCtx*> seen;
  tree._ForEachMatching(Key(0), [&](ZuModTreeValue& in_v) { seen.push_back(in_v.pCtx); });
  EXPECT_EQ(2u, seen.size()) << "the object's two contexts; the global and any object's stay";
  std::vector<CZuModulatorCtx*> released;
  tree.UnsetMatchingIfNotGlobal(Key(0), [&](ZuModTreeValue& in_v) { released.push_back(in_v.pCtx); });
  // The removal must hand back the same contexts as the visit, once each and in the same order.
  EXPECT_EQ(seen, released);
  ZuRTPCKey g = Key(2, 11);
  EXPECT_EQ(ctx[3], tree.FindBestMatch(g)->pCtx);
  released.clear();
  tree.Term([&](ZuModTreeValue& in_v) { released.push_back(in_v.pCtx); });
  // The global context and the any object's are the two left. Term hands them back too, so the
  // owner of the contexts can free them.
  EXPECT_EQ(2u, released.size());
  EXPECT_TRUE(tree.IsEmpty());
}

}  // namespace

namespace {

// Many voices under one playing ID lose their values at once, in several orders: the others keep
// theirs, a voice without one falls back to the playing ID's value, and a voice set again is found.
TEST_F(GameSyncs, ManyVoicesLeaveAtOnceAndTheRestStay) {
  const int kVoices = 1000;
  CZuRegisteredObj* const obj = reinterpret_cast<CZuRegisteredObj*>((ZuUIntPtr)0x5000);
  auto voiceKey = [&](int in_i, ZuPlayingID in_pid = 5) {
    ZuRTPCKey k;
    k.pGameObj = obj;
    k.playingID = in_pid;
    // Made-up voice addresses, 16 apart and rising with in_i, so the tree's order of voices is
    // also the order of their numbers.
    k.pPBI = reinterpret_cast<CZuPBI*>((ZuUIntPtr)(0x10000 + 16 * in_i));
    return k;
  };
  ZuRTPCKey parent;
  parent.pGameObj = obj;
  parent.playingID = 5;
  struct Row {
    const char* what;
    std::function<bool(int)> leaves;
    // The order of removal is varied because taking voices out from the front and from the back
    // works on different ends of the same list of siblings.
    bool bDescending;
  };
  const Row rows[] = {
      {"ascending, all but every 7th", [](int i) { return i % 7 != 0; }, false},
      {"descending, all but every 7th", [](int i) { return i % 7 != 0; }, true},
      {"the first half", [&](int i) { return i < kVoices / 2; }, false},
      {"every other", [](int i) { return i % 2 == 0; }, false},
      {"all but the last", [&](int i) { return i != kVoices - 1; }, false},
      {"all", [](int) { return true; }, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ZuRTPCKeyTree<ZuUInt16> tree;
    bool bExists;
    *tree.Set(parent, bExists, nullptr) = 0xFFFF;
    for (int i = 0; i < kVoices; ++i) {
      ZuUInt16* p = tree.Set(voiceKey(i), bExists, nullptr);
      ASSERT_NE(nullptr, p);
      *p = (ZuUInt16)i;
    }
    // Another playing ID's voice, outside the removal.
    *tree.Set(voiceKey(3, 6), bExists, nullptr) = 7777;
    for (int n = 0; n < kVoices; ++n) {
      const int i = r.bDescending ? kVoices - 1 - n : n;
      // The rest stay: with every 7th kept, that is 0, 7 and so on up to 994, or 143 voices.
      if (r.leaves(i)) {
        ASSERT_TRUE(tree.Unset(voiceKey(i))) << i;
      }
    }
    int survivors = 0;
    for (int i = 0; i < kVoices; ++i) {
      ZuUInt16* p = tree.FindExact(voiceKey(i));
      ZuRTPCKey q = voiceKey(i);
      const ZuUInt16* best = tree.FindBestMatch(q);
      ASSERT_NE(nullptr, best);
      if (r.leaves(i)) {
        EXPECT_EQ(nullptr, p) << i;
        // 0xFFFF is the playing ID's own value and can't be mistaken for a voice, whose values run
        // from 0 to 999.
        EXPECT_EQ(0xFFFF, *best) << i;
        EXPECT_EQ(nullptr, q.pPBI) << "the key becomes the playing ID's";
      } else {
        ++survivors;
        ASSERT_NE(nullptr, p) << i;
        EXPECT_EQ(i, *p);
        EXPECT_EQ(i, *best);
      }
    }
    // Tree order: the playing ID's value, its voices ascending, then the other playing ID.
    std::vector<ZuUInt16> order;
    tree.ForEachValue([&](const ZuRTPCKey&, ZuUInt16 in_v) { order.push_back(in_v); });
    // The two extra are the values of the playing IDs 5 and 6. The first holds the parent's
    // marker, the second belongs to voice 3.
    ASSERT_EQ((size_t)survivors + 2, order.size());
    EXPECT_EQ(0xFFFF, order.front());
    EXPECT_EQ(7777, order.back());
    EXPECT_TRUE(std::is_sorted(order.begin() + 1, order.end() - 1));
    // A voice that left comes back, the others stay away.
    for (int i = 0; i < kVoices; i += 3) {
      // Only voices that left are set again. They get i + 1, so an old value i showing up again
      // would be noticed.
      if (!r.leaves(i)) continue;
      ZuUInt16* p = tree.Set(voiceKey(i), bExists, nullptr);
      ASSERT_NE(nullptr, p);
      EXPECT_FALSE(bExists) << i;
      *p = (ZuUInt16)(i + 1);
    }
    for (int i = 0; i < kVoices; ++i) {
      ZuUInt16* p = tree.FindExact(voiceKey(i));
      if (!r.leaves(i)) {
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(i, *p);
      } else if (i % 3 == 0) {
        ASSERT_NE(nullptr, p) << i;
        EXPECT_EQ(i + 1, *p);
      } else {
        EXPECT_EQ(nullptr, p) << i;
      }
    }
    // The playing ID's removal takes its value and every voice under it, the other playing ID stays.
    int removed = 0;
    tree.UnsetMatchingIfNotGlobal(parent, [&](ZuUInt16&) { ++removed; });
    // Greater even when no voice survived, because the playing ID's own value is handed over as
    // well, along with the voices that came back.
    EXPECT_GT(removed, survivors);
    EXPECT_EQ(nullptr, tree.FindExact(voiceKey(kVoices - 1)));
    ASSERT_NE(nullptr, tree.FindExact(voiceKey(3, 6)));
    // The last value left. Once it goes, the nodes above it must go too for the tree to be empty.
    ASSERT_TRUE(tree.Unset(voiceKey(3, 6)));
    EXPECT_TRUE(tree.IsEmpty());
  }
}

}  // namespace
