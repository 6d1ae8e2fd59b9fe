// Holds the link and a logged-in server session for another local program
// (the "dialup" dial command). The dialling runs on the caller's thread; the
// object's own thread only idles until it is asked to end, then deletes it.
#pragma once

#include "connection/IPGlue.h"

#include <wx/thread.h>

class CExternalDialerThread : public CIPGlue, public wxThread {
 public:
  // Builds the session (appending to the log) and starts the idle thread.
  CExternalDialerThread();
  // A dialler whose thread runs, or null: one that could not start is deleted
  // at once (nothing dialled yet), so nothing it took is left behind.
  static CExternalDialerThread* Start();
  bool IsRunning() const { return m_bRunning; }
  virtual ~CExternalDialerThread();

  // Link up, server connection, login with the main identity. False with the
  // server's reply or the failure's text in out; the link it took is then
  // let go.
  bool DialUp(wxString& out);
  // "BYE" (nothing when no server was reached); false with the failure's
  // text in out. The link goes down (unless another holder or [Connection]
  // leaveopen keeps it) when the object goes.
  bool HangUp(wxString& out);
  // It holds nothing: the link it took went (lost, Break, its dial failed),
  // or it reached nothing at all.
  bool HoldsNothing();
  // Whether the link it holds is there, as its device says.
  bool isNetworkUp();
  // The same, with the device's silence told apart from its word that the
  // call is over.
  t_CallAnswer CallState();

 protected:
  ExitCode Entry() override;

 private:
  bool m_bRunning = false;
};
