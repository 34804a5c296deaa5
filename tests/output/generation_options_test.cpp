// sources: output_test_support.cpp
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "corvel/file_paths.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/xml_generation.h"
#include "notes_standin.h"
#include "output_test_support.h"
#include "test_env.h"

namespace {

using output_test::OutputTest;
using namespace corvel;

// Checks how reading a generation request turns a format name and a blank-separated string of
// key=value options into the fields of an XMLGenerationContext. Most cases go through the
// fixture's Make, which builds a context from a format, an option string and a MIME flag. A few
// create the context with CreateGenerationContext and call ReadGenerationOptions directly, so they
// can set the request's lengths and its second option string. Other tests cover lookups that
// depend on a read context: output kind from a format name, HTML size from a point size, folder
// resolution, the wiki link URL, and allocation failure while reading.
class GenerationOptionsTest : public OutputTest {};

// One table row: a label for SCOPED_TRACE, the format name, the option string (nullptr for none),
// whether the context is made in MIME mode, and a check run on the resulting context.
struct OptionCase {
  const char *name;
  const char *format;
  const char *options;
  bool mime;
  std::function<void(const XMLGenerationContext *)> check;
};

TEST_F(GenerationOptionsTest, OptionStringsSetTheContext) {
  // Several rows pair a key with a neighbouring value to pin a boundary, such as MaxLineLength 19
  // against 20, or OutputToEvent 50, 70000 and -5.
  const OptionCase kCases[] = {
      {"no options: presets and defaults", "HTML", nullptr, false,
       [](const XMLGenerationContext *c) {
         EXPECT_EQ(c->outputKind, kOutputHTML);
         EXPECT_EQ(c->charset, 32);
         EXPECT_EQ(c->maxLineLength, 0);
         // With no OutputToEvent key the flush threshold is 32703. The OutputToEvent rows below
         // move it, and the No row sets it to 0.
         EXPECT_EQ(c->flushThreshold, 32703u);
         EXPECT_EQ(c->generalOptions, 0u);
         EXPECT_EQ(c->layoutOptions, kLayoutEncapsulateTable);
         EXPECT_EQ(c->tableOptions, kTableAllowEmptyDivs);
         EXPECT_EQ(c->imageOptions, kImageResourceToDisk);
         EXPECT_EQ(c->imageHandling, 1);
         EXPECT_EQ(c->attachmentHandling, 1);
         EXPECT_STREQ(c->imageURLDirectory, "");
         EXPECT_STREQ(c->linkURLDirectory, "");
         // The image and link folders default to empty strings, but the attachment folder stays
         // null until a key or a fallback fills it.
         EXPECT_EQ(c->attachmentURLDirectory, nullptr);
         EXPECT_STREQ(c->defaultFaceNames[0], "Default Sans Serif");
         EXPECT_STREQ(c->defaultFaceFamilies[2], "monospace");
         EXPECT_STREQ(c->defaultFaceFamilies[4], "sans-serif");
         EXPECT_TRUE(c->attachmentTextInLink);
         EXPECT_STREQ(c->inlineBraceOpen, "");
       }},
      {"MIME mode without a stream", "HTML", nullptr, true,
       [](const XMLGenerationContext *c) {
         // Only the three bits that MIME mode adds are masked, so any other general option bits do
         // not affect the check.
         EXPECT_EQ(c->generalOptions & (kGeneralFragment | kGeneralTranslate | kGeneralNewlinesCRLF),
                   kGeneralFragment | kGeneralTranslate | kGeneralNewlinesCRLF);
         EXPECT_TRUE(c->layoutOptions & kLayoutMimePartReferences);
         // In MIME mode lines default to 72 characters and the flush threshold is 8192, against 0
         // and 32703 without MIME.
         EXPECT_EQ(c->maxLineLength, 72);
         EXPECT_EQ(c->flushThreshold, 8192u);
         EXPECT_STREQ(c->linkURLDirectory, "notes://");
         EXPECT_STREQ(c->dbLinkGraphic, "cid:_a_dblink");
         EXPECT_STREQ(c->anchorLinkGraphic, "cid:_an_anchorlink");
       }},
      {"Generation=Full undoes the MIME fragment", "HTML", "Generation=Full", true,
       [](const XMLGenerationContext *c) { EXPECT_FALSE(c->generalOptions & kGeneralFragment); }},
      {"editor profile and the keys that undo it", "HTML",
       "VortEditor= ForceFontFace=No ForceFontSize=No Generation=Full", false,
       [](const XMLGenerationContext *c) {
         // The profile key comes first, and the later ForceFontFace=No, ForceFontSize=No and
         // Generation=Full leave those settings off. The profile's own effects show in preserved
         // spaces, three tab spaces, no table encapsulation and hybrid font tags.
         EXPECT_FALSE(c->forceFontFace);
         EXPECT_FALSE(c->forceFontColor);
         EXPECT_FALSE(c->forceFontSize);
         EXPECT_FALSE(c->generalOptions & kGeneralFragment);
         EXPECT_TRUE(c->generalOptions & kGeneralPreserveSpaces);
         EXPECT_EQ(c->tabSpaces, 3);
         EXPECT_FALSE(c->layoutOptions & kLayoutEncapsulateTable);
         EXPECT_TRUE(c->tableOptions & kTableHybridFontTags);
       }},
      {"MaxLineLength=19 gives 72", "HTML", "MaxLineLength=19", false,
       [](const XMLGenerationContext *c) { EXPECT_EQ(c->maxLineLength, 72); }},
      {"MaxLineLength=20", "HTML", "MaxLineLength=20", false,
       [](const XMLGenerationContext *c) { EXPECT_EQ(c->maxLineLength, 20); }},
      {"quoted-printable caps at 76", "HTML", "MaxLineLength=100 ContentTransferEncoding=quoted-printable", false,
       [](const XMLGenerationContext *c) {
         // Quoted-printable limits lines to 76, so MaxLineLength=100 is lowered, and it also turns
         // on CRLF line ends.
         EXPECT_EQ(c->maxLineLength, 76);
         EXPECT_EQ(c->encodingOptions, kEncodingQuotedPrintable);
         EXPECT_TRUE(c->generalOptions & kGeneralNewlinesCRLF);
       }},
      {"quoted-printable is always cut into lines", "HTML", "ContentTransferEncoding=Quoted-Printable", false,
       [](const XMLGenerationContext *c) { EXPECT_EQ(c->maxLineLength, 76); }},
      {"CharsetNum=0 gives 32", "HTML", "CharsetNum=0", false,
       [](const XMLGenerationContext *c) { EXPECT_EQ(c->charset, 32); }},
      {"CharsetNum= wins over Charset=", "HTML", "CharsetNum=1252 Charset=UTF-8", false,
       [](const XMLGenerationContext *c) { EXPECT_EQ(c->charset, 1252); }},
      {"Charset=utf-8", "HTML", "Charset=utf-8", false, [](const XMLGenerationContext *c) { EXPECT_EQ(c->charset, 171); }},
      {"Charset=iso88598I", "HTML", "Charset=iso88598I", false,
       [](const XMLGenerationContext *c) { EXPECT_EQ(c->charset, 3356); }},
      {"Charset=UTF-16 is unknown", "HTML", "Charset=UTF-16", false,
       [](const XMLGenerationContext *c) { EXPECT_EQ(c->charset, 32); }},
      {"AddNewlines=NL", "HTML", "AddNewlines=nl", false,
       [](const XMLGenerationContext *c) {
         // The lowercase value is accepted. With no MaxLineLength key, it also sets the
         // 72-character line length.
         EXPECT_TRUE(c->generalOptions & kGeneralNewlinesNUL);
         EXPECT_EQ(c->maxLineLength, 72);
       }},
      {"OutputToEvent=50", "HTML", "OutputToEvent=50", false,
       [](const XMLGenerationContext *c) {
         // A threshold of 50 is raised to 80, and the key sets the output-to-event bit.
         EXPECT_EQ(c->flushThreshold, 80u);
         EXPECT_TRUE(c->generalOptions & kGeneralOutputToEvent);
       }},
      {"OutputToEvent=70000", "HTML", "OutputToEvent=70000 OutputAllToEvent=Yes", false,
       [](const XMLGenerationContext *c) {
         // Both 70000 here and -5 in the next row end at 64382, so an oversized or negative count
         // takes that value.
         EXPECT_EQ(c->flushThreshold, 64382u);
         EXPECT_TRUE(c->suppressOptions & kSuppressAllToEvent);
       }},
      {"OutputToEvent=-5", "HTML", "OutputToEvent=-5", false,
       [](const XMLGenerationContext *c) { EXPECT_EQ(c->flushThreshold, 64382u); }},
      {"OutputToEvent=No", "HTML", "OutputToEvent=No", false,
       [](const XMLGenerationContext *c) {
         // The value No turns event output off entirely: the threshold is 0 and the bit is clear.
         EXPECT_EQ(c->flushThreshold, 0u);
         EXPECT_FALSE(c->generalOptions & kGeneralOutputToEvent);
       }},
      {"Font1=72 ignored, Font6=72 taken", "HTML", "StandardFontTags=Yes Font1=72 Font6=72", false,
       [](const XMLGenerationContext *c) {
         // With standard font tags on, Font1=72 is not taken and the first threshold stays 8,
         // while Font6=72 replaces the sixth.
         EXPECT_EQ(c->fontSizeThresholds[0], 8);
         EXPECT_EQ(c->fontSizeThresholds[5], 72);
       }},
      {"Font1= needs standard font tags", "HTML", "Font1=9", false,
       [](const XMLGenerationContext *c) { EXPECT_EQ(c->fontSizeThresholds[0], 8); }},
      {"a key is never found inside a longer key", "HTML", "StandardFontTags=Yes InitialFont1=Arial Font1=9", false,
       [](const XMLGenerationContext *c) {
         // InitialFont1=Arial holds Font1= inside it, yet Font1 still reads 9 and InitialFont1
         // sets only the first face name.
         EXPECT_EQ(c->fontSizeThresholds[0], 9);
         EXPECT_STREQ(c->defaultFaceNames[0], "Arial");
       }},
      {"AutoClass=All leaves sections out", "HTML", "AutoClass=All", false,
       [](const XMLGenerationContext *c) {
         // 0xF0 masks the auto-class bits. All sets tables, rows and columns but not sections,
         // while TableSection sets tables and sections.
         EXPECT_EQ(c->tableOptions & 0xF0u, kTableAutoClassTables | kTableAutoClassRows | kTableAutoClassColumns);
       }},
      {"AutoClass=TableSection", "HTML", "AutoClass=TableSection", false,
       [](const XMLGenerationContext *c) {
         EXPECT_EQ(c->tableOptions & 0xF0u, kTableAutoClassTables | kTableAutoClassSections);
       }},
      {"AutoTag=RowCell", "HTML", "AutoTag=rowcell", false,
       [](const XMLGenerationContext *c) {
         // 0xE masks the auto-id bits, and the lowercase rowcell gives rows and cells.
         EXPECT_EQ(c->tableOptions & 0xEu, kTableAutoIdRows | kTableAutoIdCells);
       }},
      {"PreserveTabs=100 gives 80", "HTML", "PreserveTabs=100", false,
       [](const XMLGenerationContext *c) { EXPECT_EQ(c->tabSpaces, 80); }},
      {"XML kind: standard font tags, no fonts suppressed", "DXL", "SuppressFonts=all", false,
       [](const XMLGenerationContext *c) {
         // The DXL format name selects XML output. That forces standard font tags, drops
         // SuppressFonts=all and leaves the default face names empty.
         EXPECT_EQ(c->outputKind, kOutputXML);
         EXPECT_TRUE(c->generalOptions & kGeneralStandardFontTags);
         EXPECT_EQ(c->suppressOptions & kSuppressAllFonts, 0u);
         EXPECT_STREQ(c->defaultFaceNames[0], "");
       }},
      {"SuppressFonts= words", "HTML", "SuppressFonts=face,colour", false,
       [](const XMLGenerationContext *c) {
         // Comma-separated words each pick one suppress bit, and the spelling colour is accepted.
         EXPECT_EQ(c->suppressOptions & kSuppressAllFonts, kSuppressFontFaces | kSuppressFontColors);
       }},
      {"ImageHandling=Disk", "HTML", "ImageHandling=Disk", false,
       [](const XMLGenerationContext *c) { EXPECT_EQ(c->imageHandling, 2); }},
      {"ImageHandling=InlineResource", "HTML", "ImageHandling=InlineResource", false,
       [](const XMLGenerationContext *c) {
         // InlineResource gives handling 4 and also sets the own-image-database bit.
         EXPECT_EQ(c->imageHandling, 4);
         EXPECT_TRUE(c->generalOptions & kGeneralOwnImageDatabase);
       }},
      {"LocalDominoSymbols= wins over the link graphics", "HTML",
       "LocalDominoSymbols=Yes DBLinkGraphic=/icons/db.gif DoclinkGraphic=x.gif", false,
       [](const XMLGenerationContext *c) {
         // With the local symbols key set to Yes, all four link graphics take fixed file names,
         // and the DBLinkGraphic and DoclinkGraphic values given after it are dropped.
         EXPECT_STREQ(c->dbLinkGraphic, "dblink.gif");
         EXPECT_STREQ(c->viewLinkGraphic, "viewlink.gif");
         EXPECT_STREQ(c->doclinkGraphic, "doclink.gif");
         EXPECT_STREQ(c->anchorLinkGraphic, "textlink.gif");
       }},
      {"link graphic loses a trailing separator", "HTML", "DBLinkGraphic=/icons/db/", false,
       [](const XMLGenerationContext *c) { EXPECT_STREQ(c->dbLinkGraphic, "/icons/db"); }},
      {"ForceParagraphs=yes sets, =true leaves", "HTML", "ForceParagraphs=yes", false,
       [](const XMLGenerationContext *c) { EXPECT_TRUE(c->generalOptions & kGeneralForceParagraphs); }},
      {"ForceParagraphs=true", "HTML", "ForceParagraphs=true", false,
       [](const XMLGenerationContext *c) { EXPECT_FALSE(c->generalOptions & kGeneralForceParagraphs); }},
      {"URL folders and their fallback", "HTML",
       "DefaultURLDirectory=\\web\\files\\ ImageURLDirectory=/img/ InPlaceImageURLDirectory=*NONE*", false,
       [](const XMLGenerationContext *c) {
         // The trailing slash is dropped from /img, and *NONE* gives an empty folder. The
         // backslashes of DefaultURLDirectory become slashes, its trailing one dropped. The
         // attachment, in-place attachment and link folders, given no key, fall back to that
         // default.
         EXPECT_STREQ(c->imageURLDirectory, "/img");
         EXPECT_STREQ(c->inPlaceImageURLDirectory, "");
         EXPECT_STREQ(c->attachmentURLDirectory, "/web/files");
         EXPECT_STREQ(c->inPlaceAttachmentURLDirectory, "/web/files");
         EXPECT_STREQ(c->linkURLDirectory, "/web/files");
       }},
      {"curly braces", "HTML", "UseCurlyBracesInline=yes", false,
       [](const XMLGenerationContext *c) {
         EXPECT_STREQ(c->inlineBraceOpen, "{");
         EXPECT_STREQ(c->inlineBraceClose, "}");
       }},
      {"quoted values keep their blanks", "HTML", "BlankAltString='a picture' AttachmentTextInLink=No", false,
       [](const XMLGenerationContext *c) {
         // Single quotes let a value hold blanks; the quotes themselves are not kept.
         EXPECT_STREQ(c->blankAltString, "a picture");
         EXPECT_FALSE(c->attachmentTextInLink);
       }},
      {"UseUNID= with 32 digits", "HTML", "UseUNID=0123456789ABCDEF00000001FEDCBA98", false,
       [](const XMLGenerationContext *c) {
         EXPECT_TRUE(c->useUNID);
         // The 32 hex digits are read as four 8-digit words in order: file high, file low, note
         // high, note low.
         EXPECT_EQ(c->overrideUNID.fileHigh, 0x01234567u);
         EXPECT_EQ(c->overrideUNID.fileLow, 0x89ABCDEFu);
         EXPECT_EQ(c->overrideUNID.noteHigh, 0x00000001u);
         EXPECT_EQ(c->overrideUNID.noteLow, 0xFEDCBA98u);
       }},
      {"plain text reads table 1 only", "plain text", "Translation=Yes PreserveSpaces=Yes", false,
       [](const XMLGenerationContext *c) {
         // For plain text, Translation=Yes is applied but PreserveSpaces=Yes is not, and the flush
         // threshold keeps the 32703 of HTML.
         EXPECT_EQ(c->outputKind, kOutputPlainText);
         EXPECT_TRUE(c->generalOptions & kGeneralTranslate);
         EXPECT_FALSE(c->generalOptions & kGeneralPreserveSpaces);
         EXPECT_EQ(c->flushThreshold, 32703u);
       }},
  };
  for (const OptionCase &test : kCases) {
    SCOPED_TRACE(test.name);
    // The ASSERT stops the loop at the first row that yields no context, since the check would
    // dereference it.
    XMLGenerationContext *context = Make(test.format, test.options, test.mime);
    ASSERT_NE(context, nullptr);
    test.check(context);
  }
}

TEST_F(GenerationOptionsTest, OnlyTheGivenLengthOfTheOptionsCounts) {
  // The bare context is added to the fixture's contexts list; ReadGenerationOptions then fills it
  // from the request.
  XMLGenerationContext *context = corvel::CreateGenerationContext(session, nullptr);
  ASSERT_NE(context, nullptr);
  contexts.push_back(context);
  const char *options = "WAICompliant=Yes SuppressImages=Yes";
  corvel::GenerationRequest request;
  request.formatName = "HTML";
  request.options = options;
  // 16 is exactly the length of WAICompliant=Yes, so reading stops before SuppressImages=Yes
  // although the string goes on.
  request.optionsLength = 16;
  ASSERT_EQ(corvel::ReadGenerationOptions(context, request), 0);
  EXPECT_TRUE(context->generalOptions & kGeneralWAICompliant);
  EXPECT_FALSE(context->suppressOptions & kSuppressImages);
}

TEST_F(GenerationOptionsTest, FormatNamesGiveOutputKinds) {
  const struct {
    const char *name;
    uint16_t kind;
    bool sparse;
  } kCases[] = {{"dxl", kOutputXML, false},        {"DXL Sparse", kOutputXML, true},
                {"DXL sparse", kOutputXML, false}, {"HTML 4.01 Strict", kOutputHTML, false},
                {"xhtml", kOutputXHTML, false},    {"XHTML 1.0 Strict", kOutputXHTML, false},
                {"PLAIN TEXT", kOutputPlainText, false}, {"Passthrough", kOutputPlainText, false},
                {"Text", kOutputHTML, false},      {nullptr, kOutputHTML, false}};
  for (const auto &test : kCases) {
    // sparse starts true each time, so the check shows the call writes false for every name but
    // DXL Sparse; the lowercase sparse does not count.
    bool sparse = true;
    // A null name gives HTML, and the failure message prints NULL for it.
    EXPECT_EQ(corvel::OutputKindFromFormatName(test.name, &sparse), test.kind) << (test.name ? test.name : "NULL");
    EXPECT_EQ(sparse, test.sparse) << (test.name ? test.name : "NULL");
  }
}

TEST_F(GenerationOptionsTest, HTMLSizesFollowTheThresholds) {
  XMLGenerationContext *context = Make("HTML", nullptr);
  ASSERT_NE(context, nullptr);
  // Each pair is a point size and its expected HTML size. The thresholds 8, 9, 12, 14, 18 and 24
  // map to 1 through 6, 25 gives 7, and 264 gives 1.
  const uint16_t kSizes[][2] = {{8, 1}, {9, 2}, {12, 3}, {14, 4}, {18, 5}, {24, 6}, {25, 7}, {264, 1}};
  for (const auto &pair : kSizes) EXPECT_EQ(HTMLSizeFromPointSize(context, pair[0]), pair[1]) << pair[0];
  XMLGenerationContext *changed = Make("HTML", "StandardFontTags=Yes Font1=9");
  ASSERT_NE(changed, nullptr);
  // Raising the first threshold to 9 maps 9 points to size 1 instead of 2.
  EXPECT_EQ(HTMLSizeFromPointSize(changed, 9), 1);
}

TEST_F(GenerationOptionsTest, DefaultFamiliesComeFromNotesIni) {
  // The ini settings are set only around Make and cleared right after. An entry's first name is
  // joined to its generic family, and the second slot, with no setting, holds the family alone.
  NotesStandInSetIniText("StaticFont1", "Arial|Helvetica");
  NotesStandInSetIniText("StaticFont4", "Courier New");
  XMLGenerationContext *context = Make("HTML", nullptr);
  NotesStandInSetIniText("StaticFont1", nullptr);
  NotesStandInSetIniText("StaticFont4", nullptr);
  ASSERT_NE(context, nullptr);
  EXPECT_STREQ(context->defaultFaceFamilies[0], "Arial,sans-serif");
  EXPECT_STREQ(context->defaultFaceFamilies[1], "serif");
  EXPECT_STREQ(context->defaultFaceFamilies[2], "Courier New,monospace");
}

TEST_F(GenerationOptionsTest, InvalidUNIDIsShownAndIgnored) {
  // Four digits are not a UNID. useUNID stays false, and the message is recorded in the fixture's
  // shown list.
  XMLGenerationContext *context = Make("HTML", "UseUNID=1234");
  ASSERT_NE(context, nullptr);
  EXPECT_FALSE(context->useUNID);
  EXPECT_THAT(shown, ::testing::Contains(std::string("UseUNID property pair specifies invalid UNID.  Ignored!")));
}

TEST_F(GenerationOptionsTest, FoldersStayBelowTheOutputFolders) {
  std::string data = vortan_test::DataDir();
  std::string inside = data + "/domino/html/images";
  // The folder is quoted and ends with a backslash. It is accepted inside the data folder and
  // stored without the separator.
  std::string imageOptions = "ImageHandling=Disk ImageDirectory='" + inside + "\\'";
  XMLGenerationContext *context = Make("HTML", imageOptions.c_str());
  ASSERT_NE(context, nullptr);
  EXPECT_STREQ(context->imageDirectory, inside.c_str());

  // A relative folder is resolved under the data folder, its backslash turned into a slash.
  XMLGenerationContext *relative = Make("HTML", "ImageHandling=Disk ImageDirectory=web\\pictures");
  ASSERT_NE(relative, nullptr);
  EXPECT_EQ(std::string(relative->imageDirectory), data + "/web/pictures");

  // An absolute path elsewhere, a .. that climbs out, and a drive-letter path are each refused,
  // leaving the directory null.
  const char *refused[] = {"ImageHandling=Disk ImageDirectory=/etc",
                           "ImageHandling=Disk ImageDirectory=web/../../outside",
                           "ImageHandling=Disk ImageDirectory=C:\\temp"};
  for (const char *options : refused) {
    XMLGenerationContext *outside = Make("HTML", options);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->imageDirectory, nullptr) << options;
  }

