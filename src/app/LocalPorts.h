// The shell's fixed local ports: the dial-command port (TCP 3020), the
// single-instance link (TCP 3021) and the status datagrams to other local
// programs (UDP 3021).
#pragma once

enum { kDialCommandPort = 3020, kLinkPort = 3021, kStatusPort = 3021 };

// The port to use for one of the fixed ports above. The test programs set
// TALLORA_TEST_PORT_OFFSET (and nothing else does), which moves all three by
// that amount: a test and the program it starts then never reach a Tallora
// that the user runs on the same machine.
int LocalPort(int fixedPort);
