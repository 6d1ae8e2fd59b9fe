/*
 * Shows the notices of held big mails and turns the selected rows into server-delete or retrieve
 * requests, or drops them from the local list. OnInitDialog purges expired notices from m_Robot
 * under CMailBot's lock and writes the file back when the list changed. Each row carries the
 * address of its notice in m_Robot's array; the column sort and OnOKClick read the notices back
 * through those addresses. On OK, the notices whose request was made, or every chosen one for a
 * drop, are pruned from the file by a second CMailBot.
 */
#include "dialogs/BigMailDlg.h"
#include "app/base/DialogParts.h"
#include "dialogs/ListParts.h"
#include "settings/MailFilterDlg.h"

#include <wx/button.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CBigMailDlg, CPersistentDialog);

wxBEGIN_EVENT_TABLE(CBigMailDlg, CPersistentDialog)
  EVT_INIT_DIALOG(CBigMailDlg::OnInitDialog)
  EVT_LIST_COL_CLICK(ID_LISTCTRL_BIGMAIL, CBigMailDlg::OnColumnClickBigMailList)
  EVT_BUTTON(ID_BUTTON_SELECTALL, CBigMailDlg::OnSelectAll)
  EVT_BUTTON(ID_BUTTON_UNSELECTALL, CBigMailDlg::OnUnSelectAll)
  EVT_BUTTON(ID_BUTTON_CONFIGURE, CBigMailDlg::OnConfigure)
  EVT_BUTTON(wxID_OK, CBigMailDlg::OnOKClick)
wxEND_EVENT_TABLE()

namespace {
// 0 sorts descending, 1 ascending; flipped after every sort, for the whole run.
int s_direction = 0;

// Column indexes in the order of kColumns: the comparator and OnInitDialog's SetItem calls rely on
// the two staying in step.
enum { COL_SIZE, COL_TO, COL_FROM, COL_DATE, COL_SUBJECT };
const std::vector<t_ListColumn> kColumns = {{"Size", &t_ColumnInfo::bm_Size, true},
                                            {"To", &t_ColumnInfo::bm_To},
                                            {"From", &t_ColumnInfo::bm_From},
                                            {"Date", &t_ColumnInfo::bm_Date},
                                            {"Subject", &t_ColumnInfo::bm_Subject}};

// The leading decimal number of a text; 0 when it has none.
long long LeadingNumber(const wxString& text) {
  // Example: "  12 KB" gives 12, "-3" gives -3 and "KB" gives 0; only spaces and tabs are skipped
  // before the sign.
  size_t i = 0;
  while (i < text.length() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.length() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long n = 0;
  for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once n passes 10^17 no more digits are taken, so the last step reaches at most 10^18 + 9,
    // far below LLONG_MAX (about 9.22 * 10^18).
    if (n > 100000000000000000LL) break;  // far beyond any size; stops the overflow
    n = n * 10 + (text[i] - '0');
  }
  return negative ? -n : n;
}

int CompareNumbers(long long a, long long b) { return a < b ? -1 : (a > b ? 1 : 0); }
}  // namespace

int wxCALLBACK OnColumnClickBigMailListCmp(wxIntPtr first, wxIntPtr second, wxIntPtr column) {
  // The item data set in OnInitDialog: pointers to notices in m_Robot's array.
  const CBigMailObj* a = reinterpret_cast<const CBigMailObj*>(first);
  const CBigMailObj* b = reinterpret_cast<const CBigMailObj*>(second);
  if (!a || !b) return 0;
  int order;
  switch (column) {
    case COL_SIZE: order = CompareNumbers(LeadingNumber(a->m_Size), LeadingNumber(b->m_Size)); break;
    case COL_TO: order = a->m_To.Cmp(b->m_To); break;
    case COL_FROM: order = a->m_From.Cmp(b->m_From); break;
    // The Date column sorts by the leading number of m_IdPart, not by the shown date text.
    case COL_DATE: order = CompareNumbers(LeadingNumber(a->m_IdPart), LeadingNumber(b->m_IdPart)); break;
    case COL_SUBJECT: order = a->m_Subject.Cmp(b->m_Subject); break;
    default: return 0;
  }
  // Reduced to -1, 0 or 1 so the sign flip below stays in range whatever Cmp returns.
  if (order != 0) order = order < 0 ? -1 : 1;
  // With s_direction 0 the order is reversed, so the first click of the run sorts descending:
  // sizes 5, 12, 3 become 12, 5, 3.
  return s_direction == 1 ? order : -order;
}

CBigMailDlg::CBigMailDlg() { Init(); }

CBigMailDlg::CBigMailDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

CBigMailDlg::~CBigMailDlg() { StoreListColumnWidths(m_pList, kColumns); }

bool CBigMailDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CBigMailDlg::Init() {
  m_Action = ACTION_RETRIEVE;
  m_pList = nullptr;
}

void CBigMailDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  m_pList = new wxListCtrl(this, ID_LISTCTRL_BIGMAIL, wxDefaultPosition, wxSize(100, 300), wxLC_REPORT);
  top->Add(m_pList, 1, wxGROW | wxALL, 5);

  wxStaticBoxSizer* group = new wxStaticBoxSizer(
      new wxStaticBox(this, wxID_ANY,
                      _("Hold [SHIFT] or [CTRL] key down while clicking with mouse to select multiple items at once")),
      wxHORIZONTAL);
  top->Add(group, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  wxButton* all = new wxButton(this, ID_BUTTON_SELECTALL, _("Select All"));
  if (ShowToolTips()) all->SetToolTip(_("Select all items in the list"));
  group->Add(all, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxButton* none = new wxButton(this, ID_BUTTON_UNSELECTALL, _("Un-Select All"));
  if (ShowToolTips()) none->SetToolTip(_("Un-check all items in the list"));
  group->Add(none, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  group->Add(5, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  const wxString actions[] = {_("&Server Delete"), _("&Drop From List"), _("&Retrieve")};
  wxRadioBox* action = new wxRadioBox(this, ID_RADIOBOX_ACTION, _("Action"), wxDefaultPosition, wxDefaultSize, 3,
                                      actions, 1, wxRA_SPECIFY_ROWS);
  const wxString actionHelp = _(
      "Delete/Retreive mail in the BigMail folder on  the server or Drop items from the local list without affecting "
      "files on the server");
  action->SetHelpText(actionHelp);
  if (ShowToolTips()) action->SetToolTip(actionHelp);
  group->Add(action, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  group->Add(5, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  wxButton* configure = new wxButton(this, ID_BUTTON_CONFIGURE, _("Configure..."));
  configure->SetHelpText(_("Configure mail filters"));
  if (ShowToolTips()) configure->SetToolTip(_("Configure mail filters"));
  group->Add(configure, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  wxButton* ok = AddOkCancelRow(this, top)->GetAffirmativeButton();
  ok->SetHelpText(_("Generate request to be executed on next connection"));
  if (ShowToolTips()) ok->SetToolTip(_("Generate request to be executed on next connection"));

  action->SetValidator(wxGenericValidator(&m_Action));
}

void CBigMailDlg::OnInitDialog(wxInitDialogEvent&) {
  // A failed lock does not stop the purge and write; only a lock that was taken is released.
  bool locked = CMailBot::Lock() == wxMUTEX_NO_ERROR;
  // Only notices that have not expired are shown. Reading sets a damaged file
  // aside: the notices that could be read from it are written back, or they
  // would be gone from the list for good; so is a list cut to its bound.
  m_Robot.PurgeOldMail();
  // A list that ends up empty is not written back.
  if (m_Robot.HeldListChanged() && m_Robot.GetBigMails().GetCount() > 0) m_Robot.Write();
  if (locked) CMailBot::UnLock();

  m_pList->ClearAll();
  InsertListColumns(m_pList, kColumns);

  ArrayOfCBigMailObj& notices = m_Robot.GetBigMails();
  for (size_t i = 0; i < notices.GetCount(); ++i) {
    CBigMailObj& n = notices[i];
    // The robot's fields are header bytes: shown as the mail lists show theirs.
    long row = m_pList->InsertItem((long)i, ShownHeader(n.m_Size));
    m_pList->SetItem(row, COL_TO, ShownHeader(n.m_To));
    m_pList->SetItem(row, COL_FROM, ShownHeader(n.m_From));
    m_pList->SetItem(row, COL_DATE, ShownHeader(n.m_Date));
    m_pList->SetItem(row, COL_SUBJECT, ShownHeader(n.m_Subject));
    // The row holds the notice's address, so m_Robot's array must keep its elements in place while
    // the list exists.
    m_pList->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(&n));
  }
  FitListColumns(m_pList, kColumns);
  // Each showing starts on Retrieve, whatever was chosen before.
  m_Action = ACTION_RETRIEVE;
  TransferDataToWindow();
}

void CBigMailDlg::OnColumnClickBigMailList(wxListEvent& event) {
  m_pList->SortItems(OnColumnClickBigMailListCmp, event.GetColumn());
  // The direction flips after every sort, whatever column was clicked, so clicking a new column
  // may sort it ascending.
  s_direction = s_direction == 0 ? 1 : 0;
}

void CBigMailDlg::OnSelectWhat(bool state) {
  for (long row = 0; row < m_pList->GetItemCount(); ++row)
    m_pList->SetItemState(row, state ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
  m_pList->SetFocus();
}

void CBigMailDlg::OnSelectAll(wxCommandEvent&) { OnSelectWhat(true); }
void CBigMailDlg::OnUnSelectAll(wxCommandEvent&) { OnSelectWhat(false); }

void CBigMailDlg::OnConfigure(wxCommandEvent&) {
  // Ends the dialog with wxID_OK directly, so OnOKClick does not run and no request is made for
  // the selection.
  if (CMailFilterDlg::ShowBehindSettingsLock(this) == wxID_OK) EndModal(wxID_OK);
}

void CBigMailDlg::OnOKClick(wxCommandEvent& event) {
  // Reads the chosen radio button into m_Action.
  TransferDataFromWindow();
  CMapStringToString chosen;
  long row = -1;
  while ((row = m_pList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1) {
    const CBigMailObj* n = reinterpret_cast<const CBigMailObj*>(m_pList->GetItemData(row));
    // Keyed by the notice's id, so two rows with one id give one entry, holding the later row's
    // recipient.
    if (n) chosen[n->m_Id] = n->m_To;
  }
  // A notice leaves the local list only when its request is in the outbox:
  // otherwise the mail would stay held on the server with nothing to show it.
  CMapStringToString done;
  switch (m_Action) {
    case ACTION_SERVER_DELETE: m_Robot.Delete(chosen, &done); break;
    case ACTION_RETRIEVE: m_Robot.Retrieve(chosen, &done); break;
    // Drop, the remaining choice, makes no request: every chosen notice counts as done.
    default: done = chosen; break;
  }
  // Its own robot: pruning reads the file again, and the rows point into ours.
  CMailBot pruner;
  pruner.Prune(done);
  // Lets the dialog's own OK handling run, which closes it.
  event.Skip();
}
