// Configuration records of the local SMTP and POP3 servers, read fresh from an
// INI file of the data root (normally "Tallora.Ini") and from the settings.
#pragma once

#include "core/IniBase.h"

#include <wx/filename.h>
#include <wx/string.h>

class CSMTPConfig {
 public:
  explicit CSMTPConfig(const wxFileName& ini);
  virtual ~CSMTPConfig();

  // (Re)fills the record; companion files already open are replaced.
  void GetSMTPConfig(const wxFileName& ini);

  // A value of [Alias], "" when there is none.
  wxString GetAlias(const wxString& name);
  // [User] Count and User0..User<Count-1>, compared without regard to case.
  bool IsListedUser(const wxString& name);
  // True when [MailingList] holds a non-empty value for the name.
  bool IsMailingList(const wxString& name);

  wxString m_MailPath;    // the data root, ending with a separator
  wxString m_OutBoxPath;  // the outbox: m_MailPath + [All] InboxName (the default name when that cannot serve)
  wxString m_LogPath;     // m_MailPath + [SMTP] SMTPLog
  wxString m_Domain;      // [All] Domain0
  CIniBase* m_pIni = nullptr;
  CIniBase* m_pUsers = nullptr;        // null when [All] Users names no file
  CIniBase* m_pAlias = nullptr;        // null when [All] Alias names no file
  CIniBase* m_pMailingList = nullptr;  // null when [All] MailingList names no file
  bool m_bDetailLog = false;           // [Mail] smtplog

 private:
  void Release();
};

class CPop3Config {
 public:
  explicit CPop3Config(const wxFileName& ini);
  virtual ~CPop3Config();

  void GetPop3Config(const wxFileName& ini);

  // [Passwords] <user>, "..." when missing.
  wxString GetPassword(const wxString& user);
  // [User] Count and User0..User<Count-1>, compared without regard to case.
  bool IsListedUser(const wxString& name);

  wxString m_MailPath;
  wxString m_Domain;
  wxString m_LogPath;  // m_MailPath + [POP3] PopLog
  wxString m_TmpPath;  // the restart folder, ending with a separator
  CIniBase* m_pIni = nullptr;
  CIniBase* m_pUsers = nullptr;
  CIniBase* m_pPasswords = nullptr;
  bool m_bDetailLog = false;  // [Mail] poplog

 private:
  void Release();
};

// True when the users file (null: none) lists the name: letter case ignored,
// or counting when `exactCase` is set.
bool UsersFileLists(CIniBase* users, const wxString& name, bool exactCase = false);

// The mail path of an INI file: [All] MailPath with a trailing separator; the
// INI file's own folder when the key is empty (a fresh data root has no value
// yet, and a relative spool would land in the working folder).
wxString ReadMailPath(CIniBase& ini);
