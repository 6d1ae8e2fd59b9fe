// The mail-client facade the rest of the program uses: built on the stack for one
// use, it checks and restores the client's options and mail store when built.
#pragma once

#include "clients/MailClientIScribe2.h"

class CMailClientInit {
 public:
  CMailClientInit();
  virtual ~CMailClientInit();

  void SetPorts(unsigned pop3Port, unsigned smtpPort);
  void InitPaths(const wxString& program, const wxString& user, const wxString& fullName,
                 const wxString& appName);
  void InitPaths(const char* program, const char* user, const char* fullName, const char* appName);
  // Without a program path: the toolbar script is left as it is.
  void InitPaths(const wxString& user, const wxString& fullName, const wxString& appName);
  // 0 starts the client; any other value starts nothing. False when a start failed.
  bool Launch(int type);
  void Shutdown();
  void SetAccountInfo(const wxString& user, const wxString& password);

  CMailClientBaseIScribe2& Client() { return m_Client; }

 private:
  CMailClientBaseIScribe2 m_Client;
};
