/*
 * Runs one password change or recovery request against the server on a detached wxThread. The
 * request is stored and its thread started in one of two ways: by the full constructor, or by DoPw
 * on an idle object. The stored request holds the dealer read from the settings, the account and
 * both passwords. Entry calls Request, which opens the connection, writes BuildCommand's line and
 * reads the reply's head. On ACK, Request stores the new password, either as the main identity or
 * through CInit. Entry catches every exception and then posts a done or failed event through the
 * application context.
 */
#include "connection/IPPasswd.h"
#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "core/Scrambler.h"

CIPPasswd::CIPPasswd(wxEvtHandler* frame, e_PwTypes type, const wxString& account,
                     const wxString& oldPassword, const wxString& newPassword)
    : CIPGlue(nullptr, false), wxThread(wxTHREAD_DETACHED), m_nType(type), m_pFrame(frame) {
  // The thread starts from inside the constructor, after the initializer list has set the type and
  // frame; a failed start only leaves m_bStarted false.
  DoPw(type, account, oldPassword, newPassword);
}

CIPPasswd::CIPPasswd(wxEvtHandler* frame)
    : CIPGlue(nullptr, false), wxThread(wxTHREAD_DETACHED), m_nType(PW_CHANGE), m_pFrame(frame) {}

CIPPasswd::~CIPPasswd() {}

wxThreadError CIPPasswd::DoPw(e_PwTypes type, const wxString& account, const wxString& oldPassword,
                              const wxString& newPassword) {
  // The dealer comes from a copy of the settings taken when the request starts, not when the
  // thread runs.
  m_strDealer = m_pRegistry->GetCopy().m_Agent.Tier1Dealer;
  m_nType = type;
  m_strAccount = account;
  m_strOldPassword = oldPassword;
  m_strNewPassword = newPassword;
  wxThreadError err = Create();
  // Run is tried only once Create succeeded, so err holds the first failure.
  if (err == wxTHREAD_NO_ERROR) err = Run();
  m_bStarted = err == wxTHREAD_NO_ERROR;
  if (!m_bStarted) Log("The password request could not be started (no thread).", "");
  return err;
}

void CIPPasswd::Shutdown(t_CancelReason why) { m_bAbort.Cancel(why); }

std::string CIPPasswd::BuildCommand(e_PwTypes type, const wxString& dealer, const wxString& account,
                                    const wxString& oldPassword, const wxString& newPassword) {
  // Example: dealer "D1" and account "bob" give "D1 bob"; a recovery then sends "rcpw D1 bob\r\n"
  // and never uses either password.
  std::string head = MailBytes(dealer) + " " + MailBytes(account);
  if (type == PW_RECOVER) return "rcpw " + head + "\r\n";
  // Scrambled passwords may hold any byte (NUL, CR, LF, blank): all of them are
  // sent; the "@@@@@@" after each tells the server where each one ends.
  std::string o = WxToBytes(CPasswordScrambler::Process(BytesToWx(MailBytes(oldPassword))));
  std::string n = WxToBytes(CPasswordScrambler::Process(BytesToWx(MailBytes(newPassword))));
  return "chpw " + head + " " + o + "@@@@@@" + n + "@@@@@@\r\n";
}

bool CIPPasswd::Request() {
  t_Settings s = m_pRegistry->GetCopy();
  Log(wxString::Format("Opening connection to %s", s.m_Gateway.gateway), "");
  if (!IsNetwork()) Log(wxString::Format("Connecting to %s...", s.m_DUN.connection), "");
  InitConnection();
  ServerWrite(BuildCommand(m_nType, m_strDealer, m_strAccount, m_strOldPassword, m_strNewPassword));
  char buf[4096];
  int n = ServerReadHead(buf, sizeof buf);
  // Only the head of the reply is read; its first three bytes decide the result.
  std::string reply(buf, n);
  // "NACK" and "ERROR ... ACK" are refusals: only a reply that begins with ACK succeeds.
  if (reply.compare(0, 3, "ACK") == 0) {
    if (m_nType == PW_RECOVER) {
      Log("Account password has been sent to email address of record.", "");
    } else {
      // A fresh copy is taken, so the comparison uses the main account as the settings name it
      // when the reply arrives.
      t_Settings now = m_pRegistry->GetCopy();
      // The main account in any letter case; its name keeps its spelling.
      const wxString& main = now.m_Gateway.username;
      if (m_strAccount.CmpNoCase(main) == 0) {
        // The stored real name is passed on unchanged; only the password differs.
        GetAppContext().UpdateMainIdentity(main, main, m_strNewPassword, now.m_Gateway.realname);
      } else {
        CInit init;
        // Any other account gets its stored password entry rewritten.
        init.UpdatePasswordEnt(m_strAccount, m_strNewPassword);
      }
      Log("Password succesfully changed.", "");
    }
    return true;
  }
  wxString text = BytesToWx(reply);
  // Trailing whitespace, such as the reply's CR LF, is trimmed before the refusal is logged.
  text.Trim(true);
  Log(text, "");
  return false;
}

wxThread::ExitCode CIPPasswd::Entry() {
  bool ok = false;
  // Whatever happens, the frame gets exactly one result.
  try {
    ok = Request();
  } catch (CBlockingSocketException* e) {
    Log(e->GetErrorMessage(), "");
    e->Delete();
  } catch (int) {
    Log("Unknown exception", "");
  } catch (...) {
    Log("Unknown exception", "");
  }
  GetAppContext().PostEvent(POST_TO_FRAME, ID_MAIL_THREAD_MSG, ok ? ID_MAIL_THREAD_DONE : ID_MAIL_THREAD_FAILED);
  // Logged only after the result was posted.
  Log("Finished.", "");
  return 0;
}
