// The transparent mode: code outside the windows (the outbox monitor) starts a
// whole transfer as if the user had pressed Start, and waits until it is over.
#pragma once

#include <wx/thread.h>

// Serialises the two requests that DoMailSession posts.
extern wxMutex g_CTransparent_mtxTransparentMode;

class CTransparent {
 public:
  CTransparent();
  virtual ~CTransparent();

  // Asks the frame for a transfer (showing the window first unless silent) and
  // returns once no transfer is active. When one already runs, the frame
  // ignores the request and this waits for the running one to end.
  void DoMailSession(bool silent);
  // When [Mail] transread and transwrite are both set: DoMailSession with [Mail] transsilent.
  void SendMail();
  // When [Mail] transread is set: DoMailSession with [Mail] transsilent.
  void FetchMail();
};
