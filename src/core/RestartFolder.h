// The restart folder ([All] TmpDir) holds the restart state of both transfer
// directions and the mail received but not yet delivered. This is the one
// place that knows which of its files are which, so that the purge and the
// transfer engine agree: received mail is never purged.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace restart_files {

// A user's download files are named "<user>" + one of these.
extern const char kBlockSuffix[];     // the compressed block being received
extern const char kUnpackedSuffix[];  // the block unpacked, while it is split
extern const char kJournalSuffix[];   // messages received and not yet delivered
extern const char kIdsSuffix[];       // ids of the journal's messages already handled
extern const char kAckSuffix[];       // sum of the user's last block taken whole
extern const char kDeliveredSuffix[]; // the record of delivered mail, both modes
extern const char kIntentSuffix[];    // spool copies about to take their names
// The upload batch and its companions start with this name.
extern const char kBatchName[];
extern const char kBatchPackedSuffix[];  // the batch compressed, as it goes
extern const char kBatchMapSuffix[];     // its entries and the sources they came from
extern const char kBatchAckedSuffix[];   // the server's acknowledgement of it, noted
// The outgoing files the provider acknowledged whose delete failed: kept
// until they are gone, through any purge, or they would be sent again.
extern const char kSentRecordName[];
// Blocks refused as damaged are kept in this subfolder for inspection.
extern const char kRefusedFolder[];
// The per-file mode's compressed copy of an outbox mail, made for one
// session: ".send-<n>.bz2" (a dot name, which no message's file takes).
wxString SendCopyName(unsigned n);
// Whether `name` is such a copy's.
bool IsSendCopyName(const wxString& name);
// A journal holds one line per message, of at most about 200 bytes: the
// million messages a block may hold stay below this bound.
constexpr int64_t kJournalLimit = int64_t(256) << 20;

// The longest name of a message file the folder's journals take: every name
// the program gives a message there fits it.
constexpr size_t kMaxNameLength = 200;

// A file or folder of the data folder as the restart files name it: by its
// path inside the data folder, so that a move of the data folder (with the
// home folder) still names it; one elsewhere by its full path.
std::string InDataFolder(const std::string& path);
// The same for many names at once, `data` being DataFolderBytes().
std::string InDataFolder(const std::string& path, const std::string& data);
std::string DataFolderBytes();
// The path that such a name gives now (a full path is taken as it is).
std::string FromDataFolder(const std::string& name);

// A user's journal: the names of the messages waiting in the restart folder
// ("M <name>" lines) and the blocks they came from ("B <sum> <length>").
struct Journal {
  std::vector<wxString> names;
  std::vector<std::pair<unsigned, int64_t>> blocks;
};
// False when the journal cannot be read.
bool ReadJournal(const wxString& path, Journal& journal);
// The journal's text.
std::string JournalText(const Journal& journal);

// A name from outside as a plain file name: folders stripped, "." and ".."
// and control characters refused, and no longer than kMaxNameLength. Empty
// when nothing usable is left.
wxString PlainFileName(const wxString& name);
// Names of the folder's own state files, which no message may take.
bool IsReservedName(const wxString& name);
// Whether a file of the folder with this name may hold a message: none of
// the folder's state files and no temporary file of its writers (those
// begin with a dot, which no message name does).
bool MayBeMessage(const wxString& name);
// Whether the file named `name` is a user's journal set aside as damaged
// ("<user>" kJournalSuffix kDamagedSuffix, then maybe "-<n>"); `user` (when
// given) receives whose.
bool IsSetAsideJournal(const wxString& name, wxString* user = nullptr);

// Every name the folder holds (files, links, folders, hidden ones too).
std::vector<wxString> FolderNames(const wxString& folder);
// The folder's journals that can be read now, by file name. False when one
// of them cannot be read now or a journal was set aside there: then a
// message of the folder that none of those read names may still wait for
// its delivery.
bool ReadJournals(const wxString& folder, std::map<wxString, Journal>& journals);

// Full paths of the files of the folder that hold received mail or what
// settles it with the server: every journal with its ids and the messages it
// lists, every user's "xack" sum, record of delivered mail and intents, and a block
// already split but not yet let go; every journal set aside as damaged. When
// a journal cannot be read now or one was set aside, every file that may be
// a message, and every block, as nothing tells which are pending. Everything
// else is restart state that a purge may drop.
std::set<wxString> ReceivedMailFiles(const wxString& folder);

// Full paths of the files of the folder that settle an upload the server may
// hold whole with its acknowledgement lost: the upload batch's map, which
// names its mails, and the sum of the last batch acknowledged; the batch and
// its compressed copy too, unless the map tells alone what went. A purge
// that leaves the outbox as it is keeps them, or the batch's mails would go
// a second time.
std::set<wxString> UploadSettleFiles(const wxString& folder);
// The transfer engine, which reads the map, tells through this hook whether
// the map at a path is read whole and tells what went without the batch's
// copies. Until it is set, none does, and the copies are kept.
void SetMapSettlesAlone(std::function<bool(const wxString& mapPath)> settles);

}  // namespace restart_files
