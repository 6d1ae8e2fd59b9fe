// "Tallora.Ini" in the data folder and its companions: the data-root paths, the
// local users and passwords, the "Net.Ini" connection types and command mails.
#pragma once

#include "core/IniBase.h"
#include "core/DataFolderNames.h"
#include "core/Registry.h"

#include <wx/hashmap.h>
#include <wx/arrstr.h>

WX_DECLARE_STRING_HASH_MAP(int, CMapStringToInt);
WX_DECLARE_HASH_MAP(int, wxString, wxIntegerHash, wxIntegerEqual, CMapIntToString);

class CInit : public CIniBase {
 public:
  CInit();
  virtual ~CInit();

  // Writers of "Tallora.Ini" (reach the disk when the object goes away).
  void SetRelay(bool relay);
  void RelayNetAddr(const wxString& addr);
  void SetDomain(wxString domain);
  void SetMailPath();
  void smtpport(unsigned port);
  void pop3port(unsigned port);

  t_Agent GetAgent();
  wxString GetDomain();

  wxFileName GetSpoolPath();
  wxFileName GetTmpPath();
  wxFileName GetInBoxPath();
  wxFileName GetAppLogPath();
  wxFileName GetSMTPLogPath();
  wxFileName GetPopLogPath();
  wxFileName GetVspLogPath();
  wxFileName GetPasswordFile() const { return m_PasswordFile; }
  wxFileName GetUsersFile() const { return m_UsersFile; }

  bool IsRestartFiles();
  void PurgeRestartFiles();
  void PurgeOutBox();
  // Writes a command mail into the outbox under a unique "%08X%03X%04XSM.Mail" name.
  bool CreateOutBoundEMail(const wxString& text, int priority);
  // The path of the last mail that CreateOutBoundEMail wrote (for callers and tests).
  wxString GetLastOutBoundPath() const { return m_LastOutBound; }

  // Local users.
  wxString GetPassword(const wxString& user);
  // A copy: the list is never shared between threads. `whole` (when given)
  // is false when the password file is there but could not be read: the
  // list is not known then.
  wxArrayString GetUserNames(bool* whole = nullptr);
  void AddUser(const wxString& user, const wxString& password);
  // The main user `oldUser` becomes `newUser` (in that spelling) with
  // `password`: the password file is written once, and not at all when it
  // already holds exactly that; the users file follows. An empty `newUser`
  // only removes `oldUser`.
  void ReplaceUser(const wxString& oldUser, const wxString& newUser, const wxString& password);
  void UpdatePasswordEnt(const wxString& user, const wxString& password);
  void DelPasswordEnt(const wxString& user);
  void UpdateUsers(wxArrayString& names);
  void UpdateUser(int index, const wxString& name);
  void UpdateUserCount(int count);

  // "Net.Ini" names.
  wxString GetHost(const wxString& name);
  wxString GetBriskoPorxyHostIP(const wxString& name);
  wxString GetBriskoProxyHost(const wxString& host);
  wxArrayString GetHosts();
  wxArrayString GetPorts();
  wxArrayString GetBriskoProxyHosts();
  wxArrayString GetArrayString(const char* section, const wxFileName& file, bool* whole = nullptr);

  // Connection types.
  bool GetISPS(CMapStringToInt& nameToNumber, CMapIntToString& numberToName);
  int GetISPType(const wxString& name);
  wxString GetISPType(int number);
  wxString GetISPType();
  bool GetISPVals(int type, wxString& user, wxString& password, wxString& dialno, bool& override);
  bool GetISPIPDialVals(int type, wxString& chat, wxString& dischat, wxString& ipdialno, int& port);
  bool GetISPIPDialVals(wxString& chat, wxString& dischat, wxString& ipdialno, int& port);
  bool IsIPDial(int type);
  bool IsIPDial();
  int GetISPProto(int type);
  bool IsNetwork(int type);
  bool GetISPTimeOuts(int type, int& connect, int& xfer);
  int GetISPIPBufSz();
  wxString GetISPItem(const wxString& key);
  wxString GetISPNum(unsigned n);
  wxString GetISPPasswd(unsigned n);
  wxString GetISPUser(unsigned n);

  // Dial protocols of a connection type.
  enum { PROTO_DUN = 1, PROTO_NETWORK = 2, PROTO_AT = 3, PROTO_CCP = 4 };

 private:
  wxFileName GetFilePath(const data_folder::IniNamed& named);
  wxFileName GetDirPath(const data_folder::IniNamed& named);
  wxString NetIniValue(const wxString& type, const wxString& key, bool* found = nullptr);
  // Writes the users file's list from the password file's names.
  void SyncUsersFile();

  wxFileName m_PasswordFile;
  wxFileName m_UsersFile;
  wxFileName m_MailPath;
  wxFileName m_IniFile;
  wxFileName m_NetIniFile;
  wxString m_LastOutBound;
};
