// What the data folder's readers refused, named again in each session's log:
// a session's log is what the user reads, and the first one of a run starts
// the log afresh.
#pragma once

#include <wx/string.h>

// A new session of the application log begins. Each data file still refused
// is named in it again, and so is each refusal met from now on. A file that
// reads now is forgotten, and so is a file kept in place that is gone. (What was set aside as damaged before the run's
// first session stays in the log that session begins: see BeginRunLog.)
void NameRefusalsAgain();

// True the first time `what` is asked for in the current log session: a
// line said "once a session" is said when this is true.
bool FirstInLogSession(const wxString& what);

// Takes group and other rights away from the regular file open at `fd`, as
// KeepOwnerOnly(path) does for a file by name.
void KeepOwnerOnly(int fd);
