// The settings page "Mail Filtering": who is told of large mails the server
// holds, the "+bigmail" bypass of the outgoing size limit, and the outgoing
// address whitelist that the page edits (the list itself is CFilterWhitelist).
#pragma once

#include "app/base/SettingsPage.h"
#include "transfer/FilterWhitelist.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/icon.h>
#include <wx/listbox.h>
#include <wx/radiobox.h>

class CFilterPage : public CSettingsPage, public CFilterWhitelist {
  wxDECLARE_DYNAMIC_CLASS(CFilterPage);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_FILTER_PAGE = 10307,
    ID_CHECKBOX_RESTRICT = 10308,
    ID_LISTBOX_EXPRESSIONS = 10309,
    ID_BUTTON_ADD = 10310,
    ID_BUTTON_DELETE = 10311,
    ID_BUTTON_DELETE_ALL = 10312,
    ID_CHECKBOX_BIGMAIL_BYPASS = 10325,
    ID_RADIOBOX_NOTIFICATIONS = 10326,
  };

  // Windowless: the list loaded from its file, no controls.
  CFilterPage();
  CFilterPage(wxWindow* parent, wxWindowID id = ID_FILTER_PAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  bool Create(wxWindow* parent, wxWindowID id = ID_FILTER_PAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  void Init();
  void CreateControls();
  bool InitControls();
  // Takes the list and the switches as they stand; nothing on the page can
  // be refused.
  bool CheckInput() override;
  // Writes the list first: when it cannot be written the user is told and
  // the switches are not stored either.
  void StoreInput() override;
  void UpdateUI(bool enable);

  void OnCheckboxRestrictoutmsgClick(wxCommandEvent& event);
  void OnButtonFiltsetAddClick(wxCommandEvent& event);
  void OnButtonFiltsetDelClick(wxCommandEvent& event);
  void OnButtonFiltsetdelallClick(wxCommandEvent& event);

  bool GetBOutFilter() const { return m_bOutFilter; }
  void SetBOutFilter(bool v) { m_bOutFilter = v; }
  bool GetBOutBigMailFilt() const { return m_bOutBigMailFilt; }
  void SetBOutBigMailFilt(bool v) { m_bOutBigMailFilt = v; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  wxRadioBox* m_pNotify = nullptr;
  wxListBox* m_pList = nullptr;
  wxButton* m_pAdd = nullptr;
  wxButton* m_pDelete = nullptr;
  wxButton* m_pDeleteAll = nullptr;
  bool m_bOutFilter = false;
  bool m_bOutBigMailFilt = false;
  // What the last CheckInput accepted, for StoreInput.
  wxArrayString m_CheckedList;
  t_MiscInfo m_Checked;
};
