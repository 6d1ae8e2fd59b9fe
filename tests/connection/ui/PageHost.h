// Window tests of the connection pages: a modal dialog that holds one settings
// page and stores it on OK as the settings sheet does (checked, then stored;
// the dialog stays open when the page refuses), over a loopback-only
// "Net.Ini" and a stand-in for the network-location tool.
#pragma once

#include "app/base/SettingsPage.h"
#include "connection/PPPService.h"
#include "support/GuiTest.h"

#include <wx/dialog.h>
#include <wx/sizer.h>

#include <sys/stat.h>

#include <functional>

// Stores one page as the settings sheet stores its pages: checked, and stored
// only when the check accepted. True when stored.
inline bool CheckAndStore(CSettingsPage* page) {
  if (!page->CheckInput()) return false;
  page->StoreInput();
  return true;
}

template <class Page>
class PageHost : public wxDialog {
 public:
  PageHost() : wxDialog(nullptr, wxID_ANY, "Page host") {
    page = new Page(this);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page, 1, wxEXPAND);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
    SetSizerAndFit(sizer);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
      if (CheckAndStore(page)) e.Skip();
    }, wxID_OK);
  }
  Page* page;
};

// The connection types of these tests; every device address is loopback.
inline void WriteTestNetIni(TestEnv& env, bool withRouter = true) {
  std::string ini =
      "[ISPS]\n0=Local Network\n" + std::string(withRouter ? "1=Zenthar Lumbrik WiFi\n" : "") +
      "2=Zenthar Modem over IP\n3=Zenthar Dial-Up\n"
      "[BRISKO]\nproxy.zenthar-sat.example=proxy.zenthar-sat.example\n"
      "[Local Network]\nipproto=network\nipdialno=127.0.0.1\nipdialport=7\n"
      "[Zenthar Lumbrik WiFi]\nipproto=ccp\nipdialno=127.0.0.1\nipdialport=5455\ndialno=00\noverride=no\n"
      "[Zenthar Modem over IP]\nipproto=at\nipdialno=127.0.0.1\nipdialport=5555\ndialno=5551234\n"
      "ipdialchat=ATZ OK ATDT$dialno CONNECT\n"
      "[Zenthar Dial-Up]\nipproto=ppp\ndialno=5559876\noverride=yes\n";
  WriteFileBytes(env.Path("Net.Ini"), ini);
}

// A stand-in for nmcli that lists `names` (one per line); an empty list makes
// the tool unavailable.
inline void SetLocations(TestEnv& env, const std::string& names) {
  if (names.empty()) {
    CNetLocation::SetTool(env.Path("no-such-nmcli"));
    return;
  }
  wxString tool = env.Path("nmcli");
  WriteFileBytes(tool, "#!/bin/sh\nprintf '" + names + "'\n");
  chmod(tool.fn_str(), 0755);
  CNetLocation::SetTool(tool);
}

