/*
 * Runs the settings page for the Keelpost blog service: the subscription kind, the remote address
 * and secret, and the picture resampling options. Validators bind controls to members, and the
 * image width travels as text that TransferDataFromWindow parses. InitControls loads a registry
 * copy, pushes it to the window and sets enabled states through DoUI. Each radio or checkbox
 * change reads the window back and runs DoUI again. CheckInput validates the width and builds
 * m_Checked, which StoreInput writes key by key.
 */
#include "settings/KeelpostPage.h"
#include "core/Registry.h"

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CKeelpostPage, CSettingsPage);

// All three handlers go through ReadBack, which reads the window back and refreshes which rows are
// enabled.
wxBEGIN_EVENT_TABLE(CKeelpostPage, CSettingsPage)
  EVT_RADIOBUTTON(ID_RADIOBUTTON_KEELPOST_PRO, CKeelpostPage::DoUIKeelpostPro)
  EVT_RADIOBUTTON(ID_RADIOBUTTON_KEELPOST_OTHER, CKeelpostPage::DoUIKeelpostOther)
  EVT_CHECKBOX(ID_CHECKBOX_KEELPOST_RESAMPLE, CKeelpostPage::DoUIKeelpostResample)
wxEND_EVENT_TABLE()

CKeelpostPage::CKeelpostPage() { Init(); }

CKeelpostPage::CKeelpostPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  // Init sets the defaults before Create builds the controls.
  Init();
  Create(parent, id, pos, size, style);
}

bool CKeelpostPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  return CreateSettingsPage(this, parent, id, pos, size, style);
}

void CKeelpostPage::Init() {
  // Init does not reset m_bKeelpostOther or m_bResample; those two keep their in-class values.
  m_bKeelpostPro = true;
  m_RemoteEmail.clear();
  m_Secret.clear();
  m_ImageWidth = 300;
  m_ImageQuality = 65;
  // Clearing the pointers lets the null checks in DoUI skip rows that do not exist yet.
  m_pRemoteEmailLabel = nullptr;
  m_pRemoteEmail = nullptr;
  m_pSecretLabel = nullptr;
  m_pSecret = nullptr;
  m_pWidthLabel = nullptr;
  m_pWidth = nullptr;
  m_pQualityLabel = nullptr;
  m_pQuality = nullptr;
}

