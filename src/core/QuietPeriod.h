// How long a file the program is about to send must have stood unchanged:
// one changed within that time may still be being written (a mail program
// that writes a mail in place, in pieces), and waits.
#pragma once

namespace quiet_period {
const int kDefaultMs = 3000;
// The period in force: kDefaultMs, unless a test that never writes while a
// session sends set it (0: none).
int Ms();
void SetMs(int ms);
}  // namespace quiet_period
