// Window tests that type or click through the X server. Such input reaches
// whatever window of the whole display has the focus, and on the display that
// a parallel test run shares that may be another test's window, which also
// takes the focus whenever it opens one. These tests run again in a child
// process on an X server of their own.
#pragma once

#include <string>

#include <sys/types.h>

// True in the child that runs on its own X server.
bool OnOwnDisplay();

// Starts an Xvfb of the caller's own (it picks a free display number and
// reports it once it takes clients): its process id, with its number in
// *display; -1 when it could not start. The caller ends it.
pid_t StartPrivateXvfb(std::string* display);

// Starts a private Xvfb and runs the current test in a new process of this
// program on it. Returns the child's exit code (0: the test passed there), or
// -1 when the X server could not be started.
int RerunOnOwnDisplay();
