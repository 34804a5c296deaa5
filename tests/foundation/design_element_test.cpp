// labels: media
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "corvel/link_generators.h"
#include "corvel/record_retrieval.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "notes_standin.h"
#include "test_env.h"

namespace {

// Each test gets a new database and a new temp folder. The static counter gives every SetUp in the
// process a new database name (design1.nsf, design2.nsf, ...), so elements from one test never
// meet another.
class DesignElement : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    path = "design" + std::to_string(++counter) + ".nsf";
    // If the database cannot be made, the ASSERT ends the test here, before any Create call runs
    // against a missing file.
    ASSERT_EQ(NotesStandInCreateDatabase(path.c_str(), "Design"), 0);
    folder = vortan_test::MakeTempFolder("design");
  }
  // The stored bytes of the file resource of that title, or "(none)".
  std::string StoredFile(const char *title) {
    // Opens the database on each call, so it reads what is stored at that moment rather than
    // anything an open item holds.
    NotesHandle db = 0;
    EXPECT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
    NotesNoteId id = 0;
    std::string bytes = "(none)";
    // The design note is looked up by title with NOTES_CLASS_FORM, for file resources too.
    // "(none)" is returned only when no such note exists.
    if (NotesFindDesignNoteByTitle(db, title, NOTES_CLASS_FORM, &id) == 0) {
      NotesHandle note = 0;
      EXPECT_EQ(NotesOpenNote(db, id, 0, &note), 0);
      char *data = nullptr;
      uint32_t length = 0;
      EXPECT_EQ(RetrieveAllText(note, "$FileData", &data, &length, 1, 0), 0);
      // A found note whose $FileData gives no buffer reads as "", which is kept apart from
      // "(none)".
      bytes = data != nullptr ? std::string(data, length) : "";
      std::free(data);
      NotesCloseNote(note);
    }
    // The database is closed whether or not the note was found.
    NotesCloseDatabase(db);
    return bytes;
  }
  // Writes the bytes into the test's temp folder and returns the full path, which a test puts
  // after SourceFile=.
  std::string Source(const std::string &name, const std::string &bytes) {
    vortan_test::WriteFile(folder + "/" + name, bytes);
    return folder + "/" + name;
  }
  // The unique_ptr owns whatever the session returns. A null pointer is how a refused create shows
  // up in the tests.
  std::unique_ptr<ZarnoRTItem> Create(const char *kind, const char *name, const std::string &properties) {
    return std::unique_ptr<ZarnoRTItem>(session.CreateDesignElement(kind, "", path.c_str(), name, properties.c_str()));
  }

  LSXLsiSession session;
  std::string path;
  std::string folder;
};

TEST_F(DesignElement, FileResourcesAreFilledAndKeptUnlessOverwritten) {
  // Kind names are matched without regard to case: "file resource" here and "File Resource" below
  // are the same kind.
  const std::string first = Source("site.css", "body { color: red; }");
  auto item = Create("file resource", "site.css", "SourceFile=" + first);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->connected);
  // Each item is released before StoredFile reads the element back.
  item.reset();
  EXPECT_EQ(StoredFile("site.css"), "body { color: red; }");

  const std::string second = Source("new.css", "p {}");
  EXPECT_EQ(Create("File Resource", "site.css", "SourceFile=" + second), nullptr)
      << "an existing element without Overwrite= is left alone";
  EXPECT_EQ(StoredFile("site.css"), "body { color: red; }");

  item = Create("File Resource", "site.css", "Overwrite=Yes SourceFile=" + second);
  ASSERT_NE(item, nullptr);
  item.reset();
  EXPECT_EQ(StoredFile("site.css"), "p {}");
  // A property text with no key= part is read as the source path. It replaces the stored bytes
  // even without Overwrite=.
  item = Create("File Resource", "site.css", second);
  ASSERT_NE(item, nullptr) << "a bare text names the source and overwrites";
  item.reset();

  // Overwrite=Yes with no source still gives an item.
  item = Create("File Resource", "empty.txt", "Overwrite=Yes");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->connected) << "without a source the item comes back unconnected";
}

TEST_F(DesignElement, KindsNamesAndRefusals) {
  // A Frameset kind, a null kind and a second form under an existing name are each refused with
  // null.
  EXPECT_EQ(Create("Frameset", "frames", ""), nullptr);
  EXPECT_EQ(Create(nullptr, "nothing", ""), nullptr);
  auto form = Create("FORM", "Editor", "");
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->connected);
  form.reset();
  EXPECT_EQ(Create("Form", "Editor", ""), nullptr) << "the form exists";

  // A writable array, so that a rewrite done in place would show in the check below.
  char name[] = "a dir\\b:c.txt";
  const std::string source = Source("x.txt", "x");
  auto item = Create("File Resource", name, "URLEncode=Yes SourceFile=" + source);
  ASSERT_NE(item, nullptr);
  item.reset();
  EXPECT_STREQ(name, "a dir\\b:c.txt") << "the caller's name is not rewritten";
  // With URLEncode=Yes the space became '+', the backslash '/' and the colon '_' in the stored
  // title.
  EXPECT_EQ(StoredFile("a+dir/b_c.txt"), "x");
}

TEST_F(DesignElement, ImageResourcesGetTheirPicture) {
  // The built-in file icon's bytes serve as the picture file's contents.
  const std::string gif(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
  const std::string source = Source("logo.gif", gif);
  auto item = Create("Image Resource", "logo.gif", "SourceFile=" + source + " Attach=Yes");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->connected);
  // An image resource with Attach=Yes gets a chunk named "Graphic 1" that exists.
  std::unique_ptr<ZarnoRTChunk> graphic(item->DefineChunk("Graphic 1"));
  ASSERT_NE(graphic, nullptr);
  EXPECT_NE(graphic->Exists(), 0) << "the picture was appended";
  graphic.reset();
  item.reset();

  // The source path names a file that was never written.
  EXPECT_EQ(Create("Image Resource", "none.gif", "SourceFile=" + folder + "/none.gif Attach=Yes"), nullptr)
      << "a picture that cannot be read is not reported as a filled element";
  auto empty = Create("Image Resource", "empty.gif", "");
  ASSERT_NE(empty, nullptr) << "without a source the element is only created";
  EXPECT_TRUE(empty->connected);
}

}  // namespace
