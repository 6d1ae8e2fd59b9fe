// What every page of the settings sheet shares: the panel the sheet adds to its
// book, the store step the sheet calls on OK, and the way a page changes the
// settings record only with values it has fully checked.
#pragma once

#include "core/AppContext.h"
#include "core/Registry.h"
#include "core/ValueRule.h"

#include <wx/panel.h>
#include <wx/sizer.h>

#include <functional>
#include <initializer_list>

class CSettingsPage : public wxPanel {
  wxDECLARE_DYNAMIC_CLASS(CSettingsPage);

 public:
  CSettingsPage() {}
  // Storing goes in two steps, so that the sheet stores all of its pages or
  // none. CheckInput reads the controls back and checks them into a copy:
  // false when a value was refused (the user has been told what to fix);
  // nothing is stored yet. A page with nothing to check accepts.
  virtual bool CheckInput() { return true; }
  // Stores what the last CheckInput accepted. A page with nothing of its own
  // in the settings stores nothing.
  virtual void StoreInput() {}

  // Tells the user what to fix: a box captioned "Message", OK, centred.
  static void ShowMessage(const wxString& text);
};

// Whether every text that a window stores in the settings fits its field
// (see kMaxFieldTextLength): else the user is told to shorten it and false
// returned. TextFieldsFit checks every one-line text field of `window`.
bool TextsFitTheirFields(std::initializer_list<wxString> texts);
bool TextFieldsFit(wxWindow* window);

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

// Changes the settings record under the settings lock (readers on other
// threads never see half of a change), then writes the sections it touched.
void ChangeSettings(const std::function<void(t_Settings&)>& change,
                    std::initializer_list<void (CRegistry::*)()> writers);

// Replaces one section of the settings record by `value` and writes it.
template <class Section>
void StoreSettingsSection(Section t_Settings::*member, const Section& value, void (CRegistry::*write)()) {
  ChangeSettings([&](t_Settings& s) { s.*member = value; }, {write});
}

// Sets the given keys of one section of the settings record from `value`
// and writes the section: a page's own keys of a section that other pages
// or the engine share.
template <class Section, class... Types>
void StoreSettingsKeys(Section t_Settings::*member, const Section& value, void (CRegistry::*write)(),
                       Types Section::*... keys) {
  ChangeSettings([&](t_Settings& s) { ((s.*member.*keys = value.*keys), ...); }, {write});
}
