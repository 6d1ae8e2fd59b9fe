#include "connection/ExternalDialerThread.h"
#include "core/Registry.h"

CExternalDialerThread::CExternalDialerThread() : CIPGlue(nullptr, false), wxThread(wxTHREAD_DETACHED) {
  if (Create() == wxTHREAD_NO_ERROR) Run();
}

CExternalDialerThread::~CExternalDialerThread() {}

wxThread::ExitCode CExternalDialerThread::Entry() {
  while (!TestDestroy()) wxThread::Sleep(250);
  return 0;
}

bool CExternalDialerThread::DialUp(wxString& out) {
  try {
    InitConnection();
    if (Login()) return true;
    out = m_strLoginReply;
    return false;
  } catch (CBlockingSocketException* e) {
    out = e->GetErrorMessage();
    e->Delete();
  } catch (...) {
    out = "Unknown error.";
  }
  return false;
}

bool CExternalDialerThread::HangUp(wxString& out) {
  try {
    Bye();
    return true;
  } catch (CBlockingSocketException* e) {
    out = e->GetErrorMessage();
    e->Delete();
  } catch (...) {
    out = "Unknown error.";
  }
  return false;
}

bool CExternalDialerThread::isNetworkUp() { return IsNetworkUp(); }
