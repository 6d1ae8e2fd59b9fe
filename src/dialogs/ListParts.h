// What the list dialogs share about their report list: the columns, with
// headings and widths kept in [ColumnSize] (restored when the list is filled,
// stored when the dialog closes), and the selected row.
#pragma once

#include "core/Registry.h"

#include <wx/listctrl.h>

#include <vector>

struct t_ListColumn {
  const char* heading;             // shown as it stands (not translated)
  int t_ColumnInfo::*width;        // its [ColumnSize] key
  bool whole = false;              // its cells are never cut (a size cut short reads as another size)
};

// Inserts the columns, left-aligned, with their remembered widths; a column
// without one is as wide as its heading.
void InsertListColumns(wxListCtrl* list, const std::vector<t_ListColumn>& columns);
// Once the rows are in: a column whose cells are shown whole is made as wide
// as its widest cell and its heading when it is narrower.
void FitListColumns(wxListCtrl* list, const std::vector<t_ListColumn>& columns);

// The most characters of a header value a row shows (an ellipsis marks the cut).
const size_t kShownHeaderChars = 256;
// A header value (bytes) as a mail program shows it: encoded words decoded,
// UTF-8 where it is valid UTF-8, and no longer than a row can show (drawing
// a header of megabytes would hold the list for many seconds).
wxString ShownHeader(const wxString& bytes);
// Stores the list's current widths and writes [ColumnSize]. Does nothing when
// the list does not hold the columns (it was never filled).
void StoreListColumnWidths(wxListCtrl* list, const std::vector<t_ListColumn>& columns);

// Selects and focuses `row` and scrolls it into view; nothing when the list
// has no such row.
void SelectListRow(wxListCtrl* list, long row);
// The first selected row; -1 when none is selected.
long SelectedListRow(const wxListCtrl* list);
