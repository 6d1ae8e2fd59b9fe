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
};

// Inserts the columns, left-aligned, with their remembered widths; a column
// without one is as wide as its heading.
void InsertListColumns(wxListCtrl* list, const std::vector<t_ListColumn>& columns);
// Stores the list's current widths and writes [ColumnSize]. Does nothing when
// the list does not hold the columns (it was never filled).
void StoreListColumnWidths(wxListCtrl* list, const std::vector<t_ListColumn>& columns);

// Selects and focuses `row` and scrolls it into view; nothing when the list
// has no such row.
void SelectListRow(wxListCtrl* list, long row);
// The first selected row; -1 when none is selected.
long SelectedListRow(const wxListCtrl* list);
