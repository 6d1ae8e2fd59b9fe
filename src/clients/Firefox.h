// The browser object: the web session (CBrisko) with Debian's firefox-esr and its
// private profile "profile.Brisko".
#pragma once

#include "clients/Brisko.h"
#include "clients/Mozilla.h"

class CFirefox : public CBrisko, public CMozillaBase {
 public:
  // Configures the profile for the proxy of the settings (and writes the start script).
  explicit CFirefox(CBriskoThread* thread);
  virtual ~CFirefox();

  bool ExecuteOffLine(wxString& error) override;
  bool SetOnline(bool online) override;
  bool Execute(wxString& error) override;
  using CBrisko::Execute;
  bool IsInstalled() override;
  void Shutdown() override;
  void FactoryDefaults() override;
  bool Prepare(bool online, wxString& error) override;
  tlproc::ProcessRef RunningBrowser() override;
  void NoteBrowser() override { OnProfile(); }

  // Whether that browser was started offline: the option below on its
  // command line (one or two dashes, any case), or the variable below set in
  // its environment. True for one that runs no more, and for one that cannot
  // be told now (`told` false): its command line is empty while it passes
  // from one program to the next (its start script handing over to it).
  static bool StartedOffline(const tlproc::ProcessRef& browser, bool* told = nullptr);

  // The browser's own option that starts it unable to reach the network,
  // and the environment variable that does the same.
  static const char kOfflineSwitch[];
  static const char kOfflineVariable[];
};