  XMLGenerationContext *attachments = Make("HTML", "AttachmentHandling=disk AttachmentDirectory=/var/tmp");
  ASSERT_NE(attachments, nullptr);
  ASSERT_NE(attachments->attachmentDirectory, nullptr);
  // The folder outside is replaced by the temporary folder; TempFolderText ends with a separator,
  // hence the added slash.
  std::string temporary = TempFolderText(nullptr);
  EXPECT_EQ(std::string(attachments->attachmentDirectory) + "/", temporary) << "refused: the temporary folder";

  // A default subfolder that climbs with .. is dropped.
  XMLGenerationContext *subfolder = Make("HTML", "DefaultSubdirectory=../up");
  ASSERT_NE(subfolder, nullptr);
  EXPECT_EQ(subfolder->defaultSubdirectory, nullptr);
}

TEST_F(GenerationOptionsTest, SubfolderIsDerivedFromTheOutputFileName) {
  FILE *stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // The subfolder is the output file name after its last backslash, cut at the first dot:
  // report.final.htm gives report.
  XMLGenerationContext *context = Make("HTML", nullptr, false, stream, "c:\\web\\report.final.htm");
  ASSERT_NE(context, nullptr);
  EXPECT_STREQ(context->defaultSubdirectory, "report");
  // With UNID folders for disk images, no subfolder is derived from the file name.
  XMLGenerationContext *unidFolder = Make("HTML", "ImageHandling=Disk ImageUNIDAsFolder=Yes", false, stream,
                                          "report.htm");
  ASSERT_NE(unidFolder, nullptr);
  EXPECT_EQ(unidFolder->defaultSubdirectory, nullptr);
  // MIME output to a .EML file sets attachment handling 2.
  XMLGenerationContext *mail = Make("HTML", nullptr, true, stream, "/out/message.EML");
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->attachmentHandling, 2);
  // One temporary stream serves all three contexts and is closed only after the last.
  std::fclose(stream);
}

