#include "settings/ServerSettingsSheet.h"
#include "app/base/SettingsPage.h"
#include "core/AppContext.h"
#include "core/Registry.h"
#include "connection/LinkOwner.h"
#include "connection/ui/ConnectionPage.h"
#include "connection/ui/ZentWifiPage.h"
#include "settings/BriskoPage.h"
#include "settings/EmailPage.h"
#include "settings/FilterPage.h"
#include "settings/GatewayPage.h"
#include "settings/KeelpostPage.h"
#include "settings/MiscPage.h"
#include "position/ui/GPSPage.h"
#include "position/ui/TrackingPage.h"

#include <wx/bookctrl.h>
#include <wx/treebook.h>
#include <wx/treectrl.h>
#include <wx/button.h>
#include <wx/utils.h>

wxIMPLEMENT_DYNAMIC_CLASS(CServerSettingsSheet, wxPropertySheetDialog);

wxBEGIN_EVENT_TABLE(CServerSettingsSheet, wxPropertySheetDialog)
  EVT_INIT_DIALOG(CServerSettingsSheet::OnInitDialog)
  EVT_BUTTON(wxID_OK, CServerSettingsSheet::OnOK)
  EVT_CHECKBOX(ID_AUTOMATIC_TRANSFERS, CServerSettingsSheet::OnUpdateTrackingInterval)
  EVT_TEXT(ID_AUTOMATIC_INTERVAL, CServerSettingsSheet::OnUpdateTrackingInterval)
wxEND_EVENT_TABLE()

