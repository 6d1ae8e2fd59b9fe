// The provider's side of the per-file mail protocol, installed on a
// TestProvider: "login" with a "chk" reply that counts the waiting files, "wp"
// with its "send" files, "get" with its batches of files and their "ACK"s.
// Files let go only on "ACK"; an upload batch is taken only when every file in
// it arrived whole and decompresses. Several connections of one account may run
// at once. Faults are one-shot.
#pragma once

#include "peers/TestProvider.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class RegularProvider {
 public:
  // One file of an upload batch that the server took.
  struct Upload {
    std::string name;   // as sent ("<mail>.bz2")
    std::string plain;  // decompressed
  };
  struct Faults {
    bool refuseNextBatch = false;  // answer the next whole upload batch "NACK", taking nothing
    long dropUploadAfter = -1;     // close after k bytes of the next "send" file
    int dropDownloadFile = -1;     // close halfway through this file of the next "get" (0-based)
    int corruptDownloadFile = -1;  // damage this file of the next "get" (0-based)
    bool loseDownloadAck = false;  // the next download "ACK" is lost: close, letting nothing go
    int trickleReplyMs = 0;        // the next upload batch's answer goes a byte at a time, this far apart
  };

  explicit RegularProvider(TestProvider& server);
  ~RegularProvider();

  // Queues a message for a user, announced as name + ".bz2" (compressed here).
  void Queue(const std::string& user, const std::string& name, const std::string& plain);
  // Queues a file as announced, with its bytes as sent.
  void QueueRaw(const std::string& user, const std::string& announced, const std::string& bytes);
  void SetFaults(const Faults& f);

  // Called after each upload batch's reply and each download "ACK" (on the
  // server's thread; a test may set the client's cancel flag there).
  void OnUploadReply(std::function<void()> f);
  void OnDownloadAck(std::function<void()> f);

  // --- What happened ---
  // The protocol as the server saw it: "wp <n>", "send <name> <size>",
  // "reply ACK"/"reply NACK", "get <n>", "file <name>", "ACK".
  std::vector<std::string> Events();
  std::vector<Upload> Uploaded();
  size_t Waiting(const std::string& user);
  std::vector<std::string> Taken(const std::string& user);  // announced names let go

 private:
  struct File {
    std::string announced;
    std::string bytes;
  };
  void Install();
  void Event(const std::string& e);

  TestProvider& m_server;
  PeerHandlers m_handlers{m_server};
  std::mutex m_mtx;
  std::map<std::string, std::vector<File>> m_queues;
  std::map<std::string, std::vector<std::string>> m_taken;
  std::vector<Upload> m_uploaded;
  std::vector<std::string> m_events;
  Faults m_faults;
  std::function<void()> m_onUploadReply, m_onDownloadAck;
};
