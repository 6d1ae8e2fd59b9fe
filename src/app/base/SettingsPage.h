// What every page of the settings sheet shares: the panel the sheet adds to its
// book, the store step the sheet calls on OK, and the way a page changes the
// settings record only with values it has fully checked.
#pragma once

#include "core/AppContext.h"
#include "core/Registry.h"

#include <wx/panel.h>
#include <wx/sizer.h>

class CSettingsPage : public wxPanel {
  wxDECLARE_DYNAMIC_CLASS(CSettingsPage);

 public:
  CSettingsPage() {}
  // Storing goes in two steps, so that the sheet stores all of its pages or
  // none. CheckInput reads the controls back and checks them: false when a
  // value was refused (the user has been told); nothing is stored yet.
  virtual bool CheckInput() { return true; }
  // Stores the page's settings section as the last CheckInput accepted it.
  virtual void StoreInput() {}
  // One page alone: checks, and stores only when the check accepted.
  virtual bool OnOK() {
    if (!CheckInput()) return false;
    StoreInput();
    return true;
  }

  // Tells the user what to fix: a box captioned "Message", OK, centred.
  static void ShowMessage(const wxString& text);
};

// The creation step every page shares: creates the panel, has the page make
// its controls, fits the panel to them and loads the page's values.
template <class Page>
bool CreateSettingsPage(Page* page, wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                        long style) {
  if (!page->wxPanel::Create(parent, id, pos, size, style, "panel")) return false;
  page->CreateControls();
  if (page->GetSizer()) page->GetSizer()->Fit(page);
  return page->InitControls();
}

// Replaces one section of the settings record by `value` under the settings
// lock (readers on other threads never see half of it) and writes the section.
template <class Section>
void StoreSettingsSection(Section t_Settings::*member, const Section& value, void (CRegistry::*write)()) {
  CRegistry* reg = GetAppContext().GetTheRegistry();
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    reg->*member = value;
  }
  (reg->*write)();
}

// Reads a whole number typed into a field. False when the text (blanks around
// it aside) is not a number in [min, max].
bool ParseWholeNumber(const wxString& text, long min, long max, long& value);
