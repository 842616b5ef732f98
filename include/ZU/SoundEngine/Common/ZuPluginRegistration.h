// The registration record of a plug-in or codec and the list a library exports. The record is filled
// by separately built libraries: its fields stand in this order, with this layout, on every build.
#pragma once

#include <stddef.h>

#include "ZU/SoundEngine/Common/IZuCodec.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/ZuPluginFactories.h"

struct ZuCodecDescriptor {
  ZuCreateFileSourceCallback pFileSrcCreateFunc;
  ZuCreateBankSourceCallback pBankSrcCreateFunc;
  ZuCreateFileCodecCallback pFileCodecCreateFunc;
  ZuCreateGrainCodecCallback pGrainCodecCreateFunc;
};

namespace ZU {
struct PluginRegistration;
}

// Every library defines its own list; static initialisers push their records at its head.
extern "C" ZU::PluginRegistration* g_pZUPluginList;

namespace ZU {

struct PluginRegistration {
  // An empty record on no list, for hosts that build lists by hand.
  PluginRegistration()
      : pNext(nullptr),
        m_eType(ZuPluginTypeNone),
        m_ulCompanyID(0),
        m_ulPluginID(0),
        m_pCreateFunc(nullptr),
        m_pCreateParamFunc(nullptr),
        m_pFileCreateFunc(nullptr),
        m_pBankCreateFunc(nullptr),
        m_pRegisterCallback(nullptr),
        m_pRegisterCallbackCookie(nullptr),
        m_pGetDeviceListFunc(nullptr),
        m_CodecDescriptor() {}

  // A plug-in, pushed at the head of this library's list.
  PluginRegistration(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                     ZuCreatePluginCallback in_pCreateFunc, ZuCreateParamCallback in_pCreateParamFunc,
                     ZuGlobalCallbackFunc in_pRegisterCallback = nullptr, void* in_pRegisterCallbackCookie = nullptr,
                     ZuGetDeviceListCallback in_pGetDeviceListFunc = nullptr)
      : PluginRegistration() {
    m_eType = in_eType;
    m_ulCompanyID = in_ulCompanyID;
    m_ulPluginID = in_ulPluginID;
    m_pCreateFunc = in_pCreateFunc;
    m_pCreateParamFunc = in_pCreateParamFunc;
    m_pRegisterCallback = in_pRegisterCallback;
    m_pRegisterCallbackCookie = in_pRegisterCallbackCookie;
    m_pGetDeviceListFunc = in_pGetDeviceListFunc;
    PushOnList();
  }

  // A codec, pushed at the head of this library's list.
  PluginRegistration(ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID, const ZuCodecDescriptor& in_descriptor,
                     ZuGlobalCallbackFunc in_pRegisterCallback = nullptr, void* in_pRegisterCallbackCookie = nullptr)
      : PluginRegistration() {
    m_eType = ZuPluginTypeCodec;
    m_ulCompanyID = in_ulCompanyID;
    m_ulPluginID = in_ulPluginID;
    m_CodecDescriptor = in_descriptor;
    m_pRegisterCallback = in_pRegisterCallback;
    m_pRegisterCallbackCookie = in_pRegisterCallbackCookie;
    PushOnList();
  }

  PluginRegistration* pNext;
  ZuPluginType m_eType;
  ZuUInt32 m_ulCompanyID;
  ZuUInt32 m_ulPluginID;
  ZuCreatePluginCallback m_pCreateFunc;
  ZuCreateParamCallback m_pCreateParamFunc;
  ZuCreateFileSourceCallback m_pFileCreateFunc;
  ZuCreateBankSourceCallback m_pBankCreateFunc;
  ZuGlobalCallbackFunc m_pRegisterCallback;
  void* m_pRegisterCallbackCookie;
  ZuGetDeviceListCallback m_pGetDeviceListFunc;
  ZuCodecDescriptor m_CodecDescriptor;

 private:
  void PushOnList() {
    pNext = g_pZUPluginList;
    g_pZUPluginList = this;
  }
};

// 32-bit Arm: every field one word; 64-bit: the three 32-bit fields after pNext, then 8-byte pointers.
#define ZU_PLUGIN_REG_OFFSET(in_u32, in_u64) (sizeof(void*) == 4 ? (size_t)(in_u32) : (size_t)(in_u64))
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "32-bit or 64-bit builds only");
static_assert(offsetof(PluginRegistration, pNext) == 0, "record layout");
static_assert(offsetof(PluginRegistration, m_eType) == ZU_PLUGIN_REG_OFFSET(4, 8), "record layout");
static_assert(offsetof(PluginRegistration, m_ulCompanyID) == ZU_PLUGIN_REG_OFFSET(8, 12), "record layout");
static_assert(offsetof(PluginRegistration, m_ulPluginID) == ZU_PLUGIN_REG_OFFSET(12, 16), "record layout");
static_assert(offsetof(PluginRegistration, m_pCreateFunc) == ZU_PLUGIN_REG_OFFSET(16, 24), "record layout");
static_assert(offsetof(PluginRegistration, m_pCreateParamFunc) == ZU_PLUGIN_REG_OFFSET(20, 32), "record layout");
static_assert(offsetof(PluginRegistration, m_pFileCreateFunc) == ZU_PLUGIN_REG_OFFSET(24, 40), "record layout");
static_assert(offsetof(PluginRegistration, m_pBankCreateFunc) == ZU_PLUGIN_REG_OFFSET(28, 48), "record layout");
static_assert(offsetof(PluginRegistration, m_pRegisterCallback) == ZU_PLUGIN_REG_OFFSET(32, 56), "record layout");
static_assert(offsetof(PluginRegistration, m_pRegisterCallbackCookie) == ZU_PLUGIN_REG_OFFSET(36, 64),
              "record layout");
static_assert(offsetof(PluginRegistration, m_pGetDeviceListFunc) == ZU_PLUGIN_REG_OFFSET(40, 72), "record layout");
static_assert(offsetof(PluginRegistration, m_CodecDescriptor) == ZU_PLUGIN_REG_OFFSET(44, 80), "record layout");
static_assert(offsetof(ZuCodecDescriptor, pGrainCodecCreateFunc) == 3 * sizeof(void*), "descriptor layout");
static_assert(sizeof(PluginRegistration) == ZU_PLUGIN_REG_OFFSET(60, 112), "record layout");
#undef ZU_PLUGIN_REG_OFFSET

}  // namespace ZU
