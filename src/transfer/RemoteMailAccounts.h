// The outside POP3/IMAP mailboxes that the provider's server fetches for local
// users ("fetchmail.dat" in the data folder) and the four fetch options; the
// upload batch carries them as "poll" lines.
#pragma once

#include <wx/dynarray.h>
#include <wx/filename.h>
#include <wx/string.h>

struct t_CRemoteMailInfo {
  bool m_bEnabled = true;
  wxString m_LocalUser;
  wxString m_Protocol;  // "POP3" or "IMAP"
  wxString m_Username;
  wxString m_Password;  // the server needs it as typed
  wxString m_Server;
  int m_TCPPort = 110;
  bool m_bSSL = false;
};

WX_DECLARE_OBJARRAY(t_CRemoteMailInfo, CRemoteMailInfoArray);

class CRemoteMailAccounts {
 public:
  CRemoteMailAccounts();
  virtual ~CRemoteMailAccounts();

  // Loads the file; the options go to the arguments and the members (the
  // defaults on, off, off, 10 when the file is missing or not ours).
  bool Read(bool& enableFetching, bool& asynchronous, bool& debugLogging, int& maxMessages);
  bool Read();
  // Whether the last Read found the file there but could not read it (the
  // user's own file refused for a moment): Write refuses until a Read has
  // read it.
  bool Unread() const { return m_bUnread; }
  // Replaces the file (owner-only: it holds passwords) with the given options
  // and the current list.
  bool Write(bool enableFetching, bool asynchronous, bool debugLogging, int maxMessages);

  unsigned long GetCount() const { return (unsigned long)m_Mailboxes.GetCount(); }
  t_CRemoteMailInfo* GetAt(unsigned long index) { return &m_Mailboxes[index]; }
  void Add(const t_CRemoteMailInfo& info) { m_Mailboxes.Add(info); }
  void Delete(int index);
  void DeleteAll() { m_Mailboxes.Clear(); }
  void Clear() { m_Mailboxes.Clear(); }

  // Reads the file: true when it was read, fetching is on and a mailbox is listed.
  bool isFetchMailAccounts();
  // One "poll" line per enabled mailbox; "" when fetching is not configured.
  wxString Format();
  wxFileName GetMailAccountsFilePath();

  static const unsigned kMagic = 0x43211234;

  CRemoteMailInfoArray m_Mailboxes;
  bool m_bEnableFetching = true;
  bool m_bAsynchronous = false;
  bool m_bDebugLogging = false;
  int m_nMaxMessages = 10;

 private:
  bool m_bUnread = false;
};
