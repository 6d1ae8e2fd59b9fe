// The outgoing filter: a size cut-off (with the "+bigmail@" exception) and an
// optional address whitelist. A rejected mail goes back to its sender as a
// delivery-status notice in the local spool and leaves the outbox.
#pragma once

#include "transfer/MailTools.h"

struct t_Settings;

class COutFilter : public CMailTools {
 public:
  COutFilter();
  virtual ~COutFilter();

  // True: send the mail. False: it is not sent (rejected; the notice is in the
  // sender's spool and the mail deleted, or, when the notice could not be
  // delivered, the mail stays in the outbox and the log says why). The
  // header is read once.
  bool Filter(const wxString& path);
  bool SizeFilter(const wxString& recipients, const wxString& path);
  bool WhiteListOutFilter(const wxString& recipients, const wxString& path);
  // False when the mail is not to be sent (see Filter; a mail that cannot be
  // read for its notice cannot be sent either and stays in the outbox); true
  // when the notice file cannot be created or written: the mail is then sent.
  bool Reject(const t_Settings& settings, const wxString& path, wxString& explanation);

  virtual void SendFiles() {}
  virtual void BuildReadFileList() {}
  virtual void GetMail() {}

  // The example address of the size rule's explanation.
  static const char kBigMailExample[];
};
