// The local SMTP server. Its static helpers (naming new mail files, copying a
// mail into a user's spool, alias and user look-ups, log and mail time stamps)
// live in this library, where the transfer engine's outgoing filter uses them.
// The listener and its sessions need the transfer engine's sub-account store
// and transparent mode, so they are built one level up, in localmail/server
// (library tallora_localserver); only code linked with it constructs one.
#pragma once

#include <wx/filename.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <memory>

class CSMTPConfig;
class CServerLog;

class CSMTPServer : public wxThread {
 public:
  // --- The listener (tallora_localserver). ---

  // Copies the INI path into m_Path, reads the configuration and starts the
  // listener thread on 127.0.0.1, port [Mail] smtpport. The creator owns the
  // object: deleting it stops the listener and waits for it.
  explicit CSMTPServer(const wxFileName& ini);
  virtual ~CSMTPServer();

  ExitCode Entry() override;
  // The listener loop: 0 after a normal end, -1 log not opened, -2 no socket,
  // -3 bind failed, -4 listen failed.
  int MTSSmtp();
  void spawnSMTP(int sock);
  // Stops the listener and waits until its thread has gone (sessions go on).
  // Safe to call again, or after the thread has already ended.
  void Shutdown();
  // Whether a listener thread exists: false only once it has been waited for.
  static bool IsRunning();
  static int MTSSmtpShutdown();
  // The port the listener is bound to while it listens, else 0.
  static int GetBoundPort();

  // The server's configuration; set by the most recently built listener.
  static wxFileName m_Path;
  static std::atomic<bool> m_bRunning;

  // --- Helpers (tallora_localmail). ---

  // A new full path "%08X%03X%06X.Mail" (time, number, process-wide sequence)
  // in the folder; number 0 draws a random number. The file is not created,
  // and the name may be taken (by a run before this one): a new mail takes
  // it only when it is free (CNewMailFile).
  static wxString mkMailFileName(const wxString& folder, unsigned int number);
  // Copies the mail file into the user's spool (a sub-account main+sub lies
  // inside main's spool) under its own name or, when another mail has that
  // name, a fresh one: never over another file. The copy appears whole and on
  // disk (see CNewMailFile). Returns false (and logs why) when it did not.
  static bool CopyToUserSpool(wxString user, wxString path);
  // The user's spool folder, made when missing; false (and logged) when the
  // name can have none.
  static bool GetUserSpool(const wxString& user, wxString& folder);
  // [Alias] <name> of the server's configuration; "" when there is none.
  static wxString GetAliasName(wxString name);
  // True when the name is a listed user of the server's configuration (case ignored).
  static bool isValidUserName(wxString& name);
  // Local time "%d/%m/%Y %H:%M:%S".
  static wxString getShortTime();
  // Local time in RFC 822 form: "Tue, 04 Mar 2025 10:15:00 +0530 (UTC)".
  static wxString getTime();

 private:
  CSMTPConfig* m_pConfig = nullptr;
  std::shared_ptr<CServerLog> m_pLog;
};
