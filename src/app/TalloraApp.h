// The application object: start-up, the folder paths and the settings record.
#pragma once

#include "core/AppContext.h"
#include "core/Registry.h"

#include <wx/app.h>

class TalloraApp : public wxApp, public CAppContext {
 public:
  TalloraApp();
  bool OnInit() override;
  int OnExit() override;

  // Makes the data folder on the first run (mode 0750) and seeds it from the
  // application folder's "spool" tree. Returns true on a first run.
  static bool PrepareDataFolder(const wxFileName& dataPath, const wxFileName& appPath);

 private:
  bool m_bFirstRun = false;
};

wxDECLARE_APP(TalloraApp);
