// The outgoing address whitelist ("xmailfilt.dat" in the data folder): address
// expressions matched as plain substrings, case ignored. The windowless part of
// the mail-filtering settings page, which derives from it.
#pragma once

#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/string.h>

class CFilterWhitelist {
 public:
  // Loads the list from the file (an absent file gives an empty list).
  CFilterWhitelist();
  virtual ~CFilterWhitelist();

  bool Read();
  // Whether the last Read found the file there but could not read it (the
  // user's own file refused for a moment): the list is not known, matches
  // nothing, and Write refuses until a Read has read it.
  bool Unread() const { return m_bUnread; }
  // Whether the list is not known though nothing stopped its read for a
  // moment: the file was damaged and set aside (by this read, or by an
  // earlier one with no list saved since), or a folder stands at its name.
  // `why` (when given) says so in words naming the file.
  bool Damaged(wxString* why = nullptr) const;
  bool Write();
  // False for an empty list; else true when the lower-cased recipients text
  // holds one lower-cased expression anywhere.
  bool Match(wxString recipients);
  wxFileName GetFilePath();

  wxArrayString& GetExpressions() { return m_Expressions; }

 protected:
  wxArrayString m_Expressions;
  bool m_bUnread = false;
  wxString m_damaged;  // why the list is not known, when it is damaged
};
