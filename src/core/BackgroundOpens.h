// The opening threads: a file or a page handed to the desktop waits for the
// desktop's tools and for the first moments of the program they start, so
// windows and mail sessions hand each opening to a thread of its own. The
// program's end stops them and waits for them.
#pragma once

#include <functional>

// Runs `job` on an opening thread of its own, which ends with it.
void OpenInBackground(std::function<void()> job);
// Waits until every job given so far has ended. With `cancel` (the program
// ends) the jobs not begun are dropped and the waits of the running ones end
// at once; what they started runs on.
void WaitForBackgroundOpens(bool cancel = false);
// True in a job once the program's end has stopped the opens.
bool BackgroundOpensStopped();