TEST_F(GenerationOptionsTest, DatabaseKeysComeOnlyFromTheCallersOwnOptions) {
  // ImageFilePath and ImageServer in the document options are not acted on: the own-database bit
  // stays set and no database handle is stored.
  const char *options = "ImageHandling=Resource ImageFilePath=secret.nsf ImageServer=Elsewhere";
  XMLGenerationContext *context = Make("HTML", options);
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(context->generalOptions & kGeneralOwnImageDatabase) << "document options open no database";
  EXPECT_EQ(context->imageDatabase, 0u);

  ZarnoRTChunk chunk(session, nullptr);
  // The context is tied to a chunk so that the failed open is reported through the chunk's
  // secondaryStatus.
  XMLGenerationContext *trusted = corvel::CreateGenerationContext(session, &chunk);
  ASSERT_NE(trusted, nullptr);
  contexts.push_back(trusted);
  corvel::GenerationRequest request;
  request.formatName = "HTML";
  request.options = "ImageHandling=Resource";
  request.optionsLength = std::strlen(request.options);
  // The same key in the request's second option string is acted on. The bit is cleared and the
  // open is tried, fails for the missing file, and leaves kErrorBadArgument on the chunk.
  request.trustedOptions = "ImageFilePath=missing.nsf";
  request.trustedOptionsLength = std::strlen(request.trustedOptions);
  ASSERT_EQ(corvel::ReadGenerationOptions(trusted, request), 0);
  EXPECT_FALSE(trusted->generalOptions & kGeneralOwnImageDatabase) << "the caller's database is opened";
  EXPECT_EQ(trusted->imageDatabase, 0u) << "it does not exist";
  EXPECT_EQ(chunk.secondaryStatus, corvel::kErrorBadArgument);
}

