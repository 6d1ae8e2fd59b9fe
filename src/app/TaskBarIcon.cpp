/*
 * Shows a mailbox icon in the tray and blinks its flag while files wait to go. A joinable monitor
 * thread checks the outbox and the enabled transfer folders once per tick. It queues toggle or
 * reset menu events to the icon. When immediate transfer applies, it also starts a silent mail
 * session now and then. Menu choices and left clicks are passed on to the application as pending
 * events. Create starts the one monitor, and Shutdown, which the destructor also calls, stops it,
 * waits for it and frees it.
 */
#include "app/TaskBarIcon.h"
#include "app/base/AppResources.h"
#include "app/TransferEngine.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Init.h"
#include "core/QuietPeriod.h"
#include "core/Registry.h"
#include "transfer/FileTransferAccounts.h"
#include "transfer/SentRecord.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/menu.h>


// Shared by every icon: Create starts a monitor only while this is null, so a second icon or a
// second Create starts no second thread.
COutBoxMonitorThread* CTaskBarIcon::m_pOutBoxMonitorThread = nullptr;
std::atomic<int> COutBoxMonitorThread::s_tickMs{1000};

static const char kToolTip[] = "Wireless E-Mail Gateway";

// Built on first use, so the probe exists whenever SetTrayProbe or TrayAvailable first runs.
static std::function<bool()>& TrayProbe() {
  static std::function<bool()> probe;
  return probe;
}

bool TrayAvailable() {
  const std::function<bool()>& probe = TrayProbe();
  // An empty probe falls back to the toolkit's own answer.
  return probe ? probe() : wxTaskBarIcon::IsAvailable();
}

void SetTrayProbe(const std::function<bool()>& probe) { TrayProbe() = probe; }

wxBEGIN_EVENT_TABLE(CTaskBarIcon, wxTaskBarIcon)
  EVT_MENU(CTaskBarIcon::ID_MENU_RESTORE, CTaskBarIcon::OnMenuRestore)
  EVT_MENU(CTaskBarIcon::ID_MENU_HIDE, CTaskBarIcon::OnMenuHide)
  EVT_MENU(CTaskBarIcon::ID_MENU_EXIT, CTaskBarIcon::OnMenuExit)
  EVT_MENU(CTaskBarIcon::ID_TOGGLE_ICONS, CTaskBarIcon::ToggleIcons)
  EVT_MENU(CTaskBarIcon::ID_RESET_ICONS, CTaskBarIcon::ResetIcons)
  EVT_TASKBAR_LEFT_DOWN(CTaskBarIcon::OnLeftButtonClick)
wxEND_EVENT_TABLE()

CTaskBarIcon::CTaskBarIcon()
    : m_iconFlagDown(TalloraIcon("Icons/mboxflgdn48x48.xpm")),
      m_iconFlagUp(TalloraIcon("Icons/mboxflgup48x48.xpm")) {}

CTaskBarIcon::~CTaskBarIcon() { Shutdown(); }

void CTaskBarIcon::Show(bool flagUp) {
  // Recorded before the icon is set, so IsFlagUp reports the requested face even if SetIcon fails.
  m_bFlagUp = flagUp;
  SetIcon(flagUp ? m_iconFlagUp : m_iconFlagDown, kToolTip);
}

void CTaskBarIcon::Create(const wxString& outBoxPath) {
  m_bFlagUp = false;
  if (!SetIcon(m_iconFlagDown, kToolTip)) wxLogError("Could not set icon.");
  if (!m_pOutBoxMonitorThread) {
    COutBoxMonitorThread* monitor = new COutBoxMonitorThread(this, outBoxPath);
    // If the thread fails to start, it is deleted and the pointer stays null, so a later Shutdown
    // returns false.
    if (monitor->Run() != wxTHREAD_NO_ERROR) {
      delete monitor;
      wxLogError("Could not start the outbox monitor.");
      return;
    }
    m_pOutBoxMonitorThread = monitor;
  }
}

bool CTaskBarIcon::Shutdown() {
  if (!m_pOutBoxMonitorThread) return false;
  COutBoxMonitorThread* monitor = m_pOutBoxMonitorThread;
  // Cleared before the wait, so a second Shutdown, such as the destructor's after an explicit
  // call, finds nothing and deletes nothing twice.
  m_pOutBoxMonitorThread = nullptr;
  // Joinable: Delete returns once the thread has left its loop.
  wxThreadError rc = monitor->Delete();
  delete monitor;
  // False both when no monitor ran and when Delete reported an error.
  return rc == wxTHREAD_NO_ERROR;
}

wxMenu* CTaskBarIcon::CreatePopupMenu() {
  wxMenu* menu = new wxMenu;
  menu->Append(ID_MENU_HIDE, _("&Hide"));
  menu->Append(ID_MENU_RESTORE, _("&Show"));
  menu->Append(ID_MENU_EXIT, _("&Exit"));
  return menu;
}

// Without an application object the request is dropped.
static void PostToApp(int id, const wxString& text = wxString()) {
  if (!wxTheApp) return;
  wxCommandEvent event(wxEVT_COMMAND_MENU_SELECTED, id);
  event.SetString(text);
  wxTheApp->AddPendingEvent(event);
}

void CTaskBarIcon::OnMenuRestore(wxCommandEvent&) { PostToApp(ID_TASKBAR_MENU_RESTORE); }
void CTaskBarIcon::OnMenuHide(wxCommandEvent&) { PostToApp(ID_TASKBAR_MENU_HIDE); }
void CTaskBarIcon::OnMenuExit(wxCommandEvent&) {
  // The icon goes before the exit request is queued.
  RemoveIcon();
  PostToApp(ID_TASKBAR_MENU_EXIT, "Exit was chosen in the menu of its task-bar icon");
}

