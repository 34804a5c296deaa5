// A rendering that cannot write a file beside the page names the fault in
// its status, the same for a picture and an attachment: 3084 when a folder
// or file cannot be made or opened (a file or link in a folder's place, a
// folder in a file's place), 3085 when a write fails (a full disk). A web
// save that renders over the browser's HTML field is refused with that
// status, and the log gives its text, in the engine's line and in the
// refusal's.
// labels: hosts output foundation generate
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "full_disk.h"
#include "log_lines.h"
#include "notes_standin.h"
#include "stored_documents.h"
#include "note_folder.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

enum class Fault {
  kFolderIsAFile,          // a file stands where the configured folder is to be made
  kDocumentFolderIsAFile,  // a file stands in place of the document's own folder
  kDocumentFolderIsALink,  // a link to another folder stands there
  kFileIsAFolder,          // a folder stands in place of the file
  kFullDisk,               // every write into a file fails
};

struct Case {
  const char *what;
  const char *keys;       // of the document's own properties
  const char *folderKey;  // the key that names the folder the files go into
  Fault fault;
  ZarnoStatus status;
};

constexpr char kPictures[] = "ImageHandling='Disk' ImageUNIDAsFolder='Yes'";
constexpr char kAttachments[] = "AttachmentHandling='Disk'";

const Case kCases[] = {
    {"picture folder is a file", kPictures, "ImageDirectory", Fault::kFolderIsAFile, 3084},
    {"picture's document folder is a file", kPictures, "ImageDirectory", Fault::kDocumentFolderIsAFile, 3084},
    {"picture's document folder is a link", kPictures, "ImageDirectory", Fault::kDocumentFolderIsALink, 3084},
    {"picture file's place holds a folder", kPictures, "ImageDirectory", Fault::kFileIsAFolder, 3084},
    {"picture on a full disk", kPictures, "ImageDirectory", Fault::kFullDisk, 3085},
    {"attachment folder is a file", kAttachments, "AttachmentDirectory", Fault::kFolderIsAFile, 3084},
    {"attachment's document folder is a file", kAttachments, "AttachmentDirectory", Fault::kDocumentFolderIsAFile,
     3084},
    {"attachment's document folder is a link", kAttachments, "AttachmentDirectory", Fault::kDocumentFolderIsALink,
     3084},
    {"attachment file's place holds a folder", kAttachments, "AttachmentDirectory", Fault::kFileIsAFolder, 3084},
    {"attachment on a full disk", kAttachments, "AttachmentDirectory", Fault::kFullDisk, 3085},
};

std::string StatusText(ZarnoStatus status) {
  char text[256] = {};
  NotesGetStatusText(nullptr, status, text, sizeof text);
  return text;
}

// Whether a line of the log holds `part` and ends with the text of `status`,
// as the platform's log writes a line's status.
bool Logged(const vortan_test::LogLines &log, const std::string &part, ZarnoStatus status) {
  const std::string text = ": " + StatusText(status);
  for (const std::string &line : log.lines) {
    if (line.find(part) != std::string::npos && line.size() >= text.size() &&
        line.compare(line.size() - text.size(), text.size(), text) == 0)
      return true;
  }
  return false;
}

class FileFaultSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NotesStandInCreateDatabase("file_faults.nsf", "faults"), 0);
    ASSERT_EQ(NotesOpenDatabase("file_faults.nsf", &db_), 0);
    attachment_ = vortan_test::MakeTempFolder("file-faults") + "/report.txt";
    ASSERT_TRUE(vortan_test::WriteFile(attachment_, "twenty bytes of text"));
  }
  void TearDown() override {
    if (db_ != 0) NotesCloseDatabase(db_);
  }

  // A document marked `Notes` whose rich text holds a file hotspot (the
  // attachment and its captioned icon, a picture) and whose HTML field
  // holds an earlier rendering, stored before the task starts.
  NotesNoteId StoreDocument(const std::string &properties, std::string *unid) {
    NotesHandle note = 0;
    EXPECT_EQ(NotesCreateNote(db_, &note), 0);
    const std::vector<uint8_t> paragraph = hosts_test::ParagraphRecords("Report");
    EXPECT_EQ(NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, paragraph.data(),
                              static_cast<uint32_t>(paragraph.size())),
              0);
    {
      ZarnoRTItem item(&session_);
      EXPECT_EQ(item.ConnectBackend(note, "Body", 0), 0);
      std::unique_ptr<ZarnoRTChunk> chunk(item.DefineChunk("Everything"));
      EXPECT_EQ(chunk->AppendFileAttachment(attachment_.c_str(), "report.txt", 0, ""), 0);
    }
    EXPECT_EQ(NotesSetTextItem(note, "$Vortan", "Notes", 5), 0);
    EXPECT_EQ(NotesSetTextItem(note, "BodyWeb", "<p>Earlier rendering</p>", 0xFFFF), 0);
    EXPECT_EQ(NotesSetTextItem(note, "$VortProperties", properties.c_str(), 0xFFFF), 0);
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    NotesNoteId id = 0;
    NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
    *unid = vortan_test::NoteFolder(note);
    NotesCloseNote(note);
    return id;
  }

  // The engine's rendering of the document's rich text with `options`, on
  // the note as stored (nothing is written back).
  ZarnoStatus Render(NotesNoteId id, const std::string &options) {
    NotesHandle note = 0;
    if (NotesStandInOpenNoteQuiet(db_, id, &note) != 0) return 0xFFFF;
    ZarnoStatus status = 0xFFFF;
    {
      ZarnoRTItem item(&session_);
      if (item.ConnectBackend(note, "Body", 0) == 0) {
        item.ConvertToHTML("BodyWeb", "HTML", options.c_str(), 0, nullptr);
        status = item.lastStatus;
      }
    }
    NotesCloseNote(note);
    return status;
  }

  LSXLsiSession session_;
  NotesHandle db_ = 0;
  std::string attachment_;
};

