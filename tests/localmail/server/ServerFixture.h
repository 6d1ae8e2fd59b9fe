// A data folder with local users, the two local servers on ephemeral loopback
// ports, and a line-oriented TCP client that speaks to them.
#pragma once

#include "core/Init.h"
#include "support/Wait.h"
#include "core/Registry.h"
#include "localmail/SMTPServer.h"
#include "localmail/server/Pop3Server.h"
#include "localmail/server/ServerCommon.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/dir.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class Client {
 public:
  // Connects to 127.0.0.1:port, from the local address `from`.
  explicit Client(int port, const char* from = "127.0.0.1") {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    // A reply is waited for as long as anything in a test: a server with a
    // flood of connections in front of this one may take long to come to it
    // on a machine whose cores are all busy.
    timeval tv{kPatienceMs / 1000, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(m_fd, (sockaddr*)&local, sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = connect(m_fd, (sockaddr*)&addr, sizeof addr) == 0;
  }
  ~Client() { Close(); }
  bool Connected() const { return m_connected; }
  int Fd() const { return m_fd; }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  void Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += (size_t)n;
    }
  }
  // One reply line with its CRLF; "" when the connection ended or timed out.
  std::string Line() {
    std::string line;
    char c;
    while (recv(m_fd, &c, 1, 0) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }
  // Sends a command line and returns the reply line; after QUIT the client
  // closes its side, as mail programs do.
  std::string Cmd(const std::string& command) {
    Send(command + "\r\n");
    std::string reply = Line();
    if (command == "QUIT") Close();
    return reply;
  }
  // The lines of a multi-line answer after its first line, up to the final "."
  // (not included), joined as sent.
  std::string Multi() {
    std::string all;
    for (std::string l = Line(); !l.empty() && l != ".\r\n"; l = Line()) all += l;
    return all;
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

class ServerFixture : public ::testing::Test {
 protected:
  TestEnv env;
  CRegistry* reg = nullptr;
  CSMTPServer* smtp = nullptr;
  CPop3Server* pop = nullptr;
  const std::string domain = "zenthar-sat.example";

  void SetUp() override {
    reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.smtpport = 0;  // a free port
    reg->m_Mail.pop3port = 0;
    reg->m_Mail.smtplog = true;
    reg->m_Mail.poplog = true;
    reg->m_Mail.transread = reg->m_Mail.transwrite = false;
    CInit init;
    init.AddUser("Skipper", "sea pw");
    init.AddUser("mate", "m8");
  }

  void TearDown() override {
    // Deleting a listener stops it and waits for its thread. The listeners
    // go first: a listener still running may yet start a session for a
    // connection it had not taken in, which would outlive the test and wait
    // on the next one's clock.
    delete smtp;
    delete pop;
    smtp = nullptr;
    pop = nullptr;
    EXPECT_FALSE(CSMTPServer::IsRunning() || CPop3Server::IsRunning());
    EXPECT_TRUE(WaitUntil([] { return LocalSessionsRunning() == 0; }));
    // The limits a test made small go back to the servers' own.
    const t_LocalServerLimits defaults;
    LocalServerLimits().smtpIdleMs = defaults.smtpIdleMs.load();
    LocalServerLimits().popIdleMs = defaults.popIdleMs.load();
    LocalServerLimits().maxSessions = defaults.maxSessions.load();
    LocalServerLimits().closeWaits = defaults.closeWaits.load();
    LocalServerLimits().closeBytes = defaults.closeBytes.load();
  }

  void SetIni(const wxString& section, const wxString& key, const wxString& value) {
    CIniBase ini(env.ctx().m_IniPath);
    ini.SetString(section, key, value);
  }

  int StartSMTP() {
    smtp = new CSMTPServer(env.ctx().m_IniPath);
    EXPECT_TRUE(WaitUntil([] { return CSMTPServer::GetBoundPort() != 0; }));
    return CSMTPServer::GetBoundPort();
  }
  int StartPOP() {
    pop = new CPop3Server(env.ctx().m_IniPath);
    EXPECT_TRUE(WaitUntil([] { return CPop3Server::GetBoundPort() != 0; }));
    return CPop3Server::GetBoundPort();
  }

  // Files directly in a folder of the data root, sorted; hidden ones too.
  std::vector<std::string> Files(const wxString& relative, const wxString& spec = "*") {
    wxArrayString names;
    wxDir dir(env.Path(relative));
    wxString name;
    if (dir.IsOpened())
      for (bool more = dir.GetFirst(&name, spec, wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
        names.Add(name);
    names.Sort();
    std::vector<std::string> out;
    for (const wxString& n : names) out.push_back(n.ToStdString());
    return out;
  }

  // One whole SMTP conversation; the replies, one per command, greeting first.
  std::vector<std::string> Converse(int port, const std::vector<std::string>& commands) {
    Client c(port);
    std::vector<std::string> replies{c.Line()};
    for (const std::string& cmd : commands) replies.push_back(c.Cmd(cmd));
    return replies;
  }

  // Sends one message over SMTP to the recipients; the reply to the data.
  std::string SendMail(int port, const std::string& from, const std::vector<std::string>& to,
                       const std::string& wire) {
    Client c(port);
    c.Line();
    c.Cmd("HELO test");
    c.Cmd("MAIL FROM:<" + from + ">");
    for (const std::string& r : to) {
      std::string reply = c.Cmd("RCPT TO:<" + r + ">");
      if (reply.compare(0, 3, "250") != 0) return "RCPT " + reply;
    }
    c.Cmd("DATA");
    c.Send(wire + ".\r\n");
    std::string reply = c.Line();
    c.Cmd("QUIT");
    return reply;
  }

  // Logs in over POP3 as the user.
  std::unique_ptr<Client> PopLogin(int port, const std::string& user, const std::string& password) {
    std::unique_ptr<Client> c(new Client(port));
    c->Line();
    EXPECT_EQ(c->Cmd("USER " + user).substr(0, 3), "+OK");
    EXPECT_EQ(c->Cmd("PASS " + password), "+OK maildrop " + user + " accepted.\r\n");
    return c;
  }
};
