#include "app/TransferEngineImpl.h"
#include "app/ShellContext.h"
#include "transfer/MailThread.h"
#include "transfer/Transparent.h"

namespace {
class CMailThreadEngine : public ITransferEngine {
 public:
  wxThread* StartTransfer() override {
    CShellContext* shell = CShellContext::Get();
    CMailThread* thread = new CMailThread(shell ? shell->GetFrameHandler() : nullptr);
    m_pCurrent = thread;
    return thread;
  }
  // The frame calls this only while the thread has not reported its end, so
  // the thread object is still there.
  void ShutdownTransfer(t_CancelReason why) override {
    if (m_pCurrent) m_pCurrent->Shutdown(why);
    m_pCurrent = nullptr;
  }
  void EndAllTransfers() override {
    CMailThread::ShutdownAll(CANCEL_PROGRAM_END);
    m_pCurrent = nullptr;
  }
  void DoMailSession(bool silent) override {
    CTransparent transparent;
    transparent.DoMailSession(silent);
  }

 private:
  CMailThread* m_pCurrent = nullptr;
};
}  // namespace

ITransferEngine& MailThreadEngine() {
  static CMailThreadEngine engine;
  return engine;
}
