// Databases: files under the data directory, paths, replica ids, and refusal
// of missing, damaged and escaping paths.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "store_fixture.h"

using namespace store_test;
namespace fs = std::filesystem;

namespace {

// Each byte is xored into the state and then multiplied in, so the result depends on both the
// bytes and their order; DeterministicReplicaIdsHashThePath compares its two 32-bit halves with a
// replica id.
uint64_t Fnv1a64(const std::string &text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

TEST(Databases, CreateOpenAndPathsWithEitherSeparator) {
  ASSERT_EQ(NotesStandInCreateDatabase("apps/kb.nsf", "Knowledge"), 0);
  EXPECT_TRUE(fs::is_regular_file(vortan_test::DataDir() + "/apps/kb.nsf"));
  // Creating it again fails and leaves it alone.
  EXPECT_EQ(NotesStandInCreateDatabase("apps/kb.nsf", "Again"), NOTES_ERR_DB_IO);

  // The remote name uses the "server!!path" form. It opens here like a local name, so a server
  // prefix does not stop the open.
  Db forward("apps/kb.nsf"), backward("apps\\kb.nsf"), remote("mail01!!apps\\kb.nsf");
  ASSERT_NE(forward.handle, 0u);
  ASSERT_NE(backward.handle, 0u);
  EXPECT_NE(forward.handle, backward.handle);  // each open is a new handle
  char canonical[257], expanded[257];
  // The canonical name is relative to the data directory with backslashes turned into '/'. The
  // expanded name is the absolute file path, built from the same relative part.
  ASSERT_EQ(NotesGetDatabasePath(backward, canonical, expanded), 0);
  EXPECT_STREQ(canonical, "apps/kb.nsf");
  EXPECT_EQ(std::string(expanded), vortan_test::DataDir() + "/apps/kb.nsf");
  // A null expanded buffer is accepted when only the canonical name is wanted, and the server
  // prefix is kept in the canonical name.
  ASSERT_EQ(NotesGetDatabasePath(remote, canonical, nullptr), 0);
  EXPECT_STREQ(canonical, "mail01!!apps/kb.nsf");

  // An absolute path inside the data directory is the same database.
  Db absolute(vortan_test::DataDir() + "/apps/../apps/kb.nsf");
  ASSERT_EQ(NotesGetDatabasePath(absolute, canonical, nullptr), 0);
  EXPECT_STREQ(canonical, "apps/kb.nsf");

  // The local and server-prefixed handles reach one file, so their replica ids must be equal in
  // both halves.
  NotesReplicaId a{}, b{};
  ASSERT_EQ(NotesGetReplicaId(forward, &a), 0);
  ASSERT_EQ(NotesGetReplicaId(remote, &b), 0);
  EXPECT_EQ(a.low, b.low);
  EXPECT_EQ(a.high, b.high);
}

// Every escape route must fail with NOTES_ERR_ARGUMENT: parent steps with either separator or
// after a server prefix, a link inside the data directory that points out, an absolute path
// elsewhere, and the empty string.
TEST(Databases, RefusesPathsOutsideTheDataDirectory) {
  std::string outside = vortan_test::MakeTempFolder("outside");
  std::string outsideDb = outside + "/x.nsf";
  fs::create_directories(vortan_test::DataDir() + "/links");
  // links/out is a directory link to a folder outside the data directory. The text
  // "links/out/x.nsf" contains no "..", so refusing it requires checking where the path resolves.
  fs::create_directory_symlink(outside, vortan_test::DataDir() + "/links/out");
  const char *paths[] = {"../escape.nsf", "apps/../../escape.nsf", "..\\escape.nsf", "srv!!../escape.nsf",
                         "links/out/x.nsf", "/etc/passwd", ""};
  for (const char *path : paths) {
    EXPECT_EQ(NotesStandInCreateDatabase(path, "x"), NOTES_ERR_ARGUMENT) << path;
    // The handle is seeded with 7 so the check below proves that a refused open writes 0 rather
    // than leaving the old value.
    NotesHandle db = 7;
    EXPECT_EQ(NotesOpenDatabase(path, &db), NOTES_ERR_ARGUMENT) << path;
    EXPECT_EQ(db, 0u);
  }
  EXPECT_EQ(NotesStandInCreateDatabase(outsideDb.c_str(), "x"), NOTES_ERR_ARGUMENT);
  EXPECT_FALSE(fs::exists(outsideDb));
  // The relative escape attempts above must not have left a file beside the data directory either.
  EXPECT_FALSE(fs::exists(vortan_test::DataDir() + "/../escape.nsf"));
}

TEST(Databases, MissingDamagedAndOverlongFiles) {
  NotesHandle db = 0;
  EXPECT_EQ(NotesOpenDatabase("missing.nsf", &db), NOTES_ERR_DB_NOT_FOUND);
  // The 300-character name does not exist either, so the length check must run before the
  // existence lookup to give NOTES_ERR_PATH_TOO_LONG.
  EXPECT_EQ(NotesOpenDatabase(std::string(300, 'a').c_str(), &db), NOTES_ERR_PATH_TOO_LONG);
  EXPECT_EQ(NotesOpenDatabase(nullptr, &db), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesOpenDatabase("x.nsf", nullptr), NOTES_ERR_ARGUMENT);

  const std::string dir = vortan_test::DataDir();
  vortan_test::WriteFile(dir + "/text.nsf", "this is not a database at all, just some text\n");
  vortan_test::WriteFile(dir + "/empty.nsf", "");
  fs::create_directories(dir + "/folder.nsf");
  // A text file, a zero-byte file and a directory named like a database all exist, yet each is
  // refused with NOTES_ERR_DB_IO and the handle is reset to 0.
  for (const char *path : {"text.nsf", "empty.nsf", "folder.nsf"}) {
    EXPECT_EQ(NotesOpenDatabase(path, &db), NOTES_ERR_DB_IO) << path;
    EXPECT_EQ(db, 0u);
  }

  // A database cut in half: refused at open or on the first read, never a crash.
  std::string good = NewDatabase("halved");
  {
    Db open(good);
    Note note;
    ASSERT_EQ(NotesCreateNote(open, &note.handle), 0);
    // Fifty 4000-byte text items push the file well past 8192 bytes, as asserted below, so halving
    // it cuts into stored data and not only the start of the file.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(Append(note, "Big", NOTES_TYPE_TEXT, std::string(4000, 'x')), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  }
  std::string file = dir + "/" + good;
  std::string bytes = vortan_test::ReadFile(file);
  ASSERT_GT(bytes.size(), 8192u);
  vortan_test::WriteFile(file, bytes.substr(0, bytes.size() / 2));
  // The "-wal" side file is removed so the truncated main file is the only copy of the data.
  fs::remove(file + "-wal");
  NotesStatus status = NotesOpenDatabase(good.c_str(), &db);
  // Either outcome passes: the damage may be caught at open, or the open may succeed and the first
  // note read may then fail with NOTES_ERR_DB_IO. Any other status fails the test.
  if (status == 0) {
    NotesHandle note = 0;
    NotesStatus read = NotesOpenNote(db, 4, 0, &note);
    if (read == 0) NotesCloseNote(note);
    EXPECT_TRUE(read == NOTES_ERR_DB_IO || read == 0) << read;
    NotesCloseDatabase(db);
  } else {
    EXPECT_EQ(status, NOTES_ERR_DB_IO);
  }
}

// Closing the database handle invalidates it at once, so a second close and a replica query fail.
// The note created through it still works and can be saved.
TEST(Databases, CloseKeepsTheConnectionForOpenNotes) {
  std::string path = NewDatabase("close");
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
  Note note;
  ASSERT_EQ(NotesCreateNote(db, &note.handle), 0);
  ASSERT_EQ(NotesCloseDatabase(db), 0);
  EXPECT_EQ(NotesCloseDatabase(db), NOTES_ERR_INVALID_HANDLE);
  NotesReplicaId replica{};
  EXPECT_EQ(NotesGetReplicaId(db, &replica), NOTES_ERR_INVALID_HANDLE);
  // The note still reaches its database.
  ASSERT_EQ(NotesSetTextItem(note, "Subject", "kept", 0xFFFF), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  Db again(path);
  Note reopened;
  ASSERT_EQ(NotesOpenNote(again, NoteId(note), 0, &reopened.handle), 0);
  char text[16];
  // Reopening proves the update reached the file; 4 is the length of "kept".
  EXPECT_EQ(NotesGetTextItem(reopened, "Subject", text, sizeof text), 4);
}

// The server and path are joined with "!!" and backslashes are kept as given. An empty or null
// server yields the path alone.
TEST(Databases, BuildNetworkPath) {
  char out[257];
  ASSERT_EQ(NotesBuildNetworkPath("mail01", "apps\\kb.nsf", out), 0);
  EXPECT_STREQ(out, "mail01!!apps\\kb.nsf");
  ASSERT_EQ(NotesBuildNetworkPath("", "kb.nsf", out), 0);
  EXPECT_STREQ(out, "kb.nsf");
  ASSERT_EQ(NotesBuildNetworkPath(nullptr, "kb.nsf", out), 0);
  EXPECT_STREQ(out, "kb.nsf");
  // "s" + "!!" + 255 characters makes 258, which is refused; the output is left as an empty
  // string.
  EXPECT_EQ(NotesBuildNetworkPath("s", std::string(255, 'p').c_str(), out), NOTES_ERR_PATH_TOO_LONG);
  EXPECT_STREQ(out, "");
}

// The flag is set only around creation. The id fixed then survives clearing it. The expected hash
// is over the lowercased path, so letter case does not change the id: low takes the hash's low 32
// bits and high the upper 32.
TEST(Databases, DeterministicReplicaIdsHashThePath) {
  NotesStandInSetIniText("StandInDeterministic", "1");
  ASSERT_EQ(NotesStandInCreateDatabase("Det/Replica.NSF", "d"), 0);
  NotesStandInSetIniText("StandInDeterministic", nullptr);
  Db db("Det/Replica.NSF");
  NotesReplicaId replica{};
  ASSERT_EQ(NotesGetReplicaId(db, &replica), 0);
  uint64_t hash = Fnv1a64("det/replica.nsf");
  EXPECT_EQ(replica.low, static_cast<uint32_t>(hash));
  EXPECT_EQ(replica.high, static_cast<uint32_t>(hash >> 32));
}

}  // namespace
