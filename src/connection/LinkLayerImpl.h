// The link layer that the application installs (SetLinkLayer): PPP through pppd,
// the modem chat and the satellite router, on behalf of a server session.
#pragma once

#include "connection/IPDialBase.h"
#include "connection/LinkLayer.h"

class CIPGlue;

// A dialler's view of its server session.
class CGlueDialOwner : public CDialOwner {
 public:
  explicit CGlueDialOwner(CIPGlue& session) : m_session(session) {}
  void Log(const wxString& text, const wxString& tag) override;
  [[noreturn]] void throwError(const char* message) override;
  [[noreturn]] void ThrowError(const wxString& message) override;

 private:
  CIPGlue& m_session;
};

class CLinkLayerImpl : public ILinkLayer {
 public:
  bool DUNDialUp(CIPGlue& session) override;
  bool IPDialUp(CIPGlue& session, CInit& init) override;
  bool LinkUp(bool ipDial) override;
  t_CallAnswer CallThere(CLinkDown& call, wxString& why) override;
  void ForgetCall(CLinkDown& call) override;
  bool CallEnded(CLinkDown& call, wxString& why) override;
  int HangUpSeconds(CLinkDown& down) override;
  bool HangUp(CLinkDown& down) override;
  bool IsDialledLinkUp() override;

  // The process-wide instance the application installs.
  static CLinkLayerImpl& Instance();
};
