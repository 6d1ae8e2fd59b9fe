/*
 * Keeps the outside mailboxes and the four fetch options in one archive file, which Read loads
 * into the members and the caller's arguments and Write replaces whole from the current list.
 * Write refuses while the last Read found the file present but unreadable, so a list must be read
 * before it is written. isFetchMailAccounts rereads the file, and Format builds on it, so both
 * report what is on disk rather than unsaved changes to m_Mailboxes.
 */
#include "transfer/RemoteMailAccounts.h"
#include "core/DataFolderNames.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Archive.h"
#include "core/Registry.h"
#include "localmail/DataFile.h"
#include "core/Archive.h"
#include "core/FileIO.h"

#include <wx/arrimpl.cpp>
#include <wx/wfstream.h>

WX_DEFINE_OBJARRAY(CRemoteMailInfoArray);

CRemoteMailAccounts::CRemoteMailAccounts() {}
CRemoteMailAccounts::~CRemoteMailAccounts() {}

wxFileName CRemoteMailAccounts::GetMailAccountsFilePath() {
  return wxFileName(GetAppContext().m_DataPath.GetPath(), data_folder::kRemoteMailAccounts);
}

bool CRemoteMailAccounts::Read(bool& enableFetching, bool& asynchronous, bool& debugLogging,
                               int& maxMessages) {
  // The defaults go out first, so a missing or unrecognised file leaves the arguments at true,
  // false, false and 10.
  enableFetching = m_bEnableFetching = true;
  asynchronous = m_bAsynchronous = false;
  debugLogging = m_bDebugLogging = false;
  maxMessages = m_nMaxMessages = 10;
  m_Mailboxes.Clear();
  CArchiveFileReader file(GetMailAccountsFilePath(), "RemoteMail");
  // Set before the IsOk test, so Write sees a file that is there but refused even when Read
  // returns false.
  m_bUnread = file.Unread();
  if (!file.IsOk()) return false;
  wxArchive& ar = file.Archive();
  wxUint32 magic = 0, version = 0, count = 0;
  // A wrong first word means the file is not this list: when SetAsideIfDamaged does not set it
  // aside, it goes aside with the reason "not a mailbox list".
  if (!ar.ReadUint32(magic) || magic != kMagic) {
    if (!SetAsideIfDamaged(ar, GetMailAccountsFilePath().GetFullPath(), "RemoteMail"))
      SetAsideDamagedFile("RemoteMail", GetMailAccountsFilePath().GetFullPath(), "not a mailbox list");
    return false;
  }
  bool e = true, a = false, d = false;
  int m = 10;
  ar.ReadUint32(version);
  ar.ReadUint32(count);
  ar.ReadBool(e);
  ar.ReadBool(a);
  ar.ReadBool(d);
  ar.ReadInt(m);
  enableFetching = e;
  asynchronous = a;
  debugLogging = d;
  maxMessages = m;
  // The stored count is only an upper bound: the loop stops at the first entry that does not read
  // whole and keeps those before it, so a count of 3 in a file cut inside the second entry leaves
  // one mailbox.
  for (wxUint32 i = 0; i < count && ar.IsArchiveOk() && !ar.Eof(); ++i) {
    t_CRemoteMailInfo r;
    if (!ar.ReadBool(r.m_bEnabled) || !ar.ReadBool(r.m_bSSL) || !ar.ReadString(r.m_LocalUser) ||
        !ar.ReadString(r.m_Protocol) || !ar.ReadInt(r.m_TCPPort) || !ar.ReadString(r.m_Password) ||
        !ar.ReadString(r.m_Username) || !ar.ReadString(r.m_Server))
      break;
    m_Mailboxes.Add(r);
  }
  // A damaged archive is set aside here, yet what was read is kept and Read still returns true.
  SetAsideIfDamaged(ar, GetMailAccountsFilePath().GetFullPath(), "RemoteMail");
  m_bEnableFetching = enableFetching;
  m_bAsynchronous = asynchronous;
  m_bDebugLogging = debugLogging;
  m_nMaxMessages = maxMessages;
  return true;
}

bool CRemoteMailAccounts::Read() {
  bool e, a, d;
  int m;
  return Read(e, a, d, m);
}

bool CRemoteMailAccounts::Write(bool enableFetching, bool asynchronous, bool debugLogging, int maxMessages) {
  // Written from a list that was not read, it would lose the list.
  if (m_bUnread) {
    AppLogLine("RemoteMail", 0,
               wxString::Format("ERROR: %s not written: it could not be read, and what it holds would be lost.",
                                GetMailAccountsFilePath().GetFullPath()));
    return false;
  }
  CArchiveFileWriter out(GetMailAccountsFilePath());
  if (!out.IsOk()) return false;
  wxArchive& ar = out.Archive();
  ar.WriteUint32(kMagic);
  // Version 1; the fields must follow the order Read expects.
  ar.WriteUint32(1);
  ar.WriteUint32((wxUint32)m_Mailboxes.GetCount());
  ar.WriteBool(enableFetching);
  ar.WriteBool(asynchronous);
  ar.WriteBool(debugLogging);
  ar.WriteInt(maxMessages);
  for (size_t i = 0; i < m_Mailboxes.GetCount(); ++i) {
    const t_CRemoteMailInfo& r = m_Mailboxes[i];
    ar.WriteBool(r.m_bEnabled);
    ar.WriteBool(r.m_bSSL);
    ar.WriteString(r.m_LocalUser);
    ar.WriteString(r.m_Protocol);
    ar.WriteInt(r.m_TCPPort);
    ar.WriteString(r.m_Password);
    ar.WriteString(r.m_Username);
    ar.WriteString(r.m_Server);
  }
  return out.Commit("RemoteMail");
}

void CRemoteMailAccounts::Delete(int index) {
  // An index out of range, a negative one included, changes nothing.
  if (index < 0 || (size_t)index >= m_Mailboxes.GetCount()) return;
  m_Mailboxes.RemoveAt((size_t)index);
}

bool CRemoteMailAccounts::isFetchMailAccounts() {
  // Read replaces m_Mailboxes from the file, so edits not yet written are lost before this test.
  return Read() && m_bEnableFetching && m_Mailboxes.GetCount() > 0;
}

wxString CRemoteMailAccounts::Format() {
  if (!isFetchMailAccounts()) return "";
  wxString domain = GetAppContext().GetTheRegistry()->GetCopy().m_Sat.domain;
  wxString out;
  for (size_t i = 0; i < m_Mailboxes.GetCount(); ++i) {
    const t_CRemoteMailInfo& r = m_Mailboxes[i];
    // A disabled mailbox gives no line; with every mailbox disabled the result is empty although
    // fetching is on.
    if (!r.m_bEnabled) continue;
    // With SSL on the line ends in "ssl"; with it off it ends in a blank after the address.
    out += wxString::Format("poll %s protocol %s port %d username \"%s\" password \"%s\" to %s@%s %s\n",
                            r.m_Server, r.m_Protocol, r.m_TCPPort, r.m_Username, r.m_Password,
                            r.m_LocalUser, domain, r.m_bSSL ? "ssl" : "");
  }
  return out;
}
