// labels: generate output
#include "foundation/leftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "corvel/file_paths.h"
#include "corvel/session.h"
#include "corvel/zip_archive.h"
#include "foundation/folder_files.h"
#include "output/output_internal.h"
#include "aged_entry.h"
#include "killed_writer.h"
#include "test_env.h"

namespace {

using ::testing::UnorderedElementsAre;
using ::testing::IsEmpty;
using vortan_test::Age;
using vortan_test::MakeTempFolder;
using vortan_test::ReadFile;
using vortan_test::WriteFile;

// The id of a child that has ended and been reaped: no process has it now.
pid_t GonePid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// A child that waits until this object goes.
class LiveChild {
 public:
  LiveChild() {
    pid_ = fork();
    if (pid_ == 0) {
      for (;;) pause();
    }
  }
  ~LiveChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LiveChild(const LiveChild &) = delete;
  LiveChild &operator=(const LiveChild &) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Ages every entry of the folder, one level.
void AgeAll(const std::string &folder) {
  for (const auto &entry : std::filesystem::directory_iterator(folder)) Age(entry.path().string());
}

// Whether another open of the entry could take its lock now, which it then
// lets go at once.
bool LockIsFree(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  const int failure = errno;
  close(fd);
  EXPECT_TRUE(free || failure == EWOULDBLOCK) << path << ": " << std::strerror(failure);
  return free;
}

bool Exists(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::string Id(pid_t pid) { return std::to_string(pid); }

// A folder as a killed process leaves its private folder: files, a folder
// in it, and links to what lies outside, which must stay.
void MakeFilledFolder(const std::string &path, const std::string &outside) {
  ASSERT_TRUE(WriteFile(path + "/carry-AbC123", std::string(20000, 'c')));
  ASSERT_TRUE(WriteFile(path + "/sub/inner/0", "inner"));
  ASSERT_EQ(symlink((outside + "/kept.txt").c_str(), (path + "/file-link").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (path + "/sub/folder-link").c_str()), 0);
}

// What lies outside, which links point at.
std::string MakeOutside() {
  const std::string outside = MakeTempFolder("outside");
  WriteFile(outside + "/kept.txt", "kept");
  return outside;
}

void ExpectOutsideKept(const std::string &outside) { EXPECT_EQ(ReadFile(outside + "/kept.txt"), "kept"); }

class OpenedFolder {
 public:
  explicit OpenedFolder(const std::string &path) : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenedFolder() {
    if (fd_ >= 0) close(fd_);
  }
  OpenedFolder(const OpenedFolder &) = delete;
  OpenedFolder &operator=(const OpenedFolder &) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Entries of a folder whose names start with `prefix`.
std::vector<std::string> Named(const std::string &folder, const std::string &prefix) {
  std::vector<std::string> names;
  std::error_code failed;
  for (const auto &entry : std::filesystem::directory_iterator(folder, failed)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(Leftovers, TheOwnerIsReadFromNamesOfTheFormOnly) {
  struct Case {
    const corvel::LeftoverForm *form;
    std::string name;
    pid_t owner;
  };
  const std::string longest(64, 'z');
  const Case cases[] = {
      {&corvel::kStagingFile, ".writing-123-4", 123},
      {&corvel::kStagingFile, ".writing-2147483647-" + longest, INT_MAX},
      {&corvel::kUnpackFolder, ".unzip-77-1", 77},
      {&corvel::kPrivateTempFolder, "corvel-9-AbC123", 9},
      // The older private folders carry no process id: whose they are cannot be told.
      {&corvel::kPrivateTempFolder, "corvel-AbC123", 0},
      {&corvel::kPrivateTempFolder, "corvel-123456", 0},
      {&corvel::kStagingFile, ".writing-123-" + longest + "z", 0},
      {&corvel::kStagingFile, ".writing-2147483648-1", 0},
      {&corvel::kStagingFile, ".writing-99999999999999999999-1", 0},
      {&corvel::kStagingFile, ".writing-0-1", 0},
      {&corvel::kStagingFile, ".writing-0123-1", 0},
      {&corvel::kStagingFile, ".writing--1", 0},
      {&corvel::kStagingFile, ".writing-123", 0},
      {&corvel::kStagingFile, ".writing-123-", 0},
      {&corvel::kStagingFile, ".writing-12a-1", 0},
      {&corvel::kStagingFile, ".writing-123-4.htm", 0},
      {&corvel::kStagingFile, ".writing-123-4/x", 0},
      {&corvel::kStagingFile, "x.writing-123-4", 0},
      {&corvel::kStagingFile, ".unzip-123-4", 0},
      {&corvel::kUnpackFolder, ".writing-123-4", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(corvel::LeftoverOwner(*c.form, c.name.c_str()), c.owner) << c.name;
  }
  EXPECT_EQ(corvel::LeftoverOwner(corvel::kStagingFile, nullptr), 0);
  const std::string own = corvel::OwnLeftoverName(corvel::kUnpackFolder, "5");
  EXPECT_EQ(own, ".unzip-" + Id(getpid()) + "-5");
  EXPECT_EQ(corvel::LeftoverOwner(corvel::kUnpackFolder, own.c_str()), getpid());
}

// No file a caller names takes the name of a staging file or unpack folder:
// the next process that sweeps the folder would remove it.
TEST(Leftovers, NamesOfTheFormsNameNoFileWritten) {
  const struct {
    const char *name;
    bool written;
  } cases[] = {{".writing-123-4", false}, {".unzip-5-1", false},      {".writing-123-4.htm", true},
               {"page.htm", true},        {"corvel-9-AbC123", true}, {".writing-0-1", true}};
  const std::string folder = MakeTempFolder("named");
  OpenedFolder opened(folder);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(corvel::IsLeftoverName(c.name), !c.written);
    EXPECT_EQ(corvel::WriteBytesIntoFolder(opened.fd(), c.name, "x", 1) == 0, c.written);
    EXPECT_EQ(Exists(folder + "/" + c.name), c.written);
    corvel::ExportFile file((folder + "/" + c.name).c_str());
    EXPECT_EQ(file.stream() != nullptr, c.written);
  }
}

TEST(Leftovers, OnlyAProcessThatIsNoMoreIsGone) {
  LiveChild live;
  EXPECT_TRUE(corvel::ProcessIsGone(GonePid()));
  EXPECT_FALSE(corvel::ProcessIsGone(live.pid()));
  EXPECT_FALSE(corvel::ProcessIsGone(getpid()));
  // init runs, whether this user may signal it or not (EPERM).
  EXPECT_FALSE(corvel::ProcessIsGone(1));
  EXPECT_FALSE(corvel::ProcessIsGone(0));
  EXPECT_FALSE(corvel::ProcessIsGone(-1));
}

// The next file written into a folder clears the staging files of processes
// that are no more; a running process's, this process's own, and whatever is
// not a regular file of this user of the form stay.
TEST(Leftovers, TheNextWriteClearsStagingFilesOfProcessesThatAreNoMore) {
  const std::string folder = MakeTempFolder("staging");
  const std::string outside = MakeOutside();
  const std::string gone = Id(GonePid());
  LiveChild live;
  const std::string running = Id(live.pid());
  const std::string own = Id(getpid());
  ASSERT_TRUE(WriteFile(folder + "/.writing-" + gone + "-1", std::string(30000, 'a')));
  ASSERT_TRUE(WriteFile(folder + "/.writing-" + gone + "-2", ""));
  ASSERT_TRUE(WriteFile(folder + "/.writing-" + running + "-1", "running"));
  ASSERT_TRUE(WriteFile(folder + "/.writing-" + own + "-900000", "own"));
  ASSERT_EQ(symlink((outside + "/kept.txt").c_str(), (folder + "/.writing-" + gone + "-3").c_str()), 0);
  ASSERT_TRUE(WriteFile(folder + "/.writing-" + gone + "-4/inside", "a folder named like a staging file"));
  ASSERT_TRUE(WriteFile(folder + "/.writing-" + gone, "no tail"));
  ASSERT_TRUE(WriteFile(folder + "/.unzip-" + gone + "-1/0", "another form"));
  ASSERT_TRUE(WriteFile(folder + "/page.htm." + gone + "-AbC123", "another form"));
  // Another user's (only root can make one; otherwise that part is not checked).
  const std::string foreign = folder + "/.writing-" + gone + "-5";
  ASSERT_TRUE(WriteFile(foreign, "another user's"));
  const bool madeForeign = chown(foreign.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) == 0;
  if (!madeForeign) unlink(foreign.c_str());
  AgeAll(folder);

  const std::string page(100000, 'p');
  {
    OpenedFolder opened(folder);
    ASSERT_EQ(corvel::WriteBytesIntoFolder(opened.fd(), "page.htm", page.data(), page.size()), 0);
  }
  EXPECT_EQ(ReadFile(folder + "/page.htm"), page);
  if (madeForeign) {
    EXPECT_EQ(ReadFile(foreign), "another user's");
    unlink(foreign.c_str());
  }
  EXPECT_THAT(Named(folder, ".writing-"),
              UnorderedElementsAre(".writing-" + gone, ".writing-" + gone + "-3", ".writing-" + gone + "-4",
                                   ".writing-" + own + "-900000", ".writing-" + running + "-1"));
  EXPECT_EQ(ReadFile(folder + "/.writing-" + gone + "-4/inside"), "a folder named like a staging file");
  EXPECT_TRUE(Exists(folder + "/.unzip-" + gone + "-1/0"));
  EXPECT_TRUE(Exists(folder + "/page.htm." + gone + "-AbC123"));
  ExpectOutsideKept(outside);
}

// A process killed while it writes an attachment leaves its staging file;
// the next write there, by another process or this one, clears it, and the
// file the killed one was writing never took a name.
TEST(Leftovers, WhatAKilledWriterLeftIsClearedByTheNextWrite) {
  const std::string folder = MakeTempFolder("killed");
  const pid_t writer = vortan_test::WriterKilledMidWrite([&](corvel::FolderFileFill fill) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    corvel::WriteFileIntoFolder(fd, "attachment.bin", fill, nullptr);
  });
  ASSERT_GT(writer, 0) << "the writer was not killed while writing";
  ASSERT_THAT(Named(folder, ".writing-"), UnorderedElementsAre(::testing::StartsWith(".writing-" + Id(writer) + "-")));
  EXPECT_FALSE(Exists(folder + "/attachment.bin"));
  AgeAll(folder);

  OpenedFolder opened(folder);
  ASSERT_EQ(corvel::WriteBytesIntoFolder(opened.fd(), "picture.gif", "GIF89a", 6), 0);
  EXPECT_THAT(Named(folder, ".writing-"), IsEmpty());
  EXPECT_FALSE(Exists(folder + "/attachment.bin"));
  EXPECT_EQ(ReadFile(folder + "/picture.gif"), "GIF89a");
}

// A process that writes many files into one folder sweeps it once, then
// again after kSweepEveryWrites writes, or when the table of folders swept
// had to make room for others.
TEST(Leftovers, AFolderWrittenOftenIsSweptOncePerManyWrites) {
  const std::string folder = MakeTempFolder("often");
  OpenedFolder opened(folder);
  const auto write = [](int fd) { return corvel::WriteBytesIntoFolder(fd, "file.txt", "x", 1); };
  ASSERT_EQ(write(opened.fd()), 0);  // the first write sweeps
  const std::string left = folder + "/.writing-" + Id(GonePid()) + "-1";
  ASSERT_TRUE(WriteFile(left, "left"));
  Age(left);
  for (unsigned i = 1; i < corvel::kSweepEveryWrites; ++i) ASSERT_EQ(write(opened.fd()), 0);
  EXPECT_TRUE(Exists(left)) << "swept before kSweepEveryWrites writes";
  ASSERT_EQ(write(opened.fd()), 0);
  EXPECT_FALSE(Exists(left)) << "not swept after kSweepEveryWrites writes";

  // Once every place of the table went to another folder, the next write
  // sweeps this one again.
  ASSERT_TRUE(WriteFile(left, "left"));
  Age(left);
  ASSERT_EQ(write(opened.fd()), 0);
  EXPECT_TRUE(Exists(left));
  for (size_t i = 0; i < corvel::kSweptFolders; ++i) {
    OpenedFolder other(MakeTempFolder("other"));
    ASSERT_EQ(write(other.fd()), 0);
  }
  ASSERT_EQ(write(opened.fd()), 0);
  EXPECT_FALSE(Exists(left));
}

// A folder written now and then among many other folders (each document's
// own picture folder) keeps its place in the table while it is in use: it is
// swept once, not again each time kSweptFolders other folders were written
// after its sweep.
TEST(Leftovers, AFolderInUseKeepsItsPlaceAmongManyOthers) {
  const std::string folder = MakeTempFolder("shared");
  OpenedFolder opened(folder);
  const auto write = [](int fd) { return corvel::WriteBytesIntoFolder(fd, "file.txt", "x", 1); };
  ASSERT_EQ(write(opened.fd()), 0);  // the first write sweeps
  const std::string left = folder + "/.writing-" + Id(GonePid()) + "-1";
  ASSERT_TRUE(WriteFile(left, "left"));
  Age(left);
  // Every fifth write is into the shared folder: fewer than kSweepEveryWrites
  // of them in all.
  constexpr size_t kOthersPerShared = 5;
  static_assert((corvel::kSweptFolders + 8) / kOthersPerShared < corvel::kSweepEveryWrites);
  for (size_t i = 1; i <= corvel::kSweptFolders + 8; ++i) {
    OpenedFolder other(MakeTempFolder("other"));
    ASSERT_EQ(write(other.fd()), 0);
    if (i % kOthersPerShared == 0) {
      ASSERT_EQ(write(opened.fd()), 0);
    }
  }
  EXPECT_TRUE(Exists(left)) << "the shared folder lost its place and was swept again";
}

// The lock an owner holds keeps its entry whatever its process id says (a
// process of another process-id namespace or host looks gone), and a new
// entry is left for the grace its owner may need to take the lock; a gone
// owner's entry past the grace with its lock free goes.
TEST(Leftovers, AnEntryGoesOnlyPastTheGraceWithItsLockFree) {
  // Holds the lock of an entry in a child process until destroyed.
  class LockHolder {
   public:
    explicit LockHolder(const std::string &path) {
      int locked[2], release[2];
      if (pipe(locked) != 0 || pipe(release) != 0) return;
      pid_ = fork();
      if (pid_ == 0) {
        close(locked[0]);
        close(release[1]);
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
        const char answer = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        if (write(locked[1], &answer, 1) != 1) _exit(1);
        char ignored;
        while (read(release[0], &ignored, 1) > 0) {
        }
        _exit(0);
      }
      close(locked[1]);
      close(release[0]);
      release_ = release[1];
      char answer = 'n';
      held_ = read(locked[0], &answer, 1) == 1 && answer == 'y';
      close(locked[0]);
    }
    ~LockHolder() {
      if (release_ >= 0) close(release_);
      if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool held() const { return held_; }

   private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
  };

  const std::string gone = Id(GonePid());
  const struct {
    const corvel::LeftoverForm *form;
    std::string name;
  } forms[] = {{&corvel::kStagingFile, ".writing-" + gone + "-1"},
               {&corvel::kUnpackFolder, ".unzip-" + gone + "-1"},
               {&corvel::kPrivateTempFolder, "corvel-" + gone + "-AbC123"}};
  for (const auto &f : forms) {
    SCOPED_TRACE(f.name);
    const std::string folder = MakeTempFolder("locked");
    const std::string path = folder + "/" + f.name;
    ASSERT_TRUE(WriteFile(f.form->folder ? path + "/inside" : path, "in use"));
    OpenedFolder opened(folder);

    // Just made: its owner may not hold the lock yet.
    EXPECT_EQ(corvel::ClearLeftovers(opened.fd(), *f.form), 0u);
    EXPECT_TRUE(Exists(path)) << "an entry younger than the grace was cleared";

    Age(path);
    {
      LockHolder holder(path);
      ASSERT_TRUE(holder.held());
      EXPECT_EQ(corvel::ClearLeftovers(opened.fd(), *f.form), 0u);
      EXPECT_TRUE(Exists(path)) << "an entry whose lock is held was cleared";
    }
    EXPECT_EQ(corvel::ClearLeftovers(opened.fd(), *f.form), 1u);
    EXPECT_FALSE(Exists(path));
  }
}

// The owner holds the lock of what it uses for as long as it uses it: the
// staging file while it is written, the private temporary folder for the
// life of the process.
TEST(Leftovers, TheOwnerHoldsTheLockOfWhatItUses) {
  const std::string folder = MakeTempFolder("owned");
  struct Seen {
    std::string folder;
    std::vector<std::string> staged;
    bool free = true;
  } seen{folder, {}, true};
  {
    OpenedFolder opened(folder);
    ASSERT_EQ(corvel::WriteFileIntoFolder(
                  opened.fd(), "page.htm",
                  [](int descriptor, void *context) -> ZarnoStatus {
                    Seen &seen = *static_cast<Seen *>(context);
                    seen.staged = Named(seen.folder, ".writing-" + std::to_string(getpid()) + "-");
                    if (seen.staged.size() == 1) seen.free = LockIsFree(seen.folder + "/" + seen.staged.front());
                    return corvel::WriteWhole(descriptor, "page", 4) ? 0 : corvel::kStatusFileWrite;
                  },
                  &seen),
              0);
  }
  ASSERT_EQ(seen.staged.size(), 1u);
  EXPECT_FALSE(seen.free) << "the staging file was not locked while written";
  EXPECT_EQ(ReadFile(folder + "/page.htm"), "page");

  {
    corvel::ExportFile file((folder + "/export.htm").c_str());
    ASSERT_NE(file.stream(), nullptr);
    const std::vector<std::string> staged = Named(folder, ".writing-" + Id(getpid()) + "-");
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_FALSE(LockIsFree(folder + "/" + staged.front())) << "the export's staging file was not locked";
    ASSERT_EQ(file.Complete(), 0);
  }

  const char *own = TempFolderText(nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(LockIsFree(own)) << "the private temporary folder was not locked";
}

// Sessions in threads write into one folder at once: every file is placed
// whole and no staging file stays.
TEST(Leftovers, ThreadsWritingIntoOneFolderLeaveNoStagingFile) {
  const std::string folder = MakeTempFolder("threads");
  const std::string left = folder + "/.writing-" + Id(GonePid()) + "-1";
  ASSERT_TRUE(WriteFile(left, "left"));
  Age(left);
  OpenedFolder shared(folder);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      OpenedFolder own(MakeTempFolder("thread"));
      const std::string bytes(1000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i % 20);
        if (corvel::WriteBytesIntoFolder(shared.fd(), name.c_str(), bytes.data(), bytes.size()) != 0) ++failures;
        if (corvel::WriteBytesIntoFolder(own.fd(), "same", bytes.data(), bytes.size()) != 0) ++failures;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(Exists(left));
  EXPECT_THAT(Named(folder, ".writing-"), IsEmpty());
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(ReadFile(folder + "/t" + std::to_string(t) + "-19"), std::string(1000 + t, static_cast<char>('a' + t)));
  }
}

// The private folder of a process that is no more goes with what it holds,
// never following a link out of it; everything else stays.
TEST(Leftovers, APrivateFolderOfAProcessThatIsNoMoreGoesWithItsContents) {
  const std::string base = MakeTempFolder("base");
  const std::string outside = MakeOutside();
  const std::string gone = Id(GonePid());
  LiveChild live;
  MakeFilledFolder(base + "/corvel-" + gone + "-AbC123", outside);
  // Deeper than the levels looked into: that folder and those above it stay.
  std::string deep = base + "/corvel-" + gone + "-Deep12";
  for (int level = 0; level <= corvel::kLeftoverDepth; ++level) deep += "/d";
  ASSERT_TRUE(WriteFile(deep + "/bottom", "bottom"));
  ASSERT_TRUE(WriteFile(base + "/corvel-" + gone + "-Deep12/top", "top"));
  MakeFilledFolder(base + "/corvel-" + Id(live.pid()) + "-AbC123", outside);
  MakeFilledFolder(base + "/corvel-" + Id(getpid()) + "-AbC123", outside);
  MakeFilledFolder(base + "/corvel-AbC123", outside);
  ASSERT_TRUE(WriteFile(base + "/corvel-" + gone + "-File12", "a file, not a folder"));
  ASSERT_EQ(symlink(outside.c_str(), (base + "/corvel-" + gone + "-Link12").c_str()), 0);
  const std::string foreign = base + "/corvel-" + gone + "-Other1";
  MakeFilledFolder(foreign, outside);
  const bool madeForeign = chown(foreign.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) == 0;
  if (!madeForeign) std::filesystem::remove_all(foreign);
  AgeAll(base);

  OpenedFolder opened(base);
  EXPECT_EQ(corvel::ClearLeftovers(opened.fd(), corvel::kPrivateTempFolder), 1u);
  if (madeForeign) {
    EXPECT_EQ(ReadFile(foreign + "/sub/inner/0"), "inner") << "another user's folder stays";
    std::filesystem::remove_all(foreign);
  }
  EXPECT_THAT(Named(base, "corvel-"),
              UnorderedElementsAre("corvel-" + gone + "-Deep12", "corvel-" + gone + "-File12",
                                   "corvel-" + gone + "-Link12", "corvel-" + Id(getpid()) + "-AbC123",
                                   "corvel-" + Id(live.pid()) + "-AbC123", "corvel-AbC123"));
  EXPECT_EQ(ReadFile(deep + "/bottom"), "bottom");
  EXPECT_FALSE(Exists(base + "/corvel-" + gone + "-Deep12/top"));
  EXPECT_EQ(ReadFile(base + "/corvel-" + Id(live.pid()) + "-AbC123/sub/inner/0"), "inner");
  EXPECT_EQ(ReadFile(base + "/corvel-AbC123/carry-AbC123"), std::string(20000, 'c'));
  ExpectOutsideKept(outside);
}

// The next process that makes its private folder below the same base clears
// the private folders of processes that are no more.
TEST(Leftovers, TheNextProcessClearsPrivateFoldersOfProcessesThatAreNoMore) {
  const std::string base = MakeTempFolder("nextbase");
  const std::string outside = MakeOutside();
  const std::string gone = Id(GonePid());
  LiveChild live;
  MakeFilledFolder(base + "/corvel-" + gone + "-AbC123", outside);
  MakeFilledFolder(base + "/corvel-" + Id(live.pid()) + "-AbC123", outside);
  MakeFilledFolder(base + "/corvel-AbC123", outside);
  AgeAll(base);

  std::string made;
  ASSERT_EQ(vortan_test::RunCommand("TEMP=" + base + " " + vortan_test::BinaryDir() + "/temp_folder_driver", &made), 0)
      << made;
  EXPECT_THAT(made, ::testing::MatchesRegex(base + "/corvel-[1-9][0-9]*-[A-Za-z0-9]{6}/\n")) << made;
  EXPECT_FALSE(Exists(made.substr(0, made.size() - 1))) << "the driver's own folder goes when it ends";
  EXPECT_THAT(Named(base, "corvel-"), UnorderedElementsAre("corvel-" + Id(live.pid()) + "-AbC123", "corvel-AbC123"));
  ExpectOutsideKept(outside);
}

// The next unpack into a folder clears the work folders of unpacks whose
// process is no more.
TEST(Leftovers, TheNextUnpackClearsWorkFoldersOfProcessesThatAreNoMore) {
  LSXLsiSession session;
  const std::string source = MakeTempFolder("zipsource") + "/archive.zip";
  {
    ZipContext writing(&session);
    ASSERT_EQ(ZarnoStartZip(&writing, 0), 0);
    ASSERT_EQ(ZarnoAddToZipFile(&writing, "site/page.css", "body{}", 6, 1, 1, 0), 0);
    ASSERT_EQ(ZarnoStopZip(&writing), 0);
    ASSERT_EQ(SaveZipFileToDisk(&writing, source.c_str()), 0);
  }
  const std::string root = MakeTempFolder("html");
  const std::string outside = MakeOutside();
  const std::string gone = Id(GonePid());
  LiveChild live;
  MakeFilledFolder(root + "/.unzip-" + gone + "-1", outside);
  MakeFilledFolder(root + "/.unzip-" + Id(live.pid()) + "-1", outside);
  ASSERT_TRUE(WriteFile(root + "/.writing-" + gone + "-1", "another form"));
  AgeAll(root);

  ZipContext context(&session);
  ASSERT_EQ(ReadZipFileFromDisk(&context, source.c_str()), 0);
  ASSERT_EQ(ZarnoStartUnzip(&context), 0);
  context.firstItem = ZarnoCreateZipItemStorage(&context, 0);
  EXPECT_EQ(ZarnoUnzipAllFiles(&context, 0, 1, 0, (root + "/").c_str()), 0);
  ZarnoStopUnzip(&context);
  EXPECT_EQ(ReadFile(root + "/site/page.css"), "body{}");
  EXPECT_THAT(Named(root, ".unzip-"), UnorderedElementsAre(".unzip-" + Id(live.pid()) + "-1"));
  EXPECT_TRUE(Exists(root + "/.writing-" + gone + "-1"));
  ExpectOutsideKept(outside);
}

// An export stages its file beside the target as the folder files do, and
// clears there the staging files of processes that are no more.
TEST(Leftovers, AnExportClearsStagingFilesBesideItsTarget) {
  const std::string folder = MakeTempFolder("export");
  const std::string gone = Id(GonePid());
  LiveChild live;
  ASSERT_TRUE(WriteFile(folder + "/.writing-" + gone + "-1", "gone"));
  ASSERT_TRUE(WriteFile(folder + "/.writing-" + Id(live.pid()) + "-1", "running"));
  ASSERT_TRUE(WriteFile(folder + "/page.htm.AbC123", "an older export's, whose owner cannot be told"));
  ASSERT_TRUE(WriteFile(folder + "/page.htm", "before"));
  AgeAll(folder);
  {
    corvel::ExportFile file((folder + "/page.htm").c_str());
    ASSERT_NE(file.stream(), nullptr);
    EXPECT_THAT(Named(folder, ".writing-" + Id(getpid()) + "-"), ::testing::SizeIs(1));
    EXPECT_EQ(ReadFile(folder + "/page.htm"), "before") << "the target is replaced only when complete";
    ASSERT_GE(std::fputs("after", file.stream()), 0);
    ASSERT_EQ(file.Complete(), 0);
  }
  EXPECT_EQ(ReadFile(folder + "/page.htm"), "after");
  struct stat info;
  ASSERT_EQ(stat((folder + "/page.htm").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_THAT(Named(folder, ".writing-"), UnorderedElementsAre(".writing-" + Id(live.pid()) + "-1"));
  EXPECT_TRUE(Exists(folder + "/page.htm.AbC123"));

  // An abandoned export leaves nothing but what stood there.
  {
    corvel::ExportFile file((folder + "/page.htm").c_str());
    ASSERT_NE(file.stream(), nullptr);
    std::fputs("never", file.stream());
  }
  EXPECT_EQ(ReadFile(folder + "/page.htm"), "after");
  EXPECT_THAT(Named(folder, ".writing-"), UnorderedElementsAre(".writing-" + Id(live.pid()) + "-1"));
}

}  // namespace
