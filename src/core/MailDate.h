// Dates for "Date:" lines the program writes itself: English day and month
// names whatever the locale. Callers add the zone they stand for.
#pragma once

#include <wx/string.h>

#include <ctime>

// "Sun, 01 Mar 2026 14:05:09" for the broken-down time t.
wxString MailDateText(const struct tm& t);
// MailDateText of the present moment in UTC.
wxString MailDateNowUtc();
