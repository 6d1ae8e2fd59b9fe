/*
 * Helpers shared by the report lists: columns are inserted with widths copied from the registry's
 * column record, widened after the rows are in when their cells must show whole, and their widths
 * stored back when the dialog closes; header values are shortened for display, and a row can be
 * selected or the selection read. InsertListColumns runs before any rows, FitListColumns after
 * them, and StoreListColumnWidths once the list is done.
 */
#include "dialogs/ListParts.h"
#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/MailText.h"

void InsertListColumns(wxListCtrl* list, const std::vector<t_ListColumn>& columns) {
  // The widths are copied out under the registry lock, so the lock is not held while the columns
  // are inserted.
  t_ColumnInfo widths;
  {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    widths = reg->m_Columns;
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    // No width stored (the automatic -1): the heading's width, not the toolkit's
    // fixed 80 pixels that would cut it off and then be stored for good.
    int width = widths.*columns[c].width;
    list->InsertColumn((long)c, columns[c].heading, wxLIST_FORMAT_LEFT, width < 0 ? wxLIST_AUTOSIZE_USEHEADER : width);
  }
}

void FitListColumns(wxListCtrl* list, const std::vector<t_ListColumn>& columns) {
  // The column count bounds the loop, so a list holding fewer columns than described is fitted
  // only as far as it goes.
  for (size_t c = 0; c < columns.size() && (int)c < list->GetColumnCount(); ++c) {
    if (!columns[c].whole) continue;
    const int width = list->GetColumnWidth((int)c);
    // The autosize may shrink a wide column; a stored 120 against a measured 90 restores 120,
    // while a measured 150 stays.
    list->SetColumnWidth((int)c, wxLIST_AUTOSIZE_USEHEADER);
    if (list->GetColumnWidth((int)c) < width) list->SetColumnWidth((int)c, width);
  }
}

wxString ShownHeader(const wxString& bytes) {
  wxString text = mail_text::DisplayHeader(WxToBytes(bytes));
  // A 300-character value keeps its first 256 characters, and the marker makes 257.
  if (text.length() > kShownHeaderChars) text = text.Left(kShownHeaderChars) + wxString::FromUTF8("\xE2\x80\xA6");
  return text;
}

void StoreListColumnWidths(wxListCtrl* list, const std::vector<t_ListColumn>& columns) {
  if (!list || list->GetColumnCount() < (int)columns.size()) return;
  CRegistry* reg = GetAppContext().GetTheRegistry();
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    // Each column's width is written through its member pointer under the lock; WriteColumns below
    // runs after the lock is released.
    for (size_t c = 0; c < columns.size(); ++c) reg->m_Columns.*columns[c].width = list->GetColumnWidth((int)c);
  }
  reg->WriteColumns();
}

void SelectListRow(wxListCtrl* list, long row) {
  if (row < 0 || row >= list->GetItemCount()) return;
  list->SetFocus();
  // The same flags as mask and state set both selected and focused, so arrow keys continue from
  // this row.
  list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  list->EnsureVisible(row);
}

// Starting from -1 searches from the first row.
long SelectedListRow(const wxListCtrl* list) { return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }
