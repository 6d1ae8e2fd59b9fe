// The crew sub-accounts ("xsubacc.dat" in the data folder): key main+sub in
// lower case, value the password. A sub-account's spool is the folder sub in
// main's spool. Objects live for one operation; they read and write when told.
#pragma once

#include "core/SubAccountCount.h"

#include <wx/arrstr.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/hashmap.h>
#include <wx/string.h>

class wxArchive;

WX_DECLARE_STRING_HASH_MAP(wxString, CMapStringToString);

class CSubAccounts {
 public:
  CSubAccounts();
  virtual ~CSubAccounts();

  // Loads the file; false when it is missing, unreadable, damaged or shorter
  // than its count (the whole pairs before the damage are kept).
  bool Read();
  // Whether the last Read found the file there but could not read it (the
  // user's own file refused for a moment): the list is not known, and Write
  // refuses until a Read has read it.
  bool Unread() const { return m_bUnread; }
  // Whether the list is known only in part: the file was damaged (cut
  // short, or no file of the user's, as a link is) and set aside by this
  // reading or an earlier one, and no whole list stands in its place since.
  // The accounts read whole from it (or, once it is set aside, from its
  // latest copy) are kept; a tag that is none of them may be a crew account
  // the damage lost (Knows). Write makes the list whole again.
  bool Damaged() const { return !m_Damage.empty(); }
  // What stands for the damaged list: its copy set aside, or the list itself
  // when it could not be set aside.
  const wxString& DamagedCopy() const { return m_Damage; }
  // Why a mail for a name the damaged list may have lost waits, in words
  // naming the list and its copy.
  wxString DamageText();
  // The accounts the damaged list could not be read for: those whose name
  // was read whole but not the rest of the entry, in file order, and in
  // `unnamed` how many more it gave, whose names were lost (-1 when that is
  // not known: its copy could not be read, or the number it gave is more
  // than a list its writer writes can hold).
  wxArrayString LostAccounts(long& unnamed) const;
  // Whether the list tells where mail for `name` (a user, or user+tag) goes:
  // always, but for a tag that a damaged list holds no account for.
  bool Knows(const wxString& name);
  // Deletes the queued home folders, then replaces the file (owner-only).
  bool Write();

  // Names are looked up in any letter case.
  bool isValidUser(const wxString& key);
  bool Lookup(const wxString& key, wxString& password);
  // The local users come from `ini`, a session's reading of "Tallora.Ini"
  // (null: one read now).
  unsigned long GetNumAccounts(const t_IniReading& ini = nullptr);
  void ZapInvalidIdents(const t_IniReading& ini = nullptr);
  bool IsValidIdent(const wxString& name, wxString& main);
  // The mailbox that local delivery gives a local part of the local domain:
  // the name itself when it is a sub-account or a listed user, else its
  // alias, else the local user whose "+tag" it is; "" when none (the mail is
  // no local one). Names count in any letter case.
  // `known` (when given) tells whether the list knows that mailbox (Knows):
  // a "+tag" that a damaged list may have lost is no known mailbox.
  wxString LocalMailbox(const wxString& local, bool* known = nullptr);
  static wxString MakeRealUser(const wxString& main, const wxString& sub);

  // The user's spool folder below root, created when missing; an empty name
  // (IsOk() false / "") when the user name cannot be a folder (see SpoolUserDir).
  static wxFileName GetUserDir(const wxFileName& root, const wxString& user);
  static wxString GetUserDir(const wxString& root, const wxString& user);
  static wxFileName GetUserDir(wxString user);

  wxString MakeRandFileName(const wxString& folder);
  bool WriteMsg(const wxString& main, const wxString& domain, const wxString& sub,
                const wxString& subject, const wxString& body);
  bool WriteMsgFromFile(const wxString& main, const wxString& domain, const wxString& sub,
                        const wxString& subject, const wxString& path);
  void BroadcastMsg(const wxString& main, const wxString& domain, const wxString& subject,
                    const wxString& body);

  bool Add(const wxString& main, const wxString& sub, const wxString& password);
  bool DeleteUser(const wxString& main, const wxString& sub, bool removeHome);
  void DellAllUsers(const wxString& main, bool removeHome);
  void GetMap(const wxString& main, CMapStringToString& map);
  bool ImportFromCSV(const wxString& main, const wxString& path);
  // The same, telling in `problems` which lines were not imported and why
  // ("line 3: ..."); rows before a stop and good rows around skipped ones stay.
  bool ImportFromCSV(const wxString& main, const wxString& path, wxArrayString& problems);
  void DeleteHomeDirectories();
  // True when the next Write removes spool folders.
  bool HasHomesToDelete() const { return !m_HomesToDelete.empty(); }
  static wxFileName GetSubAccFilePath();

  // The keys in store order (sorted, so files and broadcasts are reproducible).
  wxArrayString GetKeys() const;

 protected:
  CMapStringToString m_Accounts;
  wxArrayString m_HomesToDelete;

 private:
  // Whether `key` is a sub-account of the local user `main` (any letter case).
  static bool OfMain(const wxString& key, const wxString& main);
  // Queues the folder of a key only when it is a sub-account folder proper.
  void QueueHome(const wxString& key);
  // The key of each queued folder, in the order of m_HomesToDelete.
  wxArrayString m_HomeKeys;
  bool m_bUnread = false;
  wxString m_Damage;  // see DamagedCopy
  // What the damaged list read tells of what it lost (see LostAccounts): the
  // number of accounts it gave (-1: not read), the entries read whole, and
  // the names read without the rest of their entry.
  long m_Given = -1;
  size_t m_PairsRead = 0;
  wxArrayString m_NamesOnly;
  // Stores the pairs of the list read whole, up to the first that is not.
  void ReadPairs(wxArchive& ar);
};
