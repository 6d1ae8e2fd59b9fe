// Two further mail-client configurators: the INI-configured build of the mail
// client and Thunderbird with a private profile. Nothing in the program builds
// them; the facade always uses the XML-configured client.
#pragma once

#include "clients/MailClientBase.h"
#include "clients/Mozilla.h"

class CMailClientBaseIScribe : public CMailClientBase {
 public:
  CMailClientBaseIScribe();
  virtual ~CMailClientBaseIScribe();

  void InitPaths(const wxString& program, const wxString& user, const wxString& fullName,
                 const wxString& appName) override;
  using CMailClientBase::InitPaths;
  void SetPorts(unsigned pop3Port, unsigned smtpPort) override;
  bool Launch() override;
  void Shutdown() override;
  void SetAccountInfo(wxString user, wxString password) override;
  void FactoryDefaults() override;

  void iScribeInitPaths(const wxString& program, const wxString& user, const wxString& fullName,
                        const wxString& appName);
  void iScribeSetPorts(unsigned pop3Port, unsigned smtpPort);
  bool iScribeLaunch();
  void iScribeShutdown();
  void iScribeSetAccountInfo(const wxString& user, const wxString& password);
  void iScribeCMailClientInit();

  // Writes the INI file now (it is also written when the object goes away).
  bool Save() { return Flush(); }

 private:
  void Put(const char* key, const wxString& value);

  wxFileName m_ProgramDir;
  wxFileName m_IniFile;
  wxString m_MailFolders;
  wxString m_SpellPlugin;
  wxString m_HtmlPlugin;
};

class CMailClientBaseThunderbird : public CMailClientBase {
 public:
  CMailClientBaseThunderbird();
  virtual ~CMailClientBaseThunderbird();

  void InitPaths(const wxString& program, const wxString& user, const wxString& fullName,
                 const wxString& appName) override;
  using CMailClientBase::InitPaths;
  void SetPorts(unsigned pop3Port, unsigned smtpPort) override;
  bool Launch() override;
  void Shutdown() override;
  void SetAccountInfo(wxString user, wxString password) override;
  void FactoryDefaults() override;

  void TBInitPaths(const wxString& program, const wxString& user, const wxString& fullName,
                   const wxString& appName);
  void TBSetPorts(unsigned pop3Port, unsigned smtpPort);
  bool TBLaunch();
  void TBShutdown();
  void TBSetAccountInfo(const wxString& user, const wxString& password);

  CThunderbird& Mozilla() { return m_Thunderbird; }

 private:
  CThunderbird m_Thunderbird;
};
