#include "connection/ExternalDialerThread.h"
#include "core/Registry.h"

namespace {
// One step of the session; a socket fault or any other failure becomes the text
// in out and a false result.
template <class Step>
bool RunStep(wxString& out, Step step) {
  try {
    return step();
  } catch (CBlockingSocketException* e) {
    out = e->GetErrorMessage();
    e->Delete();
  } catch (...) {
    out = "Unknown error.";
  }
  return false;
}
}  // namespace

CExternalDialerThread::CExternalDialerThread() : CIPGlue(nullptr, false), wxThread(wxTHREAD_DETACHED) {
  // The link it dials is held for that program until it says "hangup".
  HoldLinkAs(LINK_HOLDER_DIAL_PORT);
  m_bRunning = Create() == wxTHREAD_NO_ERROR && Run() == wxTHREAD_NO_ERROR;
}

CExternalDialerThread* CExternalDialerThread::Start() {
  CExternalDialerThread* dialler = new CExternalDialerThread;
  if (dialler->IsRunning()) return dialler;
  dialler->Log("The dialler for another program could not be started (no thread).", "");
  delete dialler;
  return nullptr;
}

CExternalDialerThread::~CExternalDialerThread() {}

wxThread::ExitCode CExternalDialerThread::Entry() {
  while (!TestDestroy()) wxThread::Sleep(250);
  return 0;
}

bool CExternalDialerThread::DialUp(wxString& out) {
  const bool up = RunStep(out, [&] {
    InitConnection();
    if (Login()) return true;
    out = m_strLoginReply;
    return false;
  });
  // A "dialup" that failed holds nothing: the link it took is let go (down,
  // unless another holder or [Connection] leaveopen keeps it). Its server
  // connection stays for the goodbye of the "hangup" that ends the slot.
  if (!up) ReleaseLink();
  return up;
}

bool CExternalDialerThread::HangUp(wxString& out) {
  return RunStep(out, [&] {
    if (m_pSocket->IsOpen()) Bye();
    return true;
  });
}

bool CExternalDialerThread::HoldsNothing() { return LinkLost() || (!TookLink() && !m_pSocket->IsOpen()); }

// The link, as its device says: not the server connection, which may stay
// open a while after the call went.
bool CExternalDialerThread::isNetworkUp() { return CallState() == CALL_ANSWER_UP; }

t_CallAnswer CExternalDialerThread::CallState() { return LinkThere(); }