TEST_F(FileFaultSave, EveryFaultOfAFileBesideThePageNamesItsCause) {
  const std::string html = vortan_test::DataDir() + "/domino/html";
  const std::string elsewhere = vortan_test::MakeTempFolder("file-faults-elsewhere");
  std::vector<NotesNoteId> documents;
  int number = 0;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string folder = "faults" + std::to_string(++number);
    const std::string own = std::string(c.keys) + " " + c.folderKey + "='" + folder + "'";
    std::string unid;
    const NotesNoteId id = StoreDocument(own, &unid);
    ASSERT_NE(id, 0u);
    const std::string engineOptions =
        std::string(c.keys) + " " + c.folderKey + "='domino/html/" + folder + "' Overwrite='Yes'";
    const std::string path = html + "/" + folder;
    const std::string documentFolder = path + "/" + unid;
    // Unhindered, the rendering writes its files into the document's folder.
    ASSERT_EQ(Render(id, engineOptions), 0);
    ASSERT_TRUE(fs::is_directory(documentFolder));
    ASSERT_FALSE(fs::is_empty(documentFolder));
    switch (c.fault) {
      case Fault::kFolderIsAFile:
        fs::remove_all(path);
        ASSERT_TRUE(vortan_test::WriteFile(path, "not a folder"));
        break;
      case Fault::kDocumentFolderIsAFile:
        fs::remove_all(documentFolder);
        ASSERT_TRUE(vortan_test::WriteFile(documentFolder, "not a folder"));
        break;
      case Fault::kDocumentFolderIsALink:
        fs::remove_all(documentFolder);
        fs::create_directory_symlink(elsewhere, documentFolder);
        break;
      case Fault::kFileIsAFolder:
        for (const fs::directory_entry &entry : fs::directory_iterator(documentFolder)) {
          fs::remove(entry.path());
          fs::create_directory(entry.path());
        }
        break;
      case Fault::kFullDisk:
        fs::remove_all(documentFolder);
        break;
    }
    vortan_test::LogLines log;
    std::unique_ptr<vortan_test::FullDisk> full;
    if (c.fault == Fault::kFullDisk) {
      full = std::make_unique<vortan_test::FullDisk>();
      ASSERT_TRUE(full->ok());
    }
    EXPECT_EQ(Render(id, engineOptions), c.status);
    full.reset();
    EXPECT_TRUE(Logged(log, "CORVEL: ", c.status)) << log.All();
    documents.push_back(id);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // The same faults meet the web task's save, which refuses it with the
  // rendering's status and logs that status's text.
  const std::string library = vortan_test::BinaryDir() + "/libvortanem.so";
  NotesStandInSetIniText("EXTMGR_ADDINS", library.c_str());
  ASSERT_EQ(NotesStandInStartTask("http"), 0);
  for (size_t i = 0; i < documents.size(); ++i) {
    const Case &c = kCases[i];
    SCOPED_TRACE(c.what);
    NotesHandle note = 0;
    ASSERT_EQ(NotesStandInOpenNoteQuiet(db_, documents[i], &note), 0);
    vortan_test::LogLines log;
    NotesStatus refused = 0;
    {
      std::unique_ptr<vortan_test::FullDisk> full;
      if (c.fault == Fault::kFullDisk) full = std::make_unique<vortan_test::FullDisk>();
      refused = NotesUpdateNote(note, 0);
    }
    NotesCloseNote(note);
    EXPECT_EQ(refused, c.status) << log.All();
    EXPECT_TRUE(Logged(log, "CORVEL: ", c.status)) << "no line of the engine names the fault\n" << log.All();
    EXPECT_TRUE(Logged(log, "the save is refused", c.status)) << "the refusal's line does not give its status\n"
                                                              << log.All();
  }
  NotesStandInStopTask();
  NotesStandInSetIniText("EXTMGR_ADDINS", nullptr);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
