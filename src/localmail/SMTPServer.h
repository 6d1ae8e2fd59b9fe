// The local SMTP server's shared helpers: naming new mail files, copying a mail
// into a user's spool, alias and user look-ups, and log and mail time stamps.
// The listener itself is not built here; only its static members exist.
#pragma once

#include <wx/filename.h>
#include <wx/string.h>

class CSMTPServer {
 public:
  // The local server's configuration; set only by a listener, so empty here.
  static wxFileName m_Path;
  static bool m_bRunning;

  // A new full path "%08X%03X%06X.Mail" (time, number, process-wide sequence)
  // in the folder; number 0 draws a random number. The file is not created.
  static wxString mkMailFileName(const wxString& folder, unsigned int number);
  // Copies the mail file, under its own name and overwriting, into the user's
  // spool (a sub-account main+sub lies inside main's spool). The copy is made
  // under a temporary name and renamed, so the spool never shows a partial mail.
  // Returns false (and logs why) when the mail is not there whole.
  static bool CopyToUserSpool(wxString user, wxString path);
  // [Alias] <name> of the server's configuration; "" when there is none.
  static wxString GetAliasName(wxString name);
  // True when the name is a listed user of the server's configuration (case ignored).
  static bool isValidUserName(wxString& name);
  // Local time "%d/%m/%Y %H:%M:%S".
  static wxString getShortTime();
  // Local time in RFC 822 form: "Tue, 04 Mar 2025 10:15:00 +0530 (UTC)".
  static wxString getTime();
};
