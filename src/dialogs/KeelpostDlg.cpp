/*
 * Composes a blog post in a modal dialog and hands it, with an optional picture, to the mail bot
 * for sending. Controls are bound to member fields by validators; OnInitDialog loads the last
 * title, author, location, position and options from the registry, splitting each stored position
 * into degrees, minutes and hemisphere. Picking a file or ticking resize re-measures the picture,
 * resampling a temporary copy when resizing is on. OK checks the body and, if included, the
 * position, saves the reusable fields to the settings, builds the tagged post text and closes only
 * when the mail bot accepts it.
 */
#include "dialogs/KeelpostDlg.h"
#include "app/base/DialogParts.h"
#include "app/base/AppResources.h"
#include "app/base/SettingsPage.h"
#include "core/AppContext.h"
#include "core/Registry.h"
#include "dialogs/BlogInfo.h"
#include "transfer/MailBot.h"

#include <wx/checkbox.h>
#include <wx/file.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CKeelpost, wxDialog);

wxBEGIN_EVENT_TABLE(CKeelpost, CPersistentDialog)
  EVT_INIT_DIALOG(CKeelpost::OnInitDialog)
  EVT_FILEPICKER_CHANGED(ID_FILEPICKERCTRL_ATTACHMENT, CKeelpost::OnFilepickerctrlAttachmentFilePickerChanged)
  EVT_CHECKBOX(ID_CHECKBOX_INCLUDE_POS, CKeelpost::OnCheckboxIncludePosClick)
  EVT_CHECKBOX(ID_CHECKBOX_RESIZE, CKeelpost::OnCheckboxResizeClick)
  EVT_BUTTON(wxID_OK, CKeelpost::OnOkClick)
wxEND_EVENT_TABLE()

CKeelpost::CKeelpost() { Init(); }

