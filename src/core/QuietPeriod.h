// Whether a file the program is about to send may still be being written:
// one whose entry changed within the quiet period before the moment of
// asking (a mail program that writes a mail in place, in pieces; a slow
// copy; a log) waits until it has stayed as it is that long. Every step that
// decides whether a file goes now asks here, at the moment it acts: the
// outbox monitor before it starts a session, the send phase once logged in,
// the batch build.
#pragma once

#include <wx/string.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

namespace quiet_period {
const int kDefaultMs = 3000;
// The period in force: kDefaultMs, unless a test that never writes while a
// session sends set it (0: none).
int Ms();
void SetMs(int ms);

// Whether the file whose entry is (`dev`, `ino`, `ctime`) may still be being
// written, asked now: its entry changed within the quiet period before the
// clock of this moment. Only the entry's change time tells, which the
// system sets at every write, rename or link and nobody sets by hand; a
// modification time ahead or behind (cp -p, unzip, a camera's clock) says
// nothing of writing, and neither does a change time ahead of the clock (set
// back since): it is not being written. A file the program wrote whole
// itself (WrittenWhole) and that stayed as it was never is. `agoMs` (when
// given, and the answer true) tells how long ago it changed.
bool StillBeingWritten(dev_t dev, ino_t ino, const struct timespec& ctime, int64_t* agoMs = nullptr);
bool StillBeingWritten(const struct stat& st, int64_t* agoMs = nullptr);
// The same for what stands at `path` now (a link not followed); false when
// nothing stands there.
bool StillBeingWritten(const wxString& path, int64_t* agoMs = nullptr);

// The program wrote the file at `path` whole (under another name, then gave
// it this one): it is never waited for while its entry stays as it is now.
void WrittenWhole(const wxString& path);
}  // namespace quiet_period
