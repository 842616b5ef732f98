// The lower engine's command queue: what playback instances ask of their voices (play, play paused,
// pause, resume, stop looping, seek), executed on the audio thread in queued order. Commands queued
// between two advances of the play-event counter form a group that starts in one frame or not at all;
// voices whose source is not ready wait in a list of their own while their start offset counts down.
// The play-commands and all-commands passes report themselves to the frame probe, as the audio
// manager's frame tests follow their order.
#pragma once

#include "ZU/SoundEngine/Common/ZuList2.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuPBI;
class CZuVPLSrcCbxNode;

struct ZuLECmd {
  enum Type : ZuUInt8 {
    Type_Play = 0,
    Type_PlayPause = 1,
    Type_Pause = 2,
    Type_Resume = 3,
    Type_StopLooping = 4,
    Type_Seek = 5,
  };

  bool IsPlay() const { return m_eType == Type_Play || m_eType == Type_PlayPause; }

  CZuPBI* m_pCtx;
  ZuUInt32 m_ulSequenceNumber;
  ZuUInt8 m_eType : 7;
  // The voice exists and is connected; for the other types, resolved to a started voice.
  ZuUInt8 m_bSourceConnected : 1;
};

class CZuLEngineCmds {
 public:
  static const ZuUInt32 kBlockItems = 512;

  // Counts each clearing of the whole list, so that a voice's count of its queued commands, taken
  // in an earlier generation, is known to be stale without reading the list.
  class CmdList : public CZuList2<ZuLECmd, const ZuLECmd&, ZuAllocAndFree, ZuMemID_Processing> {
    typedef CZuList2<ZuLECmd, const ZuLECmd&, ZuAllocAndFree, ZuMemID_Processing> Base;

   public:
    void RemoveAll() {
      ++m_uGeneration;
      Base::RemoveAll();
    }
    void Term() {
      ++m_uGeneration;
      Base::Term();
    }
    ZuUInt32 Generation() const { return m_uGeneration; }

   private:
    ZuUInt32 m_uGeneration = 0;
  };
  typedef ZuListBare<CZuVPLSrcCbxNode> SourceList;  // through each voice's pNextItem

  // Sequence number 0 and the block of list items; ZU_InsufficientMemory without it.
  static ZURESULT Init();
  // Forgets the waiting voices (destroyed by DestroyDisconnectedSources before) and frees every item.
  static void Term();

  // ZU_Fail when no list item can be had: nothing is queued. ZU_InvalidParameter without an instance
  // or for an unknown type.
  static ZURESULT EnqueueAction(ZuLECmd::Type in_eType, CZuPBI* in_pCtx);
  // Every queued command of the instance goes.
  static void DequeuePBI(CZuPBI* in_pCtx);

  // New plays get their voices.
  static void ProcessPlayCommands();
  // The plays first when some are new, then the pending commands.
  static void ProcessAllCommands();
  // Start of a frame's voice work: waiting voices of stopped instances go, the others' start offsets
  // lose in_uFrames x playback speed unless paused.
  static void ProcessDisconnectedSources(ZuUInt32 in_uFrames);
  static void DestroyDisconnectedSources();

  // Waiting voices.
  static void AddDisconnectedSource(CZuVPLSrcCbxNode* in_pVoice);
  static void RemoveDisconnectedSource(CZuVPLSrcCbxNode* in_pVoice);

  // Stopped, and not waiting for a stop offset (or stopped by a stop).
  static bool IsStopped(const CZuPBI* in_pCtx);

  static CmdList m_listCmd;
  // Advanced by the audio manager, the actions and the instances: commands queued between two
  // advances share it.
  static ZuUInt32 m_ulPlayEventID;
  static bool m_bProcessPlayCmdsNeeded;  // play commands of new voices are waiting
  static SourceList m_listSrcsNotConnected;

 private:
  static void ProcessPendingCommands();
  // Erases a command and counts it off its voice.
  static CmdList::IteratorEx EraseCmd(const CmdList::IteratorEx& in_it);
  // Commands of the voice in the list now (0 when its count is from an earlier generation).
  static ZuUInt32 QueuedCmdsOf(const CZuPBI* in_pCtx);
  static void Execute(const ZuLECmd& in_cmd, CZuVPLSrcCbxNode* in_pVoice);
};
