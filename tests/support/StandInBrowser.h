// This test program stands in for the browser (and for other programs of the
// user's): started with STANDIN_ENV in its environment, it records how it was
// started as one line of that file ("<pid>|<arg0>|<arg1>..."), then waits
// until it is signalled or told to stop, and ends.
//
// A stand-in that runs a profile ("-profile <folder>") holds it as the
// browser does (a write lock on its ".parentlock", once no other holds it:
// until then it does nothing else), and starts itself again
// when the file STANDIN_ENV + ".restart" appears, as the browser does when it
// restarts: a new process in its process group, with only its first argument
// on its command line and the profile in its environment (XRE_PROFILE_PATH),
// and the old process ends.
//
// The same browser starts another program when the file STANDIN_ENV +
// ".start" appears, as the browser does when it opens a file with a program
// of the user's or a browser on another profile: this test program again,
// with the lines of that file as its arguments (the first its name), in the
// browser's process group and session, without the profile in its
// environment.
#pragma once

// Environment names the stand-in browser reads.
#define STANDIN_ENV "TALLORA_STANDIN_RECORD"
// An argument that makes the stand-in one of the user's own programs that
// ignores SIGTERM: it records each as "<pid>|TERM" and runs on.
#define STANDIN_IGNORES_TERM "--stand-in-ignores-term"

// Acts as the stand-in when this process was started as one, and then ends
// it; returns at once otherwise. Called first thing in main.
void RunAsStandInIfAsked();