namespace {
template <class Page>
CSettingsPage* MakePage(wxWindow* parent, wxWindowID id) {
  return new Page(parent, id, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
}
}  // namespace

// Build order. A page is added here with one row; removed rows keep their place.
const std::vector<t_SettingsPageDef>& CServerSettingsSheet::PageTable() {
  static const std::vector<t_SettingsPageDef> table = {
      {CGatewayPage::ID_GATEWAY_PAGE, "Gateway", MakePage<CGatewayPage>, true, true},
      {CConnectionPage::ID_CONNECTION_PAGE, "Connection", MakePage<CConnectionPage>, true, true},
      {CEmailPage::ID_EMAIL_PAGE, "E-Mail Settings", MakePage<CEmailPage>, false, false},
      {CMiscPage::ID_MISC_PAGE, "Miscellaneous", MakePage<CMiscPage>, false, false},
      {CGPSPage::ID_GPS_PAGE, "GPS", MakePage<CGPSPage>, false, false},
      {CTrackingPage::ID_TRACKING_PAGE, "Tracking", MakePage<CTrackingPage>, false, false},
      {CFilterPage::ID_FILTER_PAGE, "Mail Filtering", MakePage<CFilterPage>, false, false},
      {CKeelpostPage::ID_KEELPOST_PAGE, "Keelpost", MakePage<CKeelpostPage>, false, false},
      {CBriskoPage::ID_BRISKO_PAGE, "Web", MakePage<CBriskoPage>, true, false},
      {CZentWifiPage::ID_ZENTWIFI_PAGE, "Zenthar Lumbrik WiFi", MakePage<CZentWifiPage>, true, false},
  };
  return table;
}

CServerSettingsSheet::CServerSettingsSheet() { Init(); }

CServerSettingsSheet::CServerSettingsSheet(wxWindow* parent, wxWindowID id, const wxString& caption,
                                           const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

void CServerSettingsSheet::Init() {
  m_bSetup = false;
  m_pages.clear();
}

bool CServerSettingsSheet::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                  const wxSize& size, long style) {
  SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
  SetSheetStyle(wxPROPSHEET_TREEBOOK);
  wxPropertySheetDialog::Create(parent, id, caption, pos, size, style, "dialog");
  CreateButtons(wxOK | wxCANCEL);
  CreateControls();
  LayoutDialog();
  Centre(wxBOTH);
  return true;
}

void CServerSettingsSheet::CreateControls() {
  wxBookCtrlBase* book = GetBookCtrl();
  const auto& table = PageTable();
  m_pages.assign(table.size(), nullptr);
  for (size_t i = 0; i < table.size(); ++i) {
    m_pages[i] = table[i].make(book, table[i].id);
    book->AddPage(m_pages[i], wxGetTranslation(table[i].title), false);
  }
  if (book->GetPageCount() > 0) book->SetSelection(0);
  // The hidden pages stay children of the book with the values they loaded.
  for (size_t i = table.size(); i-- > 0;) {
    if (table[i].shown) continue;
    int index = book->FindPage(m_pages[i]);
    if (index != wxNOT_FOUND) book->RemovePage((size_t)index);
    m_pages[i]->Hide();
  }
  if (book->GetPageCount() > 0) book->SetSelection(0);
}

void CServerSettingsSheet::OnInitDialog(wxInitDialogEvent& event) {
  event.Skip();
  if (!m_bSetup) return;
  wxBookCtrlBase* book = GetBookCtrl();
  const auto& table = PageTable();
  for (size_t i = 0; i < table.size(); ++i) {
    if (!table[i].shown || table[i].inSetup || !m_pages[i]) continue;
    int index = book->FindPage(m_pages[i]);
    if (index != wxNOT_FOUND) book->DeletePage((size_t)index);
    m_pages[i] = nullptr;  // destroyed with its book entry
  }
  // The page list narrows with the titles gone: the book lays the list and
  // the pages out again, or the pages would start where the narrower list
  // ends while the list keeps its old width, over them.
  if (wxTreebook* tree = wxDynamicCast(book, wxTreebook)) tree->GetTreeCtrl()->InvalidateBestSize();
  book->SendSizeEvent();
  if (CGatewayPage* gateway = GetGatewayPage()) {
    for (int id : {CGatewayPage::ID_COMBOBOX_PORT, CGatewayPage::ID_COMBOBOX_GATEWAY,
                   CGatewayPage::ID_TEXTCTRL_SEND_TIMEOUT, CGatewayPage::ID_TEXTCTRL_CONNECT_TIMEOUT})
      if (wxWindow* w = gateway->FindWindow(id)) w->Enable(false);
  }
}

void CServerSettingsSheet::OnOK(wxCommandEvent& event) {
  wxBusyCursor busy;
  const auto& table = PageTable();
  std::vector<CSettingsPage*> shown;
  for (size_t i = 0; i < table.size(); ++i) {
    if (!table[i].shown || !m_pages[i]) continue;
    if (m_bSetup && !table[i].inSetup) continue;
    shown.push_back(m_pages[i]);
  }
  // Every page is checked before any is stored: a refusal (the page has told
  // the user; the sheet stays open) leaves the settings, the mail client and
  // the local users as they were, so Cancel after it changes nothing.
  for (CSettingsPage* page : shown)
    if (!TextFieldsFit(page) || !page->CheckInput()) return;
  CRegistry* reg = GetAppContext().GetTheRegistry();
  const bool keptOpen = reg->GetCopy().m_DUN.leaveopen;
  {
    // The settings file is written once, with every page's sections.
    CRegistry::OneSave once(reg);
    for (CSettingsPage* page : shown) page->StoreInput();
  }
  // The user's word on a link kept open: an idle paid link that nothing
  // holds goes down now, not at the program's end.
  if (keptOpen && !reg->GetCopy().m_DUN.leaveopen)
    CLinkOwner::Get().DropUnheld("\"Leave network connection active when done\" was turned off, and nothing holds it");
  event.Skip();
}

void CServerSettingsSheet::OnUpdateTrackingInterval(wxCommandEvent& event) { event.SetExtraLong(1); }

bool CServerSettingsSheet::DoPassword() {
  CGatewayPage* gateway = GetGatewayPage();
  return gateway && gateway->DoPassword();
}

CSettingsPage* CServerSettingsSheet::GetPageById(int id) const {
  const auto& table = PageTable();
  for (size_t i = 0; i < table.size() && i < m_pages.size(); ++i)
    if (table[i].id == id) return m_pages[i];
  return nullptr;
}

CGatewayPage* CServerSettingsSheet::GetGatewayPage() const {
  return GetPageAs<CGatewayPage>(CGatewayPage::ID_GATEWAY_PAGE);
}
