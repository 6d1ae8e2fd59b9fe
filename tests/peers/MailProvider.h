// The provider's side of the batch mail protocol, installed on a TestProvider:
// "login" with a "chk" reply computed from the state below, "xini", "xsend",
// "xget", "xack", "xsvrrst" and "ACK"; and the per-file download ("get" with
// its batches of files and their "ACK"s) and upload ("wp" with its "send"
// files) over the same mail, so that a client
// may switch between the two modes from one session to the next. State
// (per-user mail queues, the pending download block, the partial upload, the
// last whole upload's sum) lives in this object, so it survives from one
// session to the next. Faults are one-shot.
#pragma once

#include "peers/TestProvider.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class MailProvider {
 public:
  struct Message {
    std::string name;
    std::string bytes;
  };
  // One entry of an upload batch as the server unpacked it.
  struct Entry {
    std::string header;  // the header line without its LF
    std::string name;
    std::string data;
  };
  struct Faults {
    long dropUploadAfter = -1;        // close after k payload bytes of the next "xsend"
    long dropDownloadAfter = -1;      // close after k bytes of the next block sent by "xget"
    bool closeBeforeUploadAck = false;  // take the next batch whole, then close before "ACK"
    bool loseDownloadAck = false;       // the next "ACK" of a block or of a batch of files is lost: close instead
    bool corruptNextBlock = false;      // damage one byte of the next block sent
    bool refuseNextUpload = false;      // answer the next whole batch with "NACK", taking nothing
    bool dropsReset = false;     // the drops above reset the connection (RST) instead of closing it
    long stallUploadAfter = -1;  // take k payload bytes of the next "xsend", then read nothing until
                                 // ReleaseUpload(); then take the rest or what came before the client
                                 // left. The next "wp" (any k) takes its files whole, then answers
                                 // nothing until ReleaseUpload()
  };

  explicit MailProvider(TestProvider& server);
  ~MailProvider();

  // --- Set-up ---
  void Queue(const std::string& user, const std::string& name, const std::string& bytes);
  // The welcome mail that the test provider program holds for its account
  // ("welcome-1"), which a new user's first session receives.
  void QueueWelcome(const std::string& user);
  void SetNetIni(const std::string& plain);  // offered through "chk" field 5 and "xini"
  Faults& faults() { return m_faults; }      // set before the session; one-shot each
  void SetFaults(const Faults& f);
  // The stalled upload (stallUploadAfter): wait until it has taken its bytes
  // and holds; let it go on.
  bool WaitForUploadStall(int milliseconds);
  void ReleaseUpload();

  // --- What happened ---
  std::vector<Entry> Uploaded();  // every entry of every whole batch, and every file of "wp", in order
  int UploadBatches();                        // whole batches taken
  std::vector<std::string> Acked(const std::string& user);  // message names the user let go
  size_t Waiting(const std::string& user);    // messages queued or in the pending block
  bool HasPendingBlock(const std::string& user);
  long PartialUpload(const std::string& user);
  std::vector<long> XgetOffsets();            // offsets of every "xget"
  std::vector<long> XsendResumes();           // per "xsend": the offset it resumed at (-1: fresh)
  unsigned LastUploadSum(const std::string& user);

  // Builders for tests: a block as the server sends it, and the folded sum.
  static std::string BuildBlock(const std::vector<Message>& messages);
  static std::string Compress(const std::string& plain);
  static bool Decompress(const std::string& packed, std::string& plain);
  static unsigned FoldedSum(const std::string& bytes);
  // The line the test provider program shows for a mail it took:
  // received: to <To>, subject "<Subject>" (<n> bytes), each header unfolded
  // and shown as a mail program shows it (encoded words decoded), in UTF-8.
  static std::string Listing(const std::string& message);

 private:
  struct Block {
    std::string packed;
    std::vector<Message> messages;
    unsigned sum = 0;
  };
  struct UserState {
    std::vector<Message> queue;
    bool pending = false;
    Block block;
    std::string partialUpload;
    unsigned lastUploadSum = 0;
    std::vector<std::string> acked;
  };

  void Install();
  // Holds the upload on `c` once `after` bytes of it have arrived, until ReleaseUpload.
  void Stall(TestProvider::Conn& c, long after);
  void LetBlockGo(UserState& u);
  // The pending block's messages go back to the front of the queue, unsent.
  void ReturnBlock(UserState& u);
  UserState& U(const std::string& user) { return m_users[user]; }

  TestProvider& m_server;
  PeerHandlers m_handlers{m_server};
  std::mutex m_mtx;
  std::condition_variable m_stallCv;
  bool m_uploadStalled = false, m_uploadReleased = false;
  std::map<std::string, UserState> m_users;
  Faults m_faults;
  std::string m_netIni;
  // Its compressed form and its folded sum, made once when it is set: a
  // session waits for neither while the server compresses it again.
  std::string m_netIniPacked;
  unsigned m_netIniSum = 0;
  std::vector<Entry> m_uploaded;
  int m_batches = 0;
  std::vector<long> m_xgetOffsets;
  std::vector<long> m_xsendResumes;
};
