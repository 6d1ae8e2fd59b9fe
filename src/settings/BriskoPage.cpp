/*
 * Loads the stored web-browsing section into the page's members in InitControls and copies them
 * into the controls through the validators that CreateControls binds. CheckInput reads the
 * controls back into a copy of the stored section, kept in m_Checked, and StoreInput writes that
 * copy. CreateControls must run before InitControls, because InitControls uses m_pProxy and
 * TransferDataToWindow needs the validators. The page never refuses input.
 */
#include "settings/BriskoPage.h"

#include "core/Init.h"

#include <wx/checkbox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CBriskoPage, CSettingsPage);

wxBEGIN_EVENT_TABLE(CBriskoPage, CSettingsPage)
wxEND_EVENT_TABLE()

namespace {
// The number of browser buttons, which must match the labels at the browser array; InitControls
// uses it to bound the stored browser index.
const int kBrowsers = 2;
// The compression levels: the buttons that a mailed snapshot's value must name too.
const int kCompressions = value_rules::BrowsingCompression().Count();
}

CBriskoPage::CBriskoPage() { Init(); }

CBriskoPage::CBriskoPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, pos, size, style);
}

bool CBriskoPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  return CreateSettingsPage(this, parent, id, pos, size, style);
}

void CBriskoPage::Init() {
  m_BriskoProxyServer.clear();
  m_pProxy = nullptr;
}

void CBriskoPage::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  const wxString browsers[] = {_("&Firefox - Available for all platforms"), _("&Internet Explorer - Windows only")};
  // Laid out as one column; through its validator, m_Browser holds the selected button's index.
  wxRadioBox* browser = new wxRadioBox(this, ID_RADIOBOX_BRISKO_BROWSER, _("Preferred Browser"), wxDefaultPosition,
                                       wxDefaultSize, kBrowsers, browsers, 1, wxRA_SPECIFY_COLS);
  browser->SetSelection(0);
  top->Add(browser, 0, wxGROW | wxALL, 5);

  wxStaticBoxSizer* compression =
      new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Compression")), wxVERTICAL);
  top->Add(compression, 0, wxGROW | wxALL, 5);
  wxBoxSizer* proxyRow = new wxBoxSizer(wxHORIZONTAL);
  compression->Add(proxyRow, 0, wxGROW | wxALL, 5);
  proxyRow->Add(new wxStaticText(this, wxID_STATIC, _("Proxy Server")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // The default proxy is the only choice until InitControls finds proxy hosts to list instead.
  const wxString proxies[] = {tallora_defaults::kDefaultProxyName};
  m_pProxy = new wxComboBox(this, ID_COMBOBOX_BRISKO_PROXY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 1,
                            proxies, wxCB_DROPDOWN);
  proxyRow->Add(m_pProxy, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // The radio box takes kCompressions labels from this array, so the count and these four labels
  // must agree.
  const wxString levels[] = {_("&Maximum - Lower image quality with fast speed"),
                             _("&Standard - Medium image quality with good speed"),
                             _("M&inimum - Better image quality with slower speed"),
                             _("&None - Best image quality with slowest speed")};
  wxRadioBox* level = new wxRadioBox(this, ID_RADIOBOX_BRISKO_COMPRESSION, _("Compression Level"), wxDefaultPosition,
                                     wxDefaultSize, kCompressions, levels, 1, wxRA_SPECIFY_COLS);
  level->SetSelection(0);
  compression->Add(level, 0, wxGROW | wxALL, 5);

  wxStaticBoxSizer* options = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Options")), wxVERTICAL);
  top->Add(options, 0, wxGROW | wxALL, 5);
  wxCheckBox* persist = new wxCheckBox(this, ID_CHECKBOX_BRISKO_PERSIST, _("Persistent Connections"));
  persist->SetValue(false);
  options->Add(persist, 0, wxALIGN_LEFT | wxALL, 5);
  wxCheckBox* images = new wxCheckBox(this, ID_CHECKBOX_BRISKO_IMAGES, _("Disable Images"));
  images->SetValue(false);
  options->Add(images, 0, wxALIGN_LEFT | wxALL, 5);

  // The validators tie each control to its member: the radio boxes to the selected index, the
  // combo box to its text and the check boxes to their state. TransferDataToWindow and
  // TransferDataFromWindow copy through these bindings.
  browser->SetValidator(wxGenericValidator(&m_Browser));
  m_pProxy->SetValidator(wxGenericValidator(&m_BriskoProxyServer));
  level->SetValidator(wxGenericValidator(&m_Compression));
  persist->SetValidator(wxGenericValidator(&m_bPersistentConnections));
  images->SetValidator(wxGenericValidator(&m_bDiableImages));
}

bool CBriskoPage::InitControls() {
  const t_BriskoInfo b = GetAppContext().GetTheRegistry()->GetCopy().m_Brisko;
  // A stored value that no button stands for shows (and then stores) the default.
  m_Browser = b.browser >= 0 && b.browser < kBrowsers ? b.browser : 0;
  // If kCompressions is 4, a stored 4 or -1 shows BRISKO_STANDARD, while a stored 2 shows as is.
  m_Compression = b.compression >= 0 && b.compression < kCompressions ? b.compression : BRISKO_STANDARD;
  m_bPersistentConnections = b.persist;
  m_BriskoProxyServer = b.proxy;
  m_bDiableImages = b.images;

  // Fills the proxy list before TransferDataToWindow, so the stored proxy text is put in the box
  // after the list is rebuilt; with no hosts the default entry stays.
  CInit init;
  wxArrayString names = init.GetBriskoProxyHosts();
  if (!names.empty()) {
    m_pProxy->Clear();
    m_pProxy->Append(names);
  }
  TransferDataToWindow();
  return true;
}

bool CBriskoPage::CheckInput() {
  // Starts from the stored section, so any fields of t_BriskoInfo the page does not show keep
  // their stored values.
  TransferDataFromWindow();
  t_BriskoInfo b = GetAppContext().GetTheRegistry()->GetCopy().m_Brisko;
  b.browser = m_Browser;
  b.compression = m_Compression;
  b.persist = m_bPersistentConnections;
  b.proxy = m_BriskoProxyServer;
  b.images = m_bDiableImages;
  m_Checked = b;
  return true;
}

// Stores m_Checked as the m_Brisko section through CRegistry::WriteBrisko, so it relies on a prior
// CheckInput.
void CBriskoPage::StoreInput() { StoreSettingsSection(&t_Settings::m_Brisko, m_Checked, &CRegistry::WriteBrisko); }