TEST_F(GenerationOptionsTest, WikiURLEncodesTheFormName) {
  XMLGenerationContext *plain = Make("HTML", nullptr);
  ASSERT_NE(plain, nullptr);
  // With no Form key the form is Document, and the URL's ampersands are written as &amp;.
  EXPECT_STREQ(plain->resolveWikiURL, "//ResolveWikiLink?OpenAgent&amp;Form=Document&amp;WikiText=");
  XMLGenerationContext *context = Make("HTML", "Form='Q&A \"#1\" 100%'");
  ASSERT_NE(context, nullptr);
  // Each of &, blank, double quote, # and % is percent-encoded, and the quotes around the value
  // are removed.
  EXPECT_STREQ(context->resolveWikiURL,
               "//ResolveWikiLink?OpenAgent&amp;Form=Q%26A%20%22%231%22%20100%25&amp;WikiText=");
  XMLGenerationContext *script = Make("HTML", "Form=Sub\\Form UseJavaScript=yes");
  ASSERT_NE(script, nullptr);
  // With UseJavaScript=yes the URL is the form name followed by OpenForm, its backslash written as
  // an encoded slash.
  EXPECT_STREQ(script->resolveWikiURL, "//Sub%2FForm?OpenForm");
  XMLGenerationContext *given = Make("HTML", "ResolveWiki=/kb.nsf/wiki?Open");
  ASSERT_NE(given, nullptr);
  // ResolveWiki= replaces the built URL with the value as given, unencoded.
  EXPECT_STREQ(given->resolveWikiURL, "/kb.nsf/wiki?Open");
}