// Builds two boxed groups in a vertical sizer, the subscription kind with its remote rows and the
// resampling options, then binds every input to a member.
void CKeelpostPage::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  const int labelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
  const int fieldFlags = wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL;

  wxStaticBoxSizer* kind = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Subscription Type")), wxVERTICAL);
  top->Add(kind, 0, wxGROW | wxALL, 5);
  // Both radio buttons start unset; their validators set them from m_bKeelpostPro and
  // m_bKeelpostOther on the first transfer to the window.
  wxRadioButton* pro = new wxRadioButton(this, ID_RADIOBUTTON_KEELPOST_PRO, _("Keelpost Pro"));
  pro->SetValue(false);
  kind->Add(pro, 0, wxALIGN_LEFT | wxALL, 5);
  wxRadioButton* other = new wxRadioButton(this, ID_RADIOBUTTON_KEELPOST_OTHER, _("Keelpost other"));
  other->SetValue(false);
  kind->Add(other, 0, wxALIGN_LEFT | wxALL, 5);
  wxFlexGridSizer* remote = new wxFlexGridSizer(2, 2, 0, 0);
  kind->Add(remote, 0, wxGROW | wxALL, 5);
  m_pRemoteEmailLabel = new wxStaticText(this, ID_STATIC_KEELPOST_REMOTE_EMAIL, _("Remote e-mail address"));
  remote->Add(m_pRemoteEmailLabel, 0, labelFlags, 5);
  m_pRemoteEmail = new wxTextCtrl(this, ID_TEXTCTRL_KEELPOST_REMOTE_EMAIL, wxEmptyString, wxDefaultPosition,
                                  wxSize(200, -1));
  remote->Add(m_pRemoteEmail, 0, fieldFlags, 5);
  m_pSecretLabel = new wxStaticText(this, ID_STATIC_KEELPOST_SECRET, _("Keelpost secret key"));
  remote->Add(m_pSecretLabel, 0, labelFlags, 5);
  // The key is a secret: never shown.
  m_pSecret = new wxTextCtrl(this, ID_TEXTCTRL_KEELPOST_SECRET, wxEmptyString, wxDefaultPosition, wxSize(200, -1),
                             wxTE_PASSWORD);
  remote->Add(m_pSecret, 0, fieldFlags, 5);

  wxStaticBoxSizer* options = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Options")), wxVERTICAL);
  top->Add(options, 0, wxGROW | wxALL, 5);
  wxCheckBox* resample = new wxCheckBox(this, ID_CHECKBOX_KEELPOST_RESAMPLE, _("Resample images before sending"));
  resample->SetValue(false);
  options->Add(resample, 0, wxALIGN_LEFT | wxALL, 5);
  wxFlexGridSizer* picture = new wxFlexGridSizer(2, 2, 0, 0);
  options->Add(picture, 0, wxGROW | wxALL, 5);
  m_pWidthLabel = new wxStaticText(this, wxID_STATIC, _("Image width in pixels"));
  picture->Add(m_pWidthLabel, 0, labelFlags, 5);
  m_pWidth = new wxTextCtrl(this, ID_TEXTCTRL_KEELPOST_IMAGE_WIDTH);
  picture->Add(m_pWidth, 0, fieldFlags, 5);
  m_pQualityLabel = new wxStaticText(this, wxID_STATIC, _("image quality"));
  picture->Add(m_pQualityLabel, 0, labelFlags, 5);
  wxBoxSizer* qualityRow = new wxBoxSizer(wxHORIZONTAL);
  picture->Add(qualityRow, 0, fieldFlags, 0);
  qualityRow->Add(new wxStaticText(this, wxID_STATIC, _("poor")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // The slider bounds come from the BlogImageQuality rule's Min and Max, so the slider only holds
  // values inside that range.
  const CValueRule& quality = value_rules::BlogImageQuality();
  m_pQuality = new wxSlider(this, ID_SLIDER_KEELPOST_IMAGE_QUALITY, 65, (int)quality.Min(), (int)quality.Max(),
                            wxDefaultPosition, wxSize(200, -1),
                            wxSL_HORIZONTAL | wxSL_AUTOTICKS | wxSL_LABELS | wxSIMPLE_BORDER);
  qualityRow->Add(m_pQuality, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  qualityRow->Add(new wxStaticText(this, wxID_STATIC, _("best")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  pro->SetValidator(wxGenericValidator(&m_bKeelpostPro));
  other->SetValidator(wxGenericValidator(&m_bKeelpostOther));
  m_pRemoteEmail->SetValidator(wxGenericValidator(&m_RemoteEmail));
  m_pSecret->SetValidator(wxGenericValidator(&m_Secret));
  // The width binds to text so any entry goes to and from the window; the int is parsed in
  // TransferDataFromWindow.
  m_pWidth->SetValidator(wxTextValidator(wxFILTER_NONE, &m_ImageWidthText));
  m_pQuality->SetValidator(wxGenericValidator(&m_ImageQuality));
  resample->SetValidator(wxGenericValidator(&m_bResample));
}

bool CKeelpostPage::TransferDataToWindow() {
  // The int member becomes text before the base transfer, e.g. 300 becomes "300".
  m_ImageWidthText = wxString::Format("%d", m_ImageWidth);
  return CSettingsPage::TransferDataToWindow();
}

bool CKeelpostPage::TransferDataFromWindow() {
  // The base result is returned as it is; a width the rule rejects leaves m_ImageWidth at its last
  // accepted value.
  bool ok = CSettingsPage::TransferDataFromWindow();
  long width;
  const CValueRule& rule = value_rules::BlogImageWidth();
  if (rule.Parse(m_ImageWidthText, width)) m_ImageWidth = (int)width;
  return ok;
}

bool CKeelpostPage::InitControls() {
  // Both radio flags come from the single bPro value, so exactly one of them is set.
  const t_KeelpostInfo k = GetAppContext().GetTheRegistry()->GetCopy().m_Keelpost;
  m_bKeelpostPro = k.bPro;
  m_bKeelpostOther = !k.bPro;
  m_RemoteEmail = k.RemoteEmail;
  m_Secret = k.Secret;
  m_ImageWidth = k.ImageWidth;
  m_ImageQuality = k.ImageQuality;
  m_bResample = k.bResample;
  // The values reach the window before DoUI reads m_bKeelpostPro and m_bResample to set the
  // enabled states.
  TransferDataToWindow();
  DoUI();
  return true;
}

void CKeelpostPage::DoUI() {
  // The remote rows belong to the non-Pro kind; e.g. with Pro selected, the e-mail and secret rows
  // are disabled.
  const bool remote = !m_bKeelpostPro;
  for (wxWindow* w : {(wxWindow*)m_pRemoteEmailLabel, (wxWindow*)m_pRemoteEmail, (wxWindow*)m_pSecretLabel,
                      (wxWindow*)m_pSecret})
    if (w) w->Enable(remote);
  for (wxWindow* w : {(wxWindow*)m_pWidthLabel, (wxWindow*)m_pWidth, (wxWindow*)m_pQualityLabel,
                      (wxWindow*)m_pQuality})
    if (w) w->Enable(m_bResample);
}

void CKeelpostPage::ReadBack(wxCommandEvent& event) {
  // Marked as skipped, so further handlers can still process the event.
  event.Skip();
  TransferDataFromWindow();
  DoUI();
}

void CKeelpostPage::DoUIKeelpostPro(wxCommandEvent& event) { ReadBack(event); }
void CKeelpostPage::DoUIKeelpostOther(wxCommandEvent& event) { ReadBack(event); }
void CKeelpostPage::DoUIKeelpostResample(wxCommandEvent& event) { ReadBack(event); }

// Only the width is checked; the other fields are taken as typed.
bool CKeelpostPage::CheckInput() {
  TransferDataFromWindow();
  long width;
  // The rule a mailed snapshot's width passes too.
  const CValueRule& rule = value_rules::BlogImageWidth();
  // Parses the text again rather than using m_ImageWidth, which keeps its old value after a failed
  // parse.
  if (!rule.Parse(m_ImageWidthText, width)) {
    ShowMessage(wxString::Format("Image width must be a whole number of pixels from %ld to %ld.", rule.Min(),
                                 rule.Max()));
    return false;
  }
  // Keys this page does not set keep their stored values.
  t_KeelpostInfo k = GetAppContext().GetTheRegistry()->GetCopy().m_Keelpost;
  k.bPro = m_bKeelpostPro;
  k.RemoteEmail = m_RemoteEmail;
  k.Secret = m_Secret;
  k.ImageQuality = m_ImageQuality;
  // The freshly parsed width is stored, e.g. "640" gives 640 when the rule accepts it.
  k.ImageWidth = (int)width;
  k.bResample = m_bResample;
  m_Checked = k;
  return true;
}

void CKeelpostPage::StoreInput() {
  // Only the page's keys: the section also holds the blog composer's.
  using K = t_KeelpostInfo;
  // Writes from m_Checked, so a successful CheckInput has to come first.
  StoreSettingsKeys(&t_Settings::m_Keelpost, m_Checked, &CRegistry::WriteKeelpost, &K::bPro, &K::RemoteEmail,
                    &K::Secret, &K::ImageQuality, &K::ImageWidth, &K::bResample);
}
