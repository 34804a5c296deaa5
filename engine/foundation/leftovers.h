// What a killed process leaves: the entries a process makes under names of its
// own while it writes (a staging file beside the file it becomes, an unpack's
// work folder, the private temporary folder) carry its process id from the
// moment they are made, so that a later process can tell whether their owner
// still runs and clear them when it does not. A process never clears its own
// entries here, nor those of a process that runs or may run.
//
// A process id tells only within one process-id namespace and on one host:
// containers that share a temporary folder, or processes on several hosts
// that share a data folder, see each other's running processes as gone. So
// the owner also holds a lock on each such entry while it uses it
// (LockOwnLeftover), and no entry whose lock is held is cleared.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace corvel {

// A name form: `prefix`, the owner's process id (decimal, no leading zero),
// '-', then 1 to 64 letters and digits. `folder` tells whether an entry of
// the form is a folder (cleared with its contents) or a regular file.
struct LeftoverForm {
  const char *prefix;
  bool folder;
};

// Staging files beside the file they become (folder_files.h).
inline constexpr LeftoverForm kStagingFile{".writing-", false};
// An unpack's work folder in the folder it unpacks into.
inline constexpr LeftoverForm kUnpackFolder{".unzip-", true};
// A process's private temporary folder below the temporary base
// (TempFolderText). The older names without a process id, "corvel-" and six
// letters and digits, are not of the form: whose they are cannot be told.
inline constexpr LeftoverForm kPrivateTempFolder{"corvel-", true};

// The name of an entry of this process in the form, ending in `tail`.
std::string OwnLeftoverName(const LeftoverForm &form, const std::string &tail);

// The process id a name of the form carries; 0 when the name is not of it.
pid_t LeftoverOwner(const LeftoverForm &form, const char *name);

// Whether `name` has the form of an entry a process makes while it writes
// into a folder that documents and archives write into (kStagingFile,
// kUnpackFolder): a later process would clear an entry of that name with
// what it holds. No file or folder a document or an archive names may take
// such a name.
bool IsLeftoverName(const char *name);

// Takes the lock an owner holds on an entry of a form for as long as it
// uses it, on `descriptor`, an open descriptor of the entry made just before
// (the lock belongs to the open file: it holds until the last descriptor of
// it, a duplicate or one a child inherited, is closed). The owner closes it
// only once the entry is removed or has been renamed to its final name.
// False where the file system gives no such lock; then a sweep cannot take
// it either, and leaves the entry. A network file system that keeps its
// locks on each host apart gives one that holds on this host only: there a
// sweep of another host may clear a live entry past the grace.
bool LockOwnLeftover(int descriptor);

// An entry whose modification time is less than this many seconds old is
// left by a sweep even when its lock is free: its owner may have made it and
// not yet taken the lock. An owner sets no earlier time on an entry it makes.
constexpr int kLeftoverGraceSeconds = 60;

// Whether the process `pid` no longer runs: kill(pid, 0) fails with ESRCH.
// This process, a process that runs and one this user may not signal
// (EPERM) all run.
bool ProcessIsGone(pid_t pid);

// Clears, in the folder open as `folder`, the entries of the form whose
// owner no longer runs: only one that is what the form says (a regular file,
// or a folder), belongs to this process's effective user, is older than
// kLeftoverGraceSeconds, and whose lock (LockOwnLeftover) this process can
// take without waiting, on a descriptor of the very entry it removes then,
// reached from the folder's descriptor and never through a link. A folder
// goes with what it holds, to kLeftoverDepth levels, links removed
// themselves and never followed; what cannot be removed stays. The number of
// entries cleared.
size_t ClearLeftovers(int folder, const LeftoverForm &form);

// Levels below a cleared folder that are looked into; a folder deeper still
// stays, and so do the folders above it.
constexpr int kLeftoverDepth = 16;

// The same for a process that writes there again and again: the folder is
// swept when it is due (the rule is beside kSweepEveryWrites), else left as it
// is (0). Safe to call from several threads at once.
size_t ClearLeftoversWhenDue(int folder, const LeftoverForm &form);

// A folder is due when this process has not swept it for the form yet, or
// after kSweepEveryWrites calls since its last sweep, or kSweepEverySeconds
// after it: a process that writes many files into one big folder scans it
// once per that many files, and one that runs for days still clears what a
// process killed later left. The folders are told apart by device and inode
// in a table of kSweptFolders; when it is full the one written longest ago
// makes room, and is due again when next written. The table holds a
// server's working set (a folder of each document rendered lately beside the
// shared ones), so that a shared folder written now and then among many
// documents' folders keeps its place.
constexpr unsigned kSweepEveryWrites = 1000;
constexpr unsigned kSweepEverySeconds = 600;
constexpr size_t kSweptFolders = 4096;

}  // namespace corvel