CKeelpost::CKeelpost(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                     const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

void CKeelpost::Init() {
  m_Title.clear();
  m_Location.clear();
  m_Author.clear();
  m_LatDeg.clear();
  m_LatMin.clear();
  m_LatNe = 0;
  m_LonDeg.clear();
  m_LonMin.clear();
  m_LonEw = 0;
  m_bIncludePos = false;
  m_Body.clear();
  // Only the two option ticks come from the stored settings here; OnInitDialog loads the rest.
  const t_KeelpostInfo& k = GetAppContext().GetTheRegistry()->m_Keelpost;
  m_bBypassBigMail = k.bBypassBigMail;
  m_bResample = k.bResample;
}

bool CKeelpost::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                       const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CKeelpost::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  top->Add(row, 0, wxGROW | wxALL, 5);
  wxFlexGridSizer* grid = new wxFlexGridSizer(5, 2, 0, 0);
  grid->AddGrowableCol(1);
  row->Add(grid, 1, wxGROW | wxALL, 5);
  const int labelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
  const int fieldFlags = wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL;

  auto label = [&](const char* text) {
    grid->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(text)), 0, labelFlags, 5);
  };
  label("Title:");
  wxTextCtrl* title = new wxTextCtrl(this, ID_TEXTCTRL_TITLE, wxEmptyString, wxDefaultPosition, wxSize(400, -1));
  grid->Add(title, 1, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  label("Location:");
  wxTextCtrl* location = new wxTextCtrl(this, ID_TEXTCTRL_LOCATION);
  grid->Add(location, 1, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  label("Author:");
  wxTextCtrl* author = new wxTextCtrl(this, ID_TEXTCTRL_AUTHOR);
  grid->Add(author, 1, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  label("Position:");
  wxBoxSizer* position = new wxBoxSizer(wxHORIZONTAL);
  grid->Add(position, 0, fieldFlags, 0);
  // Item order fixes the stored index: 0 is N or E and 1 is S or W, as OnInitDialog and OnOkClick
  // read it.
  const wxString ns[] = {_("N"), _("S")};
  const wxString ew[] = {_("E"), _("W")};
  m_pLatDeg = new wxTextCtrl(this, ID_TEXTCTRL_LAT_DEG, wxEmptyString, wxDefaultPosition, wxSize(30, -1));
  m_pLatMin = new wxTextCtrl(this, ID_TEXTCTRL_LAT_MIN, wxEmptyString, wxDefaultPosition, wxSize(40, -1));
  m_pLatNs = new wxChoice(this, ID_CHOICE_LAT_NS, wxDefaultPosition, wxSize(50, -1), 2, ns);
  m_pLonDeg = new wxTextCtrl(this, ID_TEXTCTRL_LON_DEG, wxEmptyString, wxDefaultPosition, wxSize(30, -1));
  m_pLonMin = new wxTextCtrl(this, ID_TEXTCTRL_LON_MIN, wxEmptyString, wxDefaultPosition, wxSize(40, -1));
  m_pLonEw = new wxChoice(this, ID_CHOICE_LON_EW, wxDefaultPosition, wxSize(50, -1), 2, ew);
  for (wxWindow* w : {(wxWindow*)m_pLatDeg, (wxWindow*)m_pLatMin, (wxWindow*)m_pLatNs})
    position->Add(w, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  position->Add(5, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  for (wxWindow* w : {(wxWindow*)m_pLonDeg, (wxWindow*)m_pLonMin, (wxWindow*)m_pLonEw})
    position->Add(w, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  label("Picture:");
  m_pPicture = new wxFilePickerCtrl(
      this, ID_FILEPICKERCTRL_ATTACHMENT, wxEmptyString, _("Browse for PNG, JPG, or GIF image to attach to blog"),
      _("Image Files (*.png;*.gif;*jpg)|*.png;*.gif;*.jpg|PNG Files (*.png)|*.png|GIF Files (*.gif)|*.gif|JPG Files "
        "(*.jpg)|*.jpg"));
  grid->Add(m_pPicture, 1, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  wxBoxSizer* side = new wxBoxSizer(wxVERTICAL);
  row->Add(side, 0, wxALIGN_TOP | wxALL, 5);
  side->Add(new wxStaticBitmap(this, wxID_STATIC, GetBitmapResource("Icons/Icon32x32/keelpost40x40.xpm"),
                               wxDefaultPosition, wxSize(40, 40)),
            0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  wxCheckBox* includePos = new wxCheckBox(this, ID_CHECKBOX_INCLUDE_POS, _("Include Position"));
  wxCheckBox* bypass = new wxCheckBox(this, ID_CHECKBOX_BYPASS_BIGMAIL, _("Bypass Mail Filter"));
  wxCheckBox* resize = new wxCheckBox(this, ID_CHECKBOX_RESIZE, _("Resize Picture"));
  for (wxCheckBox* box : {includePos, bypass, resize}) {
    // The false set here is replaced by the bound fields when TransferDataToWindow runs in
    // OnInitDialog.
    box->SetValue(false);
    side->Add(box, 0, wxALIGN_LEFT | wxALL, 5);
  }
  wxBoxSizer* sizeRow = new wxBoxSizer(wxHORIZONTAL);
  side->Add(sizeRow, 0, wxALIGN_LEFT | wxALL, 0);
  sizeRow->Add(new wxStaticText(this, wxID_STATIC, _("Size (kb):")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_pPictureSize = new wxStaticText(this, wxID_STATIC, "0", wxDefaultPosition, wxSize(50, -1));
  sizeRow->Add(m_pPictureSize, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  top->Add(new wxStaticText(this, wxID_STATIC, _("Type or paste blog text into space provided below")), 0,
           wxALIGN_LEFT | wxALL, 5);
  m_pBody = new wxTextCtrl(this, ID_TEXTCTRL_BODY, wxEmptyString, wxDefaultPosition, wxSize(500, 200),
                           wxTE_MULTILINE);
  top->Add(m_pBody, 1, wxGROW | wxALL, 5);
  AddOkCancelRow(this, top);

  // Degree and minute boxes use numeric text validators; title, location and author use generic
  // ones that do not filter.
  title->SetValidator(wxGenericValidator(&m_Title));
  location->SetValidator(wxGenericValidator(&m_Location));
  author->SetValidator(wxGenericValidator(&m_Author));
  m_pLatDeg->SetValidator(wxTextValidator(wxFILTER_NUMERIC, &m_LatDeg));
  m_pLatMin->SetValidator(wxTextValidator(wxFILTER_NUMERIC, &m_LatMin));
  m_pLatNs->SetValidator(wxGenericValidator(&m_LatNe));
  m_pLonDeg->SetValidator(wxTextValidator(wxFILTER_NUMERIC, &m_LonDeg));
  m_pLonMin->SetValidator(wxTextValidator(wxFILTER_NUMERIC, &m_LonMin));
  m_pLonEw->SetValidator(wxGenericValidator(&m_LonEw));
  includePos->SetValidator(wxGenericValidator(&m_bIncludePos));
  bypass->SetValidator(wxGenericValidator(&m_bBypassBigMail));
  resize->SetValidator(wxGenericValidator(&m_bResample));
  m_pBody->SetValidator(wxTextValidator(wxFILTER_NONE, &m_Body));
}

wxBitmap CKeelpost::GetBitmapResource(const wxString& name) {
  // Only this one icon name is served; any other name yields an empty bitmap.
  if (name == "Icons/Icon32x32/keelpost40x40.xpm") return TalloraBitmap(name);
  return wxNullBitmap;
}

void CKeelpost::PositionUI(bool enable) {
  // The null check lets this run before the position controls exist.
  for (wxWindow* w : {(wxWindow*)m_pLatDeg, (wxWindow*)m_pLatMin, (wxWindow*)m_pLatNs, (wxWindow*)m_pLonDeg,
                      (wxWindow*)m_pLonMin, (wxWindow*)m_pLonEw})
    if (w) w->Enable(enable);
}

// Splits a stored position such as "12 30.5'N" into up to three words by turning the apostrophe
// into a space: "12", "30.5" and "N". Leading whitespace is skipped, a word ends at whitespace or
// after 49 characters, and the first empty word ends the scan, so missing parts come back empty;
// an empty stored value gives three empty strings.
void CKeelpost::SplitPosition(const wxString& stored, wxString& deg, wxString& min, wxString& hemisphere) {
  wxString text = stored;
  text.Replace("'", " ");
  wxString words[3];
  size_t i = 0;
  for (int w = 0; w < 3; ++w) {
    while (i < text.size() && wxIsspace(text[i])) ++i;
    while (i < text.size() && !wxIsspace(text[i]) && words[w].size() < 49) words[w] += text[i++];
    if (words[w].empty()) break;
  }
  deg = words[0];
  min = words[1];
  hemisphere = words[2];
}

bool CKeelpost::PositionInBounds(const wxString& deg, const wxString& min, double maxDegrees) {
  double d, m;
  wxString ds = deg, ms = min;
  ds.Trim(true).Trim(false);
  ms.Trim(true).Trim(false);
  // Degrees are required and parsed in the C locale, so "." is the decimal point whatever the
  // user's language; blank minutes count as 0.
  if (ds.empty() || !ds.ToCDouble(&d)) return false;
  if (ms.empty()) m = 0;
  else if (!ms.ToCDouble(&m)) return false;
  // The negated test also turns away NaN. Example: 90 and 0 gives 90, accepted against 90; 90 and
  // 30 gives 90.5 and is refused; minutes of 60 are refused whatever the degrees.
  if (!(d >= 0 && m >= 0 && m < 60)) return false;
  return d + m / 60.0 <= maxDegrees;
}

// Assembles the post as tagged lines: start marker, optional position, time stamp, title,
// location, author, then the body closed by a "###" line and a blank line. With a position it
// appears twice, on its own [c1] line and before the location, e.g. "[l]12 30'N:45 0'E, Harbour".
wxString CKeelpost::BuildPost(bool includePos, const wxString& lat, const wxString& lon, const wxString& title,
                              const wxString& location, const wxString& author, const wxString& body,
                              const wxDateTime& when) {
  wxString post = "[s]\n";
  if (includePos) post += wxString::Format("[c1]p:%s:%s\n", lat, lon);
  // Formatted in UTC, matching the Z suffix, whatever the local time zone.
  post += when.Format("[d]%Y-%m-%d %H:%MZ\n", wxDateTime::UTC);
  post += wxString::Format("[t]%s\n", title);
  wxString at = includePos ? wxString::Format("%s:%s, ", lat, lon) : wxString();
  post += wxString::Format("[l]%s%s\n", at, location);
  post += wxString::Format("[a]%s\n", author);
  post += "[b]\n";
  post += body + "\n###\n\n";
  return post;
}

void CKeelpost::OnInitDialog(wxInitDialogEvent&) {
  const t_KeelpostInfo k = GetAppContext().GetTheRegistry()->m_Keelpost;
  wxString word3;
  SplitPosition(k.Lat, m_LatDeg, m_LatMin, word3);
  // Anything not starting with S, including an empty word, selects N; likewise anything not
  // starting with W selects E below.
  m_LatNe = word3.StartsWith("S") ? 1 : 0;
  SplitPosition(k.Lon, m_LonDeg, m_LonMin, word3);
  m_LonEw = word3.StartsWith("W") ? 1 : 0;
  m_Title = k.Title;
  m_Author = k.Author;
  m_Location = k.Location;
  m_bIncludePos = k.bPos;
  m_bBypassBigMail = k.bBypassBigMail;
  m_bResample = k.bResample;
  // The position controls are enabled from the stored tick before the transfer, so they match the
  // box it is about to set.
  PositionUI(m_bIncludePos);
  TransferDataToWindow();
  // When the stored flag is set, an information dialog opens on top each time this one opens.
  if (k.InfoDlg) {
    BlogInfo info(this, BlogInfo::ID_BLOGINFO, _("Blog Info"), wxDefaultPosition, wxSize(400, 300),
                  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    info.ShowModal();
  }
}

void CKeelpost::OnCheckboxIncludePosClick(wxCommandEvent& event) { PositionUI(event.IsChecked()); }

long CKeelpost::PictureKilobytes(const wxString& path) {
  // No picture, or a path whose file no longer exists, reports 0 kB.
  if (path.empty() || !wxFileExists(path)) return 0;
  // Whole kilobytes, rounded down: 1500 bytes gives 1, anything under 1024 gives 0.
  long kb = (long)(wxFile(path).Length() / 1024);
  if (!m_bResample) return kb;
  const t_KeelpostInfo k = GetAppContext().GetTheRegistry()->m_Keelpost;
  CMailBot bot;
  wxFileName picture(path);
  // With resizing on, a resampled copy at the stored width and quality is made only to be
  // measured, then removed. When the returned path equals the original, no copy was made and the
  // original size stands; if the copy is missing, the original size stands too.
  wxFileName scaled = bot.doImageResample(picture, k.ImageWidth, k.ImageQuality);
  if (scaled.GetFullPath() != picture.GetFullPath()) {
    kb = wxFileExists(scaled.GetFullPath()) ? (long)(wxFile(scaled.GetFullPath()).Length() / 1024) : kb;
    wxRemoveFile(scaled.GetFullPath());
  }
  return kb;
}

void CKeelpost::UpdatePictureSize() {
  // The controls are read first so the size follows a resize tick that was just clicked.
  TransferDataFromWindow();
  m_pPictureSize->SetLabel(wxString::Format("%ld", PictureKilobytes(m_pPicture->GetPath())));
}

void CKeelpost::OnFilepickerctrlAttachmentFilePickerChanged(wxFileDirPickerEvent&) { UpdatePictureSize(); }

void CKeelpost::OnCheckboxResizeClick(wxCommandEvent&) {
  // With no picture chosen, the size label keeps its last value.
  if (!m_pPicture->GetPath().empty()) UpdatePictureSize();
}

void CKeelpost::OnOkClick(wxCommandEvent&) {
  TransferDataFromWindow();
  wxFileName picture;
  if (!m_pPicture->GetPath().empty()) picture.Assign(m_pPicture->GetPath());
  // Checks run in the order body, latitude, longitude, field sizes; any failure leaves the dialog
  // open with nothing saved or sent.
  if (m_Body.empty()) {
    CSettingsPage::ShowMessage("Posting contains no body");
    return;
  }
  // A position that cannot be one would be posted on the map somewhere else.
  if (m_bIncludePos && !PositionInBounds(m_LatDeg, m_LatMin, 90)) {
    CSettingsPage::ShowMessage("Invalid latitude: enter degrees from 0 to 90 and minutes from 0 to under 60");
    return;
  }
  if (m_bIncludePos && !PositionInBounds(m_LonDeg, m_LonMin, 180)) {
    CSettingsPage::ShowMessage("Invalid longitude: enter degrees from 0 to 180 and minutes from 0 to under 60");
    return;
  }
  // Kept in the settings file for the next post.
  if (!TextsFitTheirFields({m_Title, m_Author, m_Location})) return;
  // Both strings are built, and saved, even when the position is not included, e.g. "12 30'N";
  // this is the form SplitPosition reads back.
  const wxString lat = wxString::Format("%s %s'%s", m_LatDeg, m_LatMin, m_LatNe == 0 ? "N" : "S");
  const wxString lon = wxString::Format("%s %s'%s", m_LonDeg, m_LonMin, m_LonEw == 0 ? "E" : "W");
  t_KeelpostInfo k = GetAppContext().GetTheRegistry()->m_Keelpost;
  k.Lat = lat;
  k.Lon = lon;
  k.bPos = m_bIncludePos;
  k.Title = m_Title;
  k.Author = m_Author;
  k.Location = m_Location;
  k.bBypassBigMail = m_bBypassBigMail;
  k.bResample = m_bResample;
  // Settings are written before sending, so they are kept even when the mail bot refuses the post.
  StoreSettingsSection(&t_Settings::m_Keelpost, k, &CRegistry::WriteKeelpost);

  wxString post = BuildPost(m_bIncludePos, lat, lon, m_Title, m_Location, m_Author, m_Body, wxDateTime::Now());
  CMailBot bot;
  // Not queued: the user was told why, and the post stays here to try again.
  if (!bot.Keelpost(post, picture, m_bBypassBigMail)) return;
  EndModal(wxID_OK);
}
