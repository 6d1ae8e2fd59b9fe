// One session of the local SMTP server: HELO/EHLO, MAIL FROM, RCPT TO, DATA,
// RSET, NOOP and QUIT. An accepted message is stored whole and on disk before
// "250 Ok": local recipients get a copy in their spools, and for the others
// the message appears in the outbox with a "Forward-Path: " first line.
#pragma once

#include "localmail/RFC822Parser.h"
#include "localmail/server/ServerCommon.h"

#include <wx/filename.h>
#include <wx/thread.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class CNewMailFile;
class CSMTPConfig;

class CSpawnSMTPThread : public CLocalSession {
 public:
  // Reads the configuration from the INI path; the thread is created by its starter.
  CSpawnSMTPThread(int sock, const wxFileName& ini, std::shared_ptr<CServerLog> log);
  virtual ~CSpawnSMTPThread();

  // One whole session.
  void doSMTP(int sock);
  // Whether the peer may use the server while relaying is restricted; `peer`
  // receives its address in dotted form.
  bool isRelayOK(int sock, wxString& peer);
  // Whether the address (the first of the text) is a local recipient.
  bool isRCPTOkay(const char* address);
  // Receives the message after DATA, stores and delivers it, and answers
  // "250 Ok" or "451 ..."; 0 while the session goes on, else the receive error.
  int getMailTCP(int sock, const char* sender, const char* recipients, const char* helo);
  // Local delivery of the received data file (one copy per mailbox) and the
  // outbox copy `stored` for the rest; all or nothing: false leaves no copy
  // anywhere, true means every copy is named and on disk.
  bool DoMTA(const wxString& data, const wxString& stored);

  // A recipient (local part, domain), lower case.
  typedef std::vector<std::pair<std::string, std::string>> t_Forward;
  // Writes the outbox message whole into `out` and finishes it: the
  // "Forward-Path: " line, then the data file's bytes without any
  // Forward-Path field of the sender's header.
  bool RewriteHdr(const t_Forward& forward, const wxString& data, CNewMailFile& out);

 private:
  // Reads the message up to the CRLF "." CRLF that ends it into the file
  // (-1: discard it); `written` is false when a write failed. Returns 0 or
  // the receive error.
  int ReceiveData(int fd, bool& written);
  int Reply(const char* text, bool mayBeClosed = true);
  void Serve() override { doSMTP(m_sock); }

  CSMTPConfig* m_pConfig;
  bool m_bDetailLog;
  std::vector<rfc822address> m_rcpts;  // the accepted recipients of the message
};
