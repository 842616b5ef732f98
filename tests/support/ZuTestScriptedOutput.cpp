/*
 * Answers the output manager's data-needed query from a queue of counts, then with a fallback
 * value once the queue is empty. Install hooks NextCount in, Script loads the answers, and a query
 * also settles any reset raised before it. One lock guards the script, the query count and this
 * code's use of the reset counters.
 */
#include "ZuTestScriptedOutput.h"

#include <deque>
#include <mutex>

#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"

namespace ZuTest {

namespace {

std::mutex s_lock;
std::deque<ZuUInt32> s_script;
ZuUInt32 s_uThen = 0;
ZuUInt32 s_uQueries = 0;

ZuUInt32 NextCount(void*) {
  std::lock_guard<std::mutex> lock(s_lock);
  ++s_uQueries;
  // Asking the devices handles the reset they raised.
  CZuOutputMgr::m_uLastReset = CZuOutputMgr::m_uResetDevice.load();
  // After Script({2, 0}, 1) the answers are 2, 0, 1, 1 and so on.
  if (s_script.empty()) return s_uThen;
  const ZuUInt32 uCount = s_script.front();
  s_script.pop_front();
  return uCount;
}

}  // namespace

// Until Script is called, queries get 0.
void ScriptedOutput::Install() {
  CZuOutputMgr::ResetStandIn();
  std::lock_guard<std::mutex> lock(s_lock);
  s_script.clear();
  s_uThen = 0;
  s_uQueries = 0;
  CZuOutputMgr::s_pfnDataNeeded = NextCount;
}

void ScriptedOutput::Uninstall() {
  std::lock_guard<std::mutex> lock(s_lock);
  s_script.clear();
  CZuOutputMgr::ResetStandIn();
}

void ScriptedOutput::Script(std::initializer_list<ZuUInt32> in_counts, ZuUInt32 in_uThen) {
  std::lock_guard<std::mutex> lock(s_lock);
  // Replaces answers not yet used; the query count runs on.
  s_script.assign(in_counts.begin(), in_counts.end());
  s_uThen = in_uThen;
}

ZuUInt32 ScriptedOutput::Queries() {
  std::lock_guard<std::mutex> lock(s_lock);
  return s_uQueries;
}

void ScriptedOutput::RaiseReset() {
  std::lock_guard<std::mutex> lock(s_lock);
  // Two raises before a query are settled together, since the query copies the counter's latest
  // value.
  ++CZuOutputMgr::m_uResetDevice;
}

bool ScriptedOutput::ResetPending() {
  std::lock_guard<std::mutex> lock(s_lock);
  return CZuOutputMgr::m_uResetDevice != CZuOutputMgr::m_uLastReset;
}

void ScriptedOutput::SetSuspended(bool in_bSuspended, bool in_bRenderWhileSuspended) {
  CZuOutputMgr::m_eEngineSuspendState = in_bSuspended ? CZuOutputMgr::EngineSuspended : CZuOutputMgr::EngineRunning;
  CZuOutputMgr::m_bRenderWhileSuspended = in_bRenderWhileSuspended;
}

void ScriptedOutput::SetAllSecondary(bool in_bAllSecondary) { CZuOutputMgr::m_bAllSecondaryOutputs = in_bAllSecondary; }

}  // namespace ZuTest
