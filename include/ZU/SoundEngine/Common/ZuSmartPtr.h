// A counted reference: holds one AddRef on its object, Release on reset and destruction.
#pragma once

template <class T>
class CZuSmartPtr {
 public:
  CZuSmartPtr() : m_pT(nullptr) {}
  explicit CZuSmartPtr(T* in_p) : m_pT(in_p) {
    if (m_pT) m_pT->AddRef();
  }
  CZuSmartPtr(const CZuSmartPtr& in_r) : CZuSmartPtr(in_r.m_pT) {}
  ~CZuSmartPtr() { Reset(); }

  CZuSmartPtr& operator=(const CZuSmartPtr& in_r) { return operator=(in_r.m_pT); }
  CZuSmartPtr& operator=(T* in_p) {
    // Reference the new one first: it may be kept alive only by the old.
    if (in_p) in_p->AddRef();
    T* pOld = m_pT;
    m_pT = in_p;
    if (pOld) pOld->Release();
    return *this;
  }
  // Takes over a reference the caller already holds.
  void Attach(T* in_p) {
    Reset();
    m_pT = in_p;
  }
  void Reset() {
    T* p = m_pT;
    m_pT = nullptr;
    if (p) p->Release();
  }

  T* Get() const { return m_pT; }
  T* operator->() const { return m_pT; }
  explicit operator bool() const { return m_pT != nullptr; }

 private:
  T* m_pT;
};
