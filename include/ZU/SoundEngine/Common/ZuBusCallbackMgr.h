// The bus volume and metering callbacks. Stand-in until the output pipeline exists: it holds none.
#pragma once

class CZuBusCallbackMgr {
 public:
  CZuBusCallbackMgr() {}

 private:
  CZuBusCallbackMgr(const CZuBusCallbackMgr&) = delete;
  CZuBusCallbackMgr& operator=(const CZuBusCallbackMgr&) = delete;
};

extern CZuBusCallbackMgr* g_pBusCallbackMgr;  // set by the playing-ID manager's Init
