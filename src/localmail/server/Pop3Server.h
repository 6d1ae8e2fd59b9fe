// The local POP3 server: a listener on 127.0.0.1 and one session thread per
// connection (USER, PASS, STAT, LIST, UIDL, RETR, TOP, DELE, RSET, NOOP, QUIT).
// A session's messages are the "*.Mail" files directly in the user's spool
// when it logs in; their list stands for the whole session, and is also
// written to a state file per user and client address in the restart folder.
#pragma once

#include "localmail/server/ServerCommon.h"

#include <wx/dynarray.h>
#include <wx/filename.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CPop3Config;

// One message of a session's list. The state file holds it as 1036 bytes:
// 2 reserved, the name NUL-padded to 1024, 2 of padding, then size and
// deleted as little-endian 32-bit integers.
struct fdata {
  char reserved[2];
  char name[1024];  // file name with extension, no folder; at most 1023 bytes
  int32_t size;     // the message's size as RETR sends it (CRLF line ends, no stuffing)
  int32_t deleted;  // 1 when marked in this session
};
WX_DECLARE_OBJARRAY(fdata, ArrayOfFdata);

class CPop3Server : public wxThread {
 public:
  // Copies the INI path into m_Path, reads the configuration and starts the
  // listener thread on 127.0.0.1, port [Mail] pop3port. The creator owns the
  // object: deleting it stops the listener and waits for it.
  explicit CPop3Server(const wxFileName& ini);
  virtual ~CPop3Server();

  ExitCode Entry() override;
  // 0 after a normal end, -1 log not opened, -2 no socket, -3 bind failed, -4 listen failed.
  int MTSPop3();
  void spawnPOP(int sock);
  // Stops the listener and waits until its thread has gone (sessions go on).
  // Safe to call again, or after the thread has already ended.
  void Shutdown();
  // Whether a listener thread exists: false only once it has been waited for.
  static bool IsRunning();
  static int MTSPop3Shutdown();
  // The port the listener is bound to while it listens, else 0.
  static int GetBoundPort();

  static wxFileName m_Path;
  static std::atomic<bool> m_bRunning;

 private:
  CPop3Config* m_pConfig = nullptr;
  std::shared_ptr<CServerLog> m_pLog;
};

class CSpawnPop3Thread : public CLocalSession {
 public:
  CSpawnPop3Thread(int sock, const wxFileName& ini, std::shared_ptr<CServerLog> log);
  virtual ~CSpawnPop3Thread();

  void doPOP(int sock);
  // A listed local user (case ignored) or a sub-account; `user` receives the
  // name without trailing white space.
  bool isPOPUserLocal(const char* name, wxString& user);
  // The password of a user with a password entry, or of a sub-account.
  bool isPOPUserOkay(const char* user, const char* password);
  // The session's list, made from the spool folder when the maildrop is
  // locked at login and written to the state file; its count.
  int updateFileList(ArrayOfFdata& list, const char* user, int sock);
  // Fills the list with the spool's "*.Mail" files (sorted by name), each
  // with its size as RETR sends it; the count.
  int getFileList(ArrayOfFdata& list, const wxString& pattern);
  // RETR: the whole message; TOP: the header, the empty line and at most
  // `lines` body lines. Both end with "."; a message that cannot be read is
  // answered "-ERR". 0 while the session goes on, else the send error (or -1
  // after a read error part-way, which ends the session without the ".").
  int sendMailTCP(int sock, const char* file, const char* user);
  int sendTOPMailTCP(int sock, const char* file, const char* user, int lines);

 private:
  int SendLines(int sock, const char* file, long bodyLines, const char* what);
  void WriteStateFile(const ArrayOfFdata& list, const wxString& path);
  wxString StateFilePath(const wxString& user, int sock);
  int Reply(const std::string& text);
  void Serve() override { doPOP(m_sock); }
  // The maildrop (m_spool) for this session alone, until QUIT or the end of
  // the connection; false when another session holds it.
  bool LockMaildrop();
  void UnlockMaildrop();

  CPop3Config* m_pConfig;
  bool m_bDetailLog;
  wxString m_spool;  // the user's spool folder, with separator, once logged in
  std::string m_locked;  // the locked maildrop's folder
};
