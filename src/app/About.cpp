/*
 * Builds the About dialog. The constructor runs Init and then Create, which makes the window and
 * lays out two rows: an icon beside a column holding a version label and a fixed notice, then an
 * OK button below. The version label starts empty and is bound to m_Version by a generic
 * validator. When the dialog gets its init event, OnInitDialog builds m_Version with VersionLine
 * and copies it into the label with TransferDataToWindow.
 */
#include "app/About.h"
#include "app/base/AppResources.h"
#include "core/Registry.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CAbout, wxDialog);

wxBEGIN_EVENT_TABLE(CAbout, wxDialog)
  EVT_INIT_DIALOG(CAbout::OnInitDialog)
wxEND_EVENT_TABLE()

CAbout::CAbout() { Init(); }

CAbout::CAbout(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
               const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CAbout::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                    const wxSize& size, long style) {
  // Set before the window is created so it applies from the start. It keeps command events from
  // the dialog's controls from travelling on to the parent window.
  SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
  wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
  CreateControls();
  // Fits the dialog to its laid-out controls and makes that its minimum size, so the size passed
  // in only matters if it is larger.
  if (GetSizer()) GetSizer()->SetSizeHints(this);
  Centre(wxBOTH);
  return true;
}

// Runs before Create, so the label's validator reads an empty string until OnInitDialog fills it.
void CAbout::Init() { m_Version.clear(); }

void CAbout::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  wxStaticBitmap* picture = new wxStaticBitmap(this, wxID_STATIC, GetBitmapResource("Icons/crv32x32.xpm"),
                                               wxDefaultPosition, wxSize(32, 32), 0, "staticBitmap");
  row->Add(picture, 0, wxALL, 5);
  wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
  row->Add(column, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxStaticText* version = new wxStaticText(this, ID_ABOUT_VERSION, wxEmptyString, wxDefaultPosition,
                                           wxDefaultSize, 0, "staticText");
  column->Add(version, 0, wxEXPAND | wxALL, 5);
  wxStaticText* credits = new wxStaticText(
      this, wxID_STATIC,
      _("Copyright (C) Tallora developers. All rights reserved.\n"
        "Satellite e-mail and web gateway.\n"
        "Built with wxWidgets, bzip2, zlib, TinyXML, uulib and libmd."),
      wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL, "staticText");
  column->Add(credits, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  wxButton* ok = new wxButton(this, wxID_OK, _("&OK"), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "button");
  top->Add(ok, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  // Bound last, once the label exists. Any value given through SetVersion before showing is
  // replaced in OnInitDialog, which always rebuilds m_Version.
  version->SetValidator(wxGenericValidator(&m_Version));
}

wxString CAbout::VersionLine(const wxString& displayName) {
  wxString line = wxString::Format("%s Version %s", displayName, tallora_defaults::kVersion);
  // A label treats a single "&" as a mnemonic marker. A display name "A&B" becomes "A&&B Version
  // …", so the label shows "A&B".
  line.Replace("&", "&&");
  return line;
}

void CAbout::OnInitDialog(wxInitDialogEvent&) {
  // Falls back to a fixed name when no application object exists.
  wxString name = wxTheApp ? wxTheApp->GetAppDisplayName() : wxString("Tallora");
  m_Version = VersionLine(name);
  TransferDataToWindow();
}

wxBitmap CAbout::GetBitmapResource(const wxString& name) {
  // Only this one name is known. Any other name gives wxNullBitmap, and the picture shows nothing.
  if (name == "Icons/crv32x32.xpm") return TalloraBitmap(name);
  return wxNullBitmap;
}

wxIcon CAbout::GetIconResource(const wxString&) { return wxNullIcon; }
