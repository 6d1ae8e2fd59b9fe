/*
 * Shows what the blog feature is, with a help button and a "do not display" box. A generic
 * validator ties the box to m_bDoNotDisplay. OK reads the box back, writes the inverted value into
 * the InfoDlg field of the Keelpost settings section, and closes the dialog itself.
 */
#include "dialogs/BlogInfo.h"
#include "app/base/DialogParts.h"
#include "app/base/AppResources.h"
#include "app/base/SettingsPage.h"
#include "core/AppContext.h"
#include "core/Registry.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(BlogInfo, wxDialog);

wxBEGIN_EVENT_TABLE(BlogInfo, wxDialog)
  EVT_BUTTON(ID_BITMAPBUTTON_KEELPOST_HELP, BlogInfo::OnBitmapbuttonKeelpostHelpClick)
  EVT_BUTTON(wxID_OK, BlogInfo::OnOkClick)
wxEND_EVENT_TABLE()

const char BlogInfo::kHelpSection[] = "keelpost.htm";

BlogInfo::BlogInfo() { Init(); }

BlogInfo::BlogInfo(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                   long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

void BlogInfo::Init() { m_bDoNotDisplay = false; }

bool BlogInfo::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                      const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void BlogInfo::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxStaticBoxSizer* box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, wxEmptyString), wxVERTICAL);
  top->Add(box, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  box->Add(row, 0, wxALL, 5);
  row->Add(new wxStaticText(this, wxID_STATIC,
                            _("Keelpost allows users to post text, pictures, and google mapped\nposition reports to "
                              "their personalized blog web sites. \n\nYour account must be activated to use this "
                              "feature and \nadditional charges may apply.\n\nClick on the lifesaver button to the "
                              "right  to learn more about\nblogging and maintaining a personalized web log of your "
                              "travels.\n")),
           0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // GetBitmapResource below knows only this one name, so any other name here would give a button
  // without an image.
  wxBitmapButton* help = new wxBitmapButton(this, ID_BITMAPBUTTON_KEELPOST_HELP,
                                            GetBitmapResource("Icons/Icon32x32/help32x32.xpm"), wxDefaultPosition,
                                            wxDefaultSize, wxBU_AUTODRAW);
  row->Add(help, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxCheckBox* never = new wxCheckBox(this, ID_CHECKBOX_DO_NOT_DISPLAY, _("Do not display this dialog when creating blogs."));
  never->SetValue(false);
  // The validator copies between the box and m_bDoNotDisplay only when TransferDataToWindow or
  // TransferDataFromWindow runs, as OnOkClick does.
  never->SetValidator(wxGenericValidator(&m_bDoNotDisplay));
  top->Add(never, 0, wxALL, 5);
  top->Add(new wxButton(this, wxID_OK, _("&OK")), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

wxBitmap BlogInfo::GetBitmapResource(const wxString& name) {
  if (name == "Icons/Icon32x32/help32x32.xpm") return TalloraBitmap(name);
  return wxNullBitmap;
}

// Opens the help page named by kHelpSection, "keelpost.htm".
void BlogInfo::OnBitmapbuttonKeelpostHelpClick(wxCommandEvent&) { GetAppContext().DisplayHelpSection(kHelpSection); }

void BlogInfo::OnOkClick(wxCommandEvent&) {
  TransferDataFromWindow();
  // Takes a copy of the whole Keelpost section so that every other field is stored back exactly as
  // it was read, and only InfoDlg changes.
  t_KeelpostInfo k = GetAppContext().GetTheRegistry()->m_Keelpost;
  // The value is inverted: a ticked box stores InfoDlg as false, and an unticked one stores it as
  // true.
  k.InfoDlg = !m_bDoNotDisplay;
  StoreSettingsSection(&t_Settings::m_Keelpost, k, &CRegistry::WriteKeelpost);
  // Closes with wxID_OK directly, without skipping the event, because the data transfer has
  // already been done by hand above.
  EndModal(wxID_OK);
}
