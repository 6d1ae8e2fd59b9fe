// The servers' threads and the end of the process: once a stop-and-wait says
// the servers and their sessions are gone, no thread of theirs is left to
// touch the toolkit's thread bookkeeping, which the process's teardown frees.
#include "support/RunProgram.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(ServerLifetime, StopAndWaitFollowedByTheProcessEndNeverCrashes) {
  // Each run starts both servers with a session open on each, stops them,
  // waits as a caller does, and ends its process at once, the sessions still
  // running: they are stopped and waited for before the context they use
  // goes, or, left there, at the toolkit's end.
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    char tmpl[] = "/tmp/tallora-lifetime-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::vector<std::string> args = {TALLORA_LOCALSERVER_EXE, "--data", tmpl, "--stop-at-once"};
    if (run % 2) args.push_back("--leave-sessions");
    int rc = RunProgram(args);
    RunProgram({"rm", "-rf", tmpl});
    ASSERT_EQ(rc, 0) << "the server program crashed or found a thread still running";
  }
}
