// The configurator of the XML-configured mail client that ships in the
// application folder: "ScribeOptions.xml" in the data folder (made from the
// shipped ".dist" template), the mail store, the toolbar script, launch and stop.
//
// Linux layout in the application folder: the client lives in the folder "Scribe"
// (executable "Scribe/Scribe", resources "Scribe/Resources").
#pragma once

#include "clients/MailClientBase.h"
#include "clients/Process.h"

#include <wx/filename.h>

class TiXmlDocument;

class CMailClientBaseIScribe2 : public CMailClientBase {
 public:
  CMailClientBaseIScribe2();
  virtual ~CMailClientBaseIScribe2();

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

  // Paths, for callers and tests.
  const wxFileName& GetOptionsFile() const { return m_OptionsFile; }
  const wxFileName& GetWorkingOptionsFile() const { return m_WorkingOptionsFile; }
  const wxString& GetMailStorePath() const { return m_MailStorePath; }
  wxString GetToolbarScriptPath() const;
  wxString GetClientExecutable() const;
  // The runs of the client that Launch starts: the client's program with the
  // options file of the data folder as its "-o" argument, both compared by
  // real path.
  std::vector<tlproc::ProcessRef> LaunchedClients();

  static const char kToolbarScriptFormat[];
  static const char kProcessName[];

 private:
  // Loads the working options file with its text exactly as written; false,
  // with the cause in `why`, when it cannot be read or lacks one of the
  // elements the configurator edits. `unread` (when given) tells a file of
  // the user's that could not be read now: it is kept as it is (see
  // SettleUnreadFile), neither set aside nor replaced.
  bool LoadOptions(TiXmlDocument& doc, wxString* why, bool* unread = nullptr);
  // Writes the document back whole (temporary file, then rename), owner-only.
  bool SaveOptions(TiXmlDocument& doc);
  // FactoryDefaults: the options file from the template, the account filled
  // in; false when the template could not be copied (the log says so).
  bool ResetToTemplate();

  wxFileName m_ProgramDir;    // the client's executable folder
  wxFileName m_ResourcesDir;  // the client's resources (toolbar scripts)
  wxFileName m_BundleDir;     // the client's folder in the application folder
  wxString m_GnuPGPath;
  wxString m_MailStorePath;
  wxFileName m_OptionsFile;
  wxFileName m_WorkingOptionsFile;
  wxString m_ProcessName;
};
