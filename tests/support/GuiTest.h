// Window tests: an event pump, a modal-dialog answerer and a driver that works a
// modal dialog's controls from inside its own modal loop, as a user would.
// Header-only: only window test programs include it.
#pragma once

#include "core/Registry.h"
#include "support/TestEnv.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <dlfcn.h>

#include <chrono>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// Runs the GUI event loop until cond() holds or ms pass. True when cond held.
inline bool Pump(int ms, const std::function<bool()>& cond = nullptr) {
  wxGUIEventLoop* active = static_cast<wxGUIEventLoop*>(wxEventLoopBase::GetActive());
  std::unique_ptr<wxGUIEventLoop> own;
  std::unique_ptr<wxEventLoopActivator> activator;
  if (!active) {
    own.reset(new wxGUIEventLoop);
    activator.reset(new wxEventLoopActivator(own.get()));
    active = own.get();
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (cond && cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return cond ? cond() : true;
    active->DispatchTimeout(10);
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
}

// Runs `show` (which shows a top-level window) and the event loop until the
// toolkit has handled the X server's map event for the window. A window
// hidden before that event arrives is marked shown again by the toolkit when
// it does, which on a busy machine comes late. (The toolkit's signal calls are
// looked up at run time: the GTK library is loaded with the toolkit, its
// headers are not needed.)
inline bool MapAndWait(wxWindow* top, const std::function<void()>& show) {
  typedef unsigned long (*ConnectFn)(void*, const char*, void*, void*, void*, int);
  typedef void (*DisconnectFn)(void*, unsigned long);
  static ConnectFn connect = reinterpret_cast<ConnectFn>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
  static DisconnectFn disconnect = reinterpret_cast<DisconnectFn>(dlsym(RTLD_DEFAULT, "g_signal_handler_disconnect"));
  struct Mapped {
    static int On(void*, void*, void* flag) {
      *static_cast<bool*>(flag) = true;
      return 0;  // the toolkit's own handler runs as well
    }
  };
  bool mapped = false;
  unsigned long id = connect && disconnect ? connect(top->GetHandle(), "map-event", reinterpret_cast<void*>(&Mapped::On),
                                                     &mapped, nullptr, 0)
                                           : 0;
  show();
  bool ok = Pump(kPatienceMs, [&] { return id == 0 || mapped; });
  if (id) disconnect(top->GetHandle(), id);
  return ok;
}

inline bool ShowMapped(wxWindow* top) {
  return MapAndWait(top, [top] { top->Show(true); });
}

// Answers every modal dialog and message box with a fixed reply, recording
// the titles and messages it was shown.
// The message box that `dialog` is (the desktop's own, or the toolkit's
// generic one), or null.
inline wxMessageDialogBase* MessageBoxOf(wxDialog* dialog) { return dynamic_cast<wxMessageDialogBase*>(dialog); }

class AutoAnswer : public wxModalDialogHook {
 public:
  explicit AutoAnswer(int reply, bool boxesOnly = false) : m_reply(reply), m_boxesOnly(boxesOnly) { Register(); }
  ~AutoAnswer() { Unregister(); }
  int Enter(wxDialog* dialog) override {
    wxMessageDialogBase* box = MessageBoxOf(dialog);
    if (m_boxesOnly && !box) return wxID_NONE;
    std::lock_guard<std::mutex> l(m_mtx);
    wxString text = dialog->GetTitle();
    if (box) text += "|" + box->GetMessage();
    shown.push_back(text);
    return m_reply;
  }
  void Exit(wxDialog*) override {}
  void SetReply(int reply) { m_reply = reply; }
  std::vector<wxString> Shown() {
    std::lock_guard<std::mutex> l(m_mtx);
    return shown;
  }

 private:
  int m_reply;
  bool m_boxesOnly;
  std::mutex m_mtx;
  std::vector<wxString> shown;
};

// Works modal dialogs in the order they open. Each step receives the dialog once
// its modal loop runs; it reads and sets controls and ends the dialog (Press).
// Message boxes cannot be driven (they are the desktop's own): they are recorded
// as "title|message" and answered with the box reply. A dialog with no step
// left is ended at once with wxID_CANCEL, so a test never hangs on one.
class ModalDriver : public wxModalDialogHook {
 public:
  using Step = std::function<void(wxDialog*)>;
  ModalDriver() { Register(); }
  ~ModalDriver() { Unregister(); }

  ModalDriver& Then(Step step) {
    m_steps.push_back(std::move(step));
    return *this;
  }
  void SetBoxReply(int reply) { m_boxReply = reply; }
  // Titles of the dialogs and "title|message" of the boxes, in the order shown.
  const std::vector<wxString>& Shown() const { return m_shown; }
  // The message boxes only ("title|message").
  std::vector<wxString> Boxes() const { return m_boxes; }
  size_t StepsLeft() const { return m_steps.size(); }

  int Enter(wxDialog* dialog) override {
    if (wxMessageDialogBase* box = MessageBoxOf(dialog)) {
      wxString text = box->GetTitle() + "|" + box->GetMessage();
      m_shown.push_back(text);
      m_boxes.push_back(text);
      return m_boxReply;
    }
    // Some dialogs (the file chooser) pass through the hook twice on one
    // ShowModal: the second pass belongs to the step already given.
    if (m_running.count(dialog)) return wxID_NONE;
    m_shown.push_back(dialog->GetTitle());
    if (m_steps.empty()) return wxID_CANCEL;
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    m_running.insert(dialog);
    dialog->CallAfter([step, dialog]() { step(dialog); });
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override { m_running.erase(dialog); }

 private:
  std::deque<Step> m_steps;
  std::set<wxDialog*> m_running;  // dialogs whose step is at work
  std::vector<wxString> m_shown;
  std::vector<wxString> m_boxes;
  int m_boxReply = wxID_OK;
};

// A control of `top` by id and type; fails the test when it is missing.
template <class T>
T* Ctrl(wxWindow* top, int id) {
  wxWindow* w = top->FindWindow(id);
  T* c = w ? wxDynamicCast(w, T) : nullptr;
  EXPECT_NE(c, nullptr) << "no control " << id << " of the expected kind in \"" << top->GetLabel() << "\"";
  return c;
}

// Clicks a button as the user does: its click event goes through the handlers.
inline void Press(wxWindow* top, int id) {
  wxWindow* b = top->FindWindow(id);
  ASSERT_NE(b, nullptr) << "no button " << id;
  wxCommandEvent ev(wxEVT_BUTTON, id);
  ev.SetEventObject(b);
  b->GetEventHandler()->ProcessEvent(ev);
}

inline void TypeText(wxWindow* top, int id, const wxString& text) {
  wxWindow* w = top->FindWindow(id);
  ASSERT_NE(w, nullptr) << "no field " << id;
  if (wxTextCtrl* t = wxDynamicCast(w, wxTextCtrl)) t->SetValue(text);
  else if (wxComboBox* c = wxDynamicCast(w, wxComboBox)) c->SetValue(text);
  else FAIL() << "control " << id << " takes no text";
}

inline void Tick(wxWindow* top, int id, bool on) {
  wxCheckBox* box = Ctrl<wxCheckBox>(top, id);
  ASSERT_NE(box, nullptr);
  box->SetValue(on);
  wxCommandEvent ev(wxEVT_CHECKBOX, id);
  ev.SetEventObject(box);
  ev.SetInt(on ? 1 : 0);
  box->GetEventHandler()->ProcessEvent(ev);
}

// Selects an item of a choice, combo or radio box and sends its selection event.
inline void Choose(wxWindow* top, int id, int index) {
  wxWindow* w = top->FindWindow(id);
  ASSERT_NE(w, nullptr) << "no choice " << id;
  wxEventType type;
  if (wxRadioBox* r = wxDynamicCast(w, wxRadioBox)) {
    r->SetSelection(index);
    type = wxEVT_RADIOBOX;
  } else if (wxComboBox* c = wxDynamicCast(w, wxComboBox)) {
    c->SetSelection(index);
    type = wxEVT_COMBOBOX;
  } else if (wxChoice* ch = wxDynamicCast(w, wxChoice)) {
    ch->SetSelection(index);
    type = wxEVT_CHOICE;
  } else {
    FAIL() << "control " << id << " is no choice";
  }
  wxCommandEvent ev(type, id);
  ev.SetEventObject(w);
  ev.SetInt(index);
  w->GetEventHandler()->ProcessEvent(ev);
}

// Selects a radio button and sends its selection event.
inline void SelectRadio(wxWindow* top, int id) {
  wxRadioButton* r = Ctrl<wxRadioButton>(top, id);
  ASSERT_NE(r, nullptr);
  r->SetValue(true);
  wxCommandEvent ev(wxEVT_RADIOBUTTON, id);
  ev.SetEventObject(r);
  ev.SetInt(1);
  r->GetEventHandler()->ProcessEvent(ev);
}

// The text of a text field, the value of a combo box or the selection of a
// choice; "<none>" when there is no such control.
inline wxString FieldText(wxWindow* top, int id) {
  wxWindow* w = top->FindWindow(id);
  if (auto* t = wxDynamicCast(w, wxTextCtrl)) return t->GetValue();
  if (auto* c = wxDynamicCast(w, wxComboBox)) return c->GetValue();
  if (auto* ch = wxDynamicCast(w, wxChoice)) return ch->GetStringSelection();
  return "<none>";
}

inline bool Enabled(wxWindow* top, int id) {
  wxWindow* w = top->FindWindow(id);
  EXPECT_NE(w, nullptr) << "no control " << id;
  return w && w->IsEnabled();
}

inline wxArrayString Strings(std::initializer_list<wxString> items) {
  wxArrayString out;
  for (const wxString& i : items) out.Add(i);
  return out;
}

// A driver step: `work`, then the button `end`. A dialog that stays open (it
// refused its input) is cancelled; `stayedOpen`, when given, tells which
// happened.
inline ModalDriver::Step WorkThenPress(std::function<void(wxDialog*)> work, int end = wxID_OK,
                                       bool* stayedOpen = nullptr) {
  return [work, end, stayedOpen](wxDialog* dialog) {
    work(dialog);
    Press(dialog, end);
    bool open = dialog->IsModal();
    if (stayedOpen) *stayedOpen = open;
    if (open) Press(dialog, wxID_CANCEL);
  };
}

// Drives the next modal dialog: `work`, then OK. A dialog that stays open (it
// refused its input) is cancelled; `stayedOpen` tells which happened.
inline void ThenOK(ModalDriver& driver, std::function<void(wxDialog*)> work, bool* stayedOpen) {
  driver.Then(WorkThenPress(work, wxID_OK, stayedOpen));
}

// A window test over a fresh data folder and settings: every modal dialog and
// message box goes through `driver`, so none waits for a person.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log lines go to standard error, never into a box.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    env.reset(new TestEnv);
    driver.reset(new ModalDriver);
  }
  void TearDown() override {
    driver.reset();
    env.reset();
  }
  CRegistry* Reg() { return GetAppContext().GetTheRegistry(); }
  RecorderContext& Ctx() { return env->ctx(); }

  std::unique_ptr<TestEnv> env;
  std::unique_ptr<ModalDriver> driver;
};