void CTaskBarIcon::ToggleIcons(wxCommandEvent&) {
  // This counter is shared by every icon and is not cleared by ResetIcons. It alternates 1, 0, 1…,
  // so the first toggle shows the flag up, but the first toggle after a reset may show it down.
  static int state = 0;
  state = (state + 1) % 2;
  ++m_nToggles;
  Show(state == 1);
}

void CTaskBarIcon::ResetIcons(wxCommandEvent&) {
  ++m_nResets;
  Show(false);
}

void CTaskBarIcon::OnLeftButtonClick(wxTaskBarIconEvent& event) {
  if (wxTheApp) wxTheApp->AddPendingEvent(event);
}

// ---------------------------------------------------------------------------

COutBoxMonitorThread::COutBoxMonitorThread(CTaskBarIcon* icon, const wxString& outBoxPath)
    : wxThread(wxTHREAD_JOINABLE), m_OutBoxPath(outBoxPath), m_pIcon(icon) {
  // Only allocates the thread; CTaskBarIcon::Create calls Run to start it.
  Create();
}

bool COutBoxMonitorThread::SleepTick() {
  const int slice = 50;
  // Checks for a stop request every 50 ms, so a stop is seen within about one slice; a 1000 ms
  // tick is 20 slices. s_tickMs is reread on each slice, so a change takes effect within the
  // current tick.
  for (int waited = 0; waited < s_tickMs.load(); waited += slice) {
    if (TestDestroy()) return false;
    Sleep(slice);
  }
  return !TestDestroy();
}

void COutBoxMonitorThread::Post(int id) {
  if (TestDestroy()) return;
  // Queued rather than handled here, so ToggleIcons and ResetIcons run in the icon's event
  // handling, not on this thread.
  wxQueueEvent(m_pIcon, new wxCommandEvent(wxEVT_COMMAND_MENU_SELECTED, id));
}

wxThread::ExitCode COutBoxMonitorThread::Entry() {
  CFileTransferAccounts store;
  CWaitingFiles waiting(CInit().GetTmpPath().GetPath());
  int ticks = 0;
  while (!TestDestroy()) {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    if (!SleepTick()) break;

    wxArrayString folders, masks, barred;
    // barred is kept parallel to folders index by index: the reason the folder's archive cannot
    // take the file, or empty.
    if (reg->m_FileXfer.bEnable) {
      const CMapLongToFileInfo defs = store.GetOutputPaths(folders, masks);
      // A file whose archive copy cannot be made stays out of the batch.
      for (size_t i = 0; i < folders.size(); ++i) {
        // Output definitions are keyed by folder index.
        auto def = defs.find((long)i);
        const bool archived = def != defs.end() && def->second.m_bArchive;
        barred.Add(archived ? ArchiveCannotTakeWhy(def->second.m_ArchivePath.GetPath()) : wxString());
      }
    }
    // The outbox goes last, with no bar, so all three arrays keep the same length.
    folders.Add(m_OutBoxPath);
    masks.Add("*.?ail");
    barred.Add(wxString());

    // A session starts only for what it will send, as the batch build
    // decides: a file that may still be being written waits, with no call,
    // until it has stayed as it is the quiet period, and one that cannot go
    // as it stands starts none; the log says so once.
    bool goes = false;
    wxString held, cannot;
    // found is the index in folders of the first folder holding a file, or negative when none
    // holds one.
    const int found = waiting.FirstHolding(folders, masks, &goes, &held, &cannot, &barred);
    const bool immediate =
        found >= 0 && !reg->m_Tracking.PauseAutomaticUpdates && store.isXferImmediately(folders[found]);
    if (immediate && !goes) {
      const wxString said = held + "\n" + cannot;
      // Logs only when the held file or the reason differs from the last one logged. The seconds
      // are rounded up: 1500 ms is written as 2 s.
      if (said != m_SaidHeld)
        AppLogLine("Tallora", 0,
                   cannot.empty()
                       ? wxString::Format("%s may still be being written: no session starts for %s until it has "
                                          "stayed as it is for %d s",
                                          held, folders[found], (quiet_period::Ms() + 999) / 1000)
                       : wxString::Format("%s cannot go in an upload as it stands (%s): no session starts for %s "
                                          "while it stays so",
                                          held, cannot, folders[found]));
      m_SaidHeld = said;
    } else {
      // Cleared so that the same hold, if it returns later, is logged again.
      m_SaidHeld.clear();
    }
    if (immediate && goes) {
      // ticks is never reset on other passes, so a session runs on the twelfth qualifying pass
      // since the last one, about 12 s at a 1000 ms tick. DoMailSession blocks this loop until the
      // session ends.
      if (ticks > 10) {
        if (ITransferEngine* engine = GetTransferEngine()) engine->DoMailSession(true);
        ticks = 0;
      } else {
        ++ticks;
      }
    }
    // Checked again because a session may have run for a long time.
    if (TestDestroy()) break;
    // The flag blinks while anything is found, including files still held. Once nothing is found,
    // a single reset puts the flag down.
    if (found >= 0) {
      Post(CTaskBarIcon::ID_TOGGLE_ICONS);
      m_bFlagToggling = true;
    } else if (m_bFlagToggling) {
      m_bFlagToggling = false;
      Post(CTaskBarIcon::ID_RESET_ICONS);
    }
  }
  return 0;
}
