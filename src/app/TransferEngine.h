// The one seam between the shell and the transfer thread. The engine's side
// installs an implementation at start-up (SetTransferEngine); until one is
// installed the shell runs without it: Start logs that no transfer engine is
// linked and cleans up at once, and immediate transfers start nothing.
#pragma once

#include "core/CancelFlag.h"

#include <wx/string.h>
#include <wx/thread.h>

class ITransferEngine {
 public:
  virtual ~ITransferEngine() {}

  // Starts one transfer session on its own detached thread and returns that
  // thread (it deletes itself). The session reports its end by posting 70101
  // to the frame with 70102 (success) or 70106 (failure), exactly once.
  // Null when no session could be started.
  virtual wxThread* StartTransfer() = 0;
  // Cancels the running session (its cancel flag, its mail objects, its link)
  // for `why`, which its log gives as the cause (the user's Stop, the
  // program's end). Safe to call when none runs or when it has just ended.
  virtual void ShutdownTransfer(t_CancelReason why) = 0;
  // The program ends: every session still running hears it, the one the
  // frame runs and any a Stop let go that still delivers what it received
  // once off the link (the program's end leaves that for the next session).
  virtual void EndAllTransfers() = 0;
  // Runs one silent or visible session and returns when it has ended.
  virtual void DoMailSession(bool silent) = 0;
};

// The installed engine; null until one is installed.
ITransferEngine* GetTransferEngine();
void SetTransferEngine(ITransferEngine* engine);
