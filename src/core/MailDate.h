// Header lines the program writes itself: dates with English day and month
// names whatever the locale (callers add the zone they stand for), and values
// kept on their one line.
#pragma once

#include <wx/string.h>

#include <ctime>

// "Sun, 01 Mar 2026 14:05:09" for the broken-down time t.
wxString MailDateText(const struct tm& t);
// MailDateText of the present moment in UTC.
wxString MailDateNowUtc();

// A header value on one line: each run of CR and LF becomes one blank, so
// typed or received text can never add header lines of its own.
wxString OneHeaderLine(const wxString& value);
