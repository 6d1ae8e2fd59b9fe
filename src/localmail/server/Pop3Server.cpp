// The local POP3 listener: a joinable thread that accepts connections on
// 127.0.0.1 and starts a session thread for each; its stop waits for it.
#include "localmail/server/Pop3Server.h"

#include "core/AppContext.h"
#include "core/Platform.h"
#include "core/Registry.h"
#include "localmail/LocalConfig.h"

wxFileName CPop3Server::m_Path;
std::atomic<bool> CPop3Server::m_bRunning{false};

namespace {
// A single lifecycle object shared by the whole class and bound to m_bRunning: the constructor,
// destructor, Entry and Shutdown drive it, and the static IsRunning and GetBoundPort read it.
CListenerLife g_popLife(CPop3Server::m_bRunning);
}

CPop3Server::CPop3Server(const wxFileName& ini) : wxThread(wxTHREAD_JOINABLE) {
  // m_Path is static, so a second server replaces the path that spawnPOP gives every later
  // session.
  m_Path = ini;
  m_pConfig = new CPop3Config(ini);
  // Started last, because the thread's MTSPop3 reads m_pConfig.
  g_popLife.Start(this);
}

CPop3Server::~CPop3Server() {
  // Stop comes before the delete because the listener reads m_pConfig until it has ended.
  g_popLife.Stop(this);
  delete m_pConfig;
}

wxThread::ExitCode CPop3Server::Entry() {
  MTSPop3();
  m_pLog.reset();  // sessions still running keep the log open
  g_popLife.Ended(this);
  return 0;
}

int CPop3Server::MTSPop3() {
  unsigned port = GetAppContext().GetTheRegistry()->GetCopy().m_Mail.pop3port;
  // Each accepted socket goes to spawnPOP, and the stop test and wake descriptor let Stop end the
  // loop.
  return ServeLocal({"POP3 Server", "POP", "POP3"}, m_pConfig->m_LogPath, m_pConfig->m_Domain, port, m_pLog,
                    g_popLife.port, [] { return g_popLife.StopAsked(); }, g_popLife.WakeFd(),
                    [this](int sock) { spawnPOP(sock); });
}

void CPop3Server::spawnPOP(int sock) {
  std::string busy = "-ERR " + std::string(m_pConfig->m_Domain.utf8_str()) +
                     " POP3 Server busy please try again later..\r\n";
  // Each session holds its own share of m_pLog, so the log stays open after Entry resets it.
  StartSession(new CSpawnPop3Thread(sock, m_Path, m_pLog), sock, "POP", *m_pLog, busy);
}

void CPop3Server::Shutdown() { g_popLife.Stop(this); }

bool CPop3Server::IsRunning() { return g_popLife.Running(); }

int CPop3Server::MTSPop3Shutdown() { return WSACleanup(); }

int CPop3Server::GetBoundPort() { return g_popLife.port; }
