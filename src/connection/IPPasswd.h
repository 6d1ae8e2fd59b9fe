// The password change ("chpw") and recovery ("rcpw") request: one server
// session on its own detached thread, reported to the frame with exactly one
// ID_MAIL_THREAD_MSG (70101) post.
#pragma once

#include "connection/IPGlue.h"

#include <wx/event.h>
#include <wx/thread.h>

enum e_PwTypes { PW_CHANGE = 0, PW_RECOVER = 1 };

class CIPPasswd : public CIPGlue, public wxThread {
 public:
  // Builds the session and starts the request at once. The frame is kept for
  // reference; the result goes through the application context.
  CIPPasswd(wxEvtHandler* frame, e_PwTypes type, const wxString& account,
            const wxString& oldPassword, const wxString& newPassword);
  // An idle object: no request, no thread.
  explicit CIPPasswd(wxEvtHandler* frame);
  virtual ~CIPPasswd();

  // Stores the request and starts the thread; returns the thread start result.
  // A thread that cannot start is logged; the request then never reports (its
  // owner deletes the object and tells the user).
  wxThreadError DoPw(e_PwTypes type, const wxString& account, const wxString& oldPassword,
                     const wxString& newPassword);
  // The request's thread runs (it reports once and deletes the object itself).
  bool IsStarted() const { return m_bStarted; }
  // Stops the request (`why` for its log): its waits end, and its link goes
  // as it ends, on its owner's word.
  void Shutdown(t_CancelReason why);

  // The command line of a request, as bytes (scrambled passwords raw).
  static std::string BuildCommand(e_PwTypes type, const wxString& dealer, const wxString& account,
                                  const wxString& oldPassword, const wxString& newPassword);

  e_PwTypes m_nType;
  wxEvtHandler* m_pFrame;
  wxString m_strAccount;
  wxString m_strOldPassword;
  wxString m_strNewPassword;
  wxString m_strDealer;

 protected:
  ExitCode Entry() override;
  // The request names its own account; it logs nobody in.
  bool HasUserToLogIn(wxString&) override { return true; }

 private:
  bool Request();
  bool m_bStarted = false;
};
