// The settings sheet: a tree book of settings pages behind the settings lock.
// The pages come from one table; some are built (so they load their settings)
// and taken out again before the sheet shows, and are never stored.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/propdlg.h>

#include <vector>

class CSettingsPage;
class CGatewayPage;

// One row of the sheet's page table, in the order the pages are built.
struct t_SettingsPageDef {
  int id;
  const char* title;  // translated when the page is added
  CSettingsPage* (*make)(wxWindow* parent, wxWindowID id);
  bool shown;    // false: built and loaded, then removed and never stored
  bool inSetup;  // kept in set-up mode
};

class CServerSettingsSheet : public wxPropertySheetDialog {
  wxDECLARE_DYNAMIC_CLASS(CServerSettingsSheet);
  wxDECLARE_EVENT_TABLE();

 public:
  enum { ID_SETTINGS_SHEET = 10046, ID_AUTOMATIC_TRANSFERS = 10086, ID_AUTOMATIC_INTERVAL = 10087 };
  static const long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX;

  CServerSettingsSheet();
  CServerSettingsSheet(wxWindow* parent, wxWindowID id = ID_SETTINGS_SHEET, const wxString& caption = _("Settings"),
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                       long style = kStyle);
  bool Create(wxWindow* parent, wxWindowID id = ID_SETTINGS_SHEET, const wxString& caption = _("Settings"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = kStyle);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnOK(wxCommandEvent& event);
  void OnUpdateTrackingInterval(wxCommandEvent& event);

  // The settings lock: true when the caller may go on.
  bool DoPassword();

  bool GetBSetup() const { return m_bSetup; }
  void SetBSetup(bool value) { m_bSetup = value; }

  // The page built for the table row with this window id; null when that page
  // is not in the table or was deleted (set-up mode).
  CSettingsPage* GetPageById(int id) const;
  template <class Page>
  Page* GetPageAs(int id) const {
    return dynamic_cast<Page*>(GetPageById(id));
  }
  CGatewayPage* GetGatewayPage() const;

  // The page table.
  static const std::vector<t_SettingsPageDef>& PageTable();

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  bool m_bSetup = false;
  std::vector<CSettingsPage*> m_pages;  // one per table row; null once deleted
};
