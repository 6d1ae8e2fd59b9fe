/*
 * A thin facade that forwards each call to its one CMailClientBaseIScribe2 member; building that
 * member already reads the client's options file or restores it from the template. The
 * three-argument InitPaths passes an empty program path, so the toolbar script stays untouched.
 */
#include "clients/MailClientInit.h"

CMailClientInit::CMailClientInit() {}
CMailClientInit::~CMailClientInit() {}

void CMailClientInit::SetPorts(unsigned pop3Port, unsigned smtpPort) { m_Client.SetPorts(pop3Port, smtpPort); }

void CMailClientInit::InitPaths(const wxString& program, const wxString& user, const wxString& fullName,
                                const wxString& appName) {
  m_Client.InitPaths(program, user, fullName, appName);
}

void CMailClientInit::InitPaths(const char* program, const char* user, const char* fullName,
                                const char* appName) {
  m_Client.CMailClientBase::InitPaths(program, user, fullName, appName);
}

void CMailClientInit::InitPaths(const wxString& user, const wxString& fullName, const wxString& appName) {
  m_Client.InitPaths(wxString(), user, fullName, appName);
}

// Type 0 starts the client; any other type starts nothing yet still returns true.
bool CMailClientInit::Launch(int type) { return type == 0 ? m_Client.Launch() : true; }

void CMailClientInit::Shutdown() { m_Client.Shutdown(); }

void CMailClientInit::SetAccountInfo(const wxString& user, const wxString& password) {
  m_Client.SetAccountInfo(user, password);
}