// The form name (LMBCS) is addressed in UTF-8, as every other URL the output
// writes, not by its LMBCS bytes.
TEST_F(GenerationOptionsTest, WikiURLEncodesTheFormNameInUtf8) {
  XMLGenerationContext *context = Make("HTML", "Form='B\x81" "cher \x14\x30\x42'");
  ASSERT_NE(context, nullptr);
  EXPECT_STREQ(context->resolveWikiURL,
               "//ResolveWikiLink?OpenAgent&amp;Form=B%C3%BCcher%20%E3%81%82&amp;WikiText=");
}

TEST_F(GenerationOptionsTest, AFailedCopyStopsTheReading) {
  // Allocations fail after 0 through 5 successes in turn. Each time, the reading must return
  // either success or kStatusNoMemory.
  for (uint32_t successes = 0; successes < 6; ++successes) {
    XMLGenerationContext *context = corvel::CreateGenerationContext(session, nullptr);
    ASSERT_NE(context, nullptr);
    corvel::GenerationRequest request;
    request.formatName = "HTML";
    request.options = "BlankAltString=x AttachmentGraphic=y";
    request.optionsLength = std::strlen(request.options);
    corvel::FailAllocationsAfter(successes);
    ZarnoStatus status = corvel::ReadGenerationOptions(context, request);
    // Failures stop before the status check and the release, so only ReadGenerationOptions sees
    // them.
    corvel::StopFailingAllocations();
    EXPECT_TRUE(status == 0 || status == corvel::kStatusNoMemory);
    // These contexts are not added to contexts, so each is released here before the next pass.
    corvel::ReleaseGenerationContext(context);
  }
}

}  // namespace
