// The PPP log copier: follows the log that pppd writes and copies its new lines
// into the application log of the session that dialled.
#pragma once

#include "connection/IPGlue.h"

#include <wx/file.h>
#include <wx/thread.h>
#include <atomic>

class CPPPLogMonThread : public CPPPLogMonBase, public wxThread {
 public:
  // Opens the PPP log (a missing one is logged and nothing is copied) and starts.
  explicit CPPPLogMonThread(CIPGlue* glue);
  // Asks the copier to end, waits until it can no longer log, deletes it.
  void Shutdown() override;

  CIPGlue* m_pGlue;
  wxFile m_LogFile;
  bool m_bLogOpen;

 protected:
  ExitCode Entry() override;

 private:
  ~CPPPLogMonThread() override;
  std::atomic<bool> m_bStop{false};
  bool m_bStarted = false;
  wxFileOffset m_nStart = 0;
};
