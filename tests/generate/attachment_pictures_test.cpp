// labels: pictures
// Pictures from attachments of the note, with the records that describe them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/link_generators.h"
#include "corvel/pictures.h"
#include "generator_harness.h"
#include "media_fixture.h"

namespace {

using generator_test::Harness;

class AttachmentPictures : public vortan_test::MediaDatabase {
 protected:
  // Writes the built-in file icon to a temporary file with the given name and attaches it to the
  // fixture's note under that name.
  void Attach(const std::string &name) {
    const std::string path = vortan_test::MakeTempFolder("attach") + "/" + name;
    ASSERT_TRUE(vortan_test::WriteFile(
        path, std::string(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize)));
    ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, path.c_str(), name.c_str(), 0), 0);
  }
};

TEST_F(AttachmentPictures, ExtensionRecordsInOneBracket) {
  Attach("icon.gif");
  struct Case {
    const char *name;
    const char *alt, *align, *hspace, *vspace, *border;
    std::vector<uint16_t> signatures;
    uint8_t flags;
    const char *attributes;  // the id-name record's attribute text
  };
  // Both lists carry a border record. The spaced list also has a CDIDNAME record, which holds the
  // spacing as attribute text.
  const std::vector<uint16_t> spaced = {CDBEGIN, CDGRAPHIC, CDIMAGEHEADER, CDIMAGESEGMENT, CDBORDER, CDIDNAME, CDEND};
  const std::vector<uint16_t> unspaced = {CDBEGIN, CDGRAPHIC, CDIMAGEHEADER, CDIMAGESEGMENT, CDBORDER, CDEND};
  // With no extras the picture records stand alone. Any extra puts all records inside one
  // CDBEGIN/CDEND bracket.
  const Case cases[] = {
      {"plain", nullptr, nullptr, nullptr, nullptr, nullptr, {CDGRAPHIC, CDIMAGEHEADER, CDIMAGESEGMENT}, 0, ""},
      {"alt and left",
       "a picture", "left", nullptr, nullptr, nullptr,
       {CDBEGIN, CDGRAPHIC, CDIMAGEHEADER, CDIMAGESEGMENT, CDALTTEXT, CDHALIGN, CDEND}, 2, ""},
      {"top",
       nullptr, "Top", nullptr, nullptr, nullptr,
       {CDBEGIN, CDGRAPHIC, CDIMAGEHEADER, CDIMAGESEGMENT, CDVALIGN, CDEND}, 0, ""},
      {"spacing and border", nullptr, nullptr, "4", "5.5px", "2", spaced, 0, "hspace='4' vspace='5.5px'"},
      {"spacing that is no number is left out", nullptr, nullptr, "4", "5\"><x", "2", spaced, 0, "hspace='4' "},
      // Spacing becomes attribute text of the page: none of these may.
      {"a single quote", nullptr, nullptr, "1' onerror='alert(1)", nullptr, "2", unspaced, 0, ""},
      {"a double quote", nullptr, nullptr, nullptr, "1\" onerror=\"alert(1)", "2", unspaced, 0, ""},
      {"a greater-than sign", nullptr, nullptr, "1><script>", "2 x", "2", unspaced, 0, ""},
      {"a line break", nullptr, nullptr, "1\nonerror=x", "javascript:x", "2", unspaced, 0, ""},
      {"an entity", nullptr, nullptr, "1&#39;", "&quot;", "2", unspaced, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(note);
    // The name is asked for in a different case than it was attached under. The 200 passed here is
    // the value read back at offset 6 of the graphic record.
    ASSERT_EQ(GenerateCDRecordsFromGraphicAttachment(db, note, "ICON.GIF", 1, h.state.get(), 200, 0, c.alt, c.align,
                                                     c.hspace, c.vspace, c.border),
              0);
    EXPECT_EQ(h.Signatures(), c.signatures);
    for (const CDRecordNode *node = h.bound.item.context->outputBody->firstNode; node != nullptr; node = node->next) {
      if (node->signature == CDGRAPHIC) {
        EXPECT_EQ(corvel::ReadU16(node->data, 6), 200);
        // The bit with value 2 in byte 25 is expected only in the alt-and-left case.
        EXPECT_EQ(node->data[25] & 2, c.flags);
      }
      if (node->signature == CDIMAGEHEADER) {
        EXPECT_EQ(corvel::ReadU16(node->data, 8), corvel::kFileIconWidth);
      }
      if (node->signature == CDIDNAME) {
        // The attribute text starts at byte 26, and its length is the 16-bit value at offset 12.
        const std::string text(node->data + 26, corvel::ReadU16(node->data, 12));
        EXPECT_EQ(text, c.attributes);
      }
    }
  }
  // A name with no matching attachment fails with kStatusPictureNotWritten and writes no records.
  Harness missing(note);
  EXPECT_EQ(GenerateCDRecordsFromGraphicAttachment(db, note, "other.gif", 1, missing.state.get(), 0, 0, "alt",
                                                   nullptr, nullptr, nullptr, nullptr),
            corvel::kStatusPictureNotWritten);
  EXPECT_TRUE(missing.Written().empty());
}

}  // namespace
