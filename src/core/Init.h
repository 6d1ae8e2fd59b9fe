// "Tallora.Ini" in the data folder and its companions: the data-root paths, the
// local users and passwords, the "Net.Ini" connection types and command mails.
#pragma once

#include "core/IniBase.h"
#include "core/DataFolderNames.h"
#include "core/Registry.h"

#include <wx/hashmap.h>
#include <wx/arrstr.h>

#include <memory>
#include <mutex>
#include <utility>

WX_DECLARE_STRING_HASH_MAP(int, CMapStringToInt);
WX_DECLARE_HASH_MAP(int, wxString, wxIntegerHash, wxIntegerEqual, CMapIntToString);

// One reading of "Net.Ini", the provider's network settings (the mail and
// proxy hosts, the ports, each connection type's dial values). A session
// takes one when it is made, and every look-up of that session reads it: its
// dial, its server, its time-outs and its hang-up follow one reading, and a
// refusal of the file between two look-ups never hands one of them the
// defaults in its place.
class CNetIni {
 public:
  // Reads `file` now.
  explicit CNetIni(const wxFileName& file);
  // Whether the file is there and could not be read (the user's own file
  // refused for a moment: an open refused, a read failed; or what is no file
  // of the user's at its name: a link, a FIFO, a folder, one beyond its
  // bound): what it maps is not known, so nothing runs on the defaults in its
  // place, and each session says so. `why` (when given) says so in words
  // naming the file. A file that is not there reads as an empty one, as it
  // always has.
  bool Unread(wxString* why = nullptr) const;
  // Runs `look` on the reading, one look-up at a time: sessions on several
  // threads may share one.
  template <class F>
  auto Look(F look) const -> decltype(look(std::declval<CIniBase&>())) {
    std::lock_guard<std::mutex> lock(m_mtx);
    return look(*m_ini);
  }

 private:
  mutable std::mutex m_mtx;
  std::unique_ptr<CIniBase> m_ini;
  wxString m_unread;
};
typedef std::shared_ptr<const CNetIni> t_NetIni;

// One reading of "Tallora.Ini", taken once and settled once (a damaged file
// set aside, and what could be kept of it read in its place). A session takes
// one when it is made, and every CInit of that session is built from it: the
// file is read once a session, and each of its look-ups reads the same text.
class CIniReading {
 public:
  // Reads `file` now.
  explicit CIniReading(const wxFileName& file);
  const std::string& Text() const { return m_text; }
  // Why the file could not be read (an errno); 0 when it was read or is missing.
  int Error() const { return m_err; }

 private:
  std::string m_text;
  int m_err = 0;
};
typedef std::shared_ptr<const CIniReading> t_IniReading;

class CInit : public CIniBase {
 public:
  CInit();
  // Reads "Net.Ini" only through `net`, the reading a session took (null: its
  // own, taken at the first look-up), and "Tallora.Ini" only through `ini`
  // (null: read now).
  explicit CInit(t_NetIni net, t_IniReading ini = nullptr);
  virtual ~CInit();

  // The reading of "Net.Ini" that every look-up of this object reads.
  t_NetIni NetIni();
  bool NetIniUnread(wxString* why = nullptr) { return NetIni()->Unread(why); }
  // Whether "Tallora.Ini" is there but could not be read (the user's own file
  // refused for a moment, or what is no file of the user's at its name):
  // the local users, the folders and the files it names are not known, so
  // nothing is received, sent, written or removed on the defaults in its
  // place. `why` (when given) says so in words naming the file. A file that
  // is not there reads as an empty one, as it always has.
  bool IniUnread(wxString* why = nullptr) const;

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
  // Drops the restart state but for the mail received and not yet delivered,
  // the record of sent files and what settles an upload the server may hold
  // whole (its mails are still in the outbox). Refused while a transfer runs.
  void PurgeRestartFiles();
  void PurgeOutBox();
  // The user's purge: the outbox, then the restart state with what settled
  // an upload of its mails.
  void PurgeOutBoxAndRestartFiles();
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
  // The local users that a copy of "Tallora.Ini" or of the password file set
  // aside as damaged lists (in the password file it named) and that `users`,
  // the password file's list read whole, does not: users the settings rebuilt
  // in its place dropped, whose mail stays on the server. `copy` (when given)
  // names the first copy that lists one. Empty when none is lost.
  wxArrayString UsersLostToDamage(const wxArrayString& users, wxString* copy = nullptr);
  void UpdateUser(int index, const wxString& name);
  void UpdateUserCount(int count);

  // "Net.Ini" names.
  wxString GetHost(const wxString& name);
  wxString GetBriskoPorxyHostIP(const wxString& name);
  wxString GetBriskoProxyHost(const wxString& host);
  wxArrayString GetHosts();
  wxArrayString GetPorts();
  wxArrayString GetBriskoProxyHosts();
  // The names of a section of `file`, read now.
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
  wxArrayString NetIniNames(const char* section);
  // Writes the users file's list from the password file's names.
  void SyncUsersFile();
  // False, and the log says why once a log session, when "Tallora.Ini" could
  // not be read: `what` (the change or removal asked for) is not made.
  bool MayActOnIni(const wxString& what);
  void PurgeRestartState(bool keepUploadSettle);

  wxFileName m_PasswordFile;
  wxFileName m_UsersFile;
  wxFileName m_MailPath;
  wxFileName m_IniFile;
  wxFileName m_NetIniFile;
  t_NetIni m_NetIni;
  wxString m_LastOutBound;
};
