// labels: foundation records output
// Text, font and paragraph actions and the chunk-edge appends, run through
// chunk methods on items of stand-in notes and read back as records.
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/chunk_actions.h"
#include "corvel/chunk_process.h"
#include "corvel/database_helpers.h"
#include "corvel/font_string.h"
#include "corvel/memory_tracker.h"
#include "corvel/record_writer.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/text_stream.h"
#include "engine_records.h"
#include "stored_item.h"
#include "test_env.h"

namespace {

using namespace engine_test;
using corvel::ReadU16;

// An 8-byte text effect record, with the face in byte 4 and byte 7 set to 10.
Bytes Effect(uint8_t face) {
  Bytes record = Header(corvel::CDHeaderForm::kWord, CDTEXTEFFECT, 8);
  record[4] = static_cast<char>(face);
  record[7] = 10;
  return record;
}

// A colour record with a byte-form header and bytes 4 to 6 set to 0x12, 0x34 and 0x56.
Bytes Color() {
  Bytes record = Header(corvel::CDHeaderForm::kByte, CDTEXTCOLOR, 8);
  corvel::WriteU16(record.data(), 2, 1);
  record[4] = 0x12;
  record[5] = 0x34;
  record[6] = 0x56;
  return record;
}

// A cell record with its left margin word at offset 4 and its right margin word at offset 6.
Bytes MarginCell(uint8_t row, uint8_t column, uint16_t left, uint16_t right) {
  Bytes record = engine_test::Cell(row, column);
  corvel::WriteU16(record.data(), 4, left);
  corvel::WriteU16(record.data(), 6, right);
  return record;
}

// Chunk methods on a stored item, read back as records.
class ActionsTest : public StoredItemTest {};

// The left margin of each text's paragraph: that of the definition the
// reference in force before the text names (0 when none is written).
std::vector<uint16_t> LeftMarginsOfTexts(const std::vector<Record> &body) {
  // Pairs of definition id and left margin, in the order the definitions are met.
  std::vector<std::pair<uint16_t, uint16_t>> definitions;  // id, left margin
  std::vector<uint16_t> lefts;
  uint16_t current = 0;
  // Walks the body in order, so each text sees only the definitions written before it and the
  // reference last in force. When two definitions share an id, the later one wins, because the
  // inner loop does not stop at its first match.
  for (const Record &record : body) {
    if (record.signature == CDPABDEFINITION) definitions.emplace_back(record.Word(4), record.Word(14));
    if (record.signature == CDPABREFERENCE) current = record.Word(2);
    // An 8-byte text record is a header with no text, so it gets no entry.
    if (record.signature == CDTEXT && record.bytes.size() > 8) {
      uint16_t left = 0;
      for (auto &[id, margin] : definitions) {
        if (id == current) left = margin;
      }
      lefts.push_back(left);
    }
  }
  return lefts;
}

// ---- Text ----------------------------------------------------------------------

TEST_F(ActionsTest, GetTextFirstOrAllWithSeparator) {
  ZarnoRTChunk *chunk = Connect({Text("a"), Text(""), Paragraph(), Text("b"), Text("c")}, "Everything");
  char buffer[64];
  // Reads all texts joined by the separator. The empty record adds neither text nor separator, and
  // the paragraph break adds nothing, so the result is 9 characters. The return value is that
  // length, without the terminator.
  EXPECT_EQ(chunk->GetText(nullptr, buffer, sizeof buffer, 1, " | "), 9u);
  EXPECT_STREQ(buffer, "a | b | c");
  // With 0, only the first text is returned.
  EXPECT_EQ(chunk->GetText(nullptr, buffer, sizeof buffer, 0, " | "), 1u);
  EXPECT_STREQ(buffer, "a");
  EXPECT_EQ(chunk->status, 0);
}

TEST_F(ActionsTest, SetTextReplacesTheChunksText) {
  ZarnoRTChunk *chunk = Connect({Text("", 3), Text("old one", 3), Paragraph(), Text("old two")}, "Everything");
  // Both old texts, on either side of the paragraph break, give way to the single new text; the
  // break itself stays.
  chunk->AlterRichText(kActionTextWrite, kPropertyText, 3, 0, 0, "new", nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  std::vector<Record> body = Body();
  EXPECT_EQ(TextsOf(body), std::vector<std::string>{"new"});
  // The empty first record stays, the new text follows it in its font.
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(body[0].signature, CDTEXT);
  EXPECT_EQ(body[0].bytes.size(), 8u);
  EXPECT_EQ(body[1].Text(), "new");
  EXPECT_EQ(body[1].bytes[4], 3);
  EXPECT_EQ(Count(body, CDPARAGRAPH), 1u);
}

TEST_F(ActionsTest, SetTextWithAColourBracketsTheText) {
  ZarnoRTChunk *chunk = Connect({Text("old")}, "Everything");
  // With a colour name, the new text is wrapped in begin, text, colour and end records, with the
  // colour after the text.
  chunk->AlterRichText(kActionTextWrite, kPropertyText, 3, 0, 0, "new", "Red", nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  std::vector<Record> body = Body();
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(body[0].signature, CDBEGIN);
  EXPECT_EQ(body[1].Text(), "new");
  EXPECT_EQ(body[2].signature, CDTEXTCOLOR);
  EXPECT_EQ(body[3].signature, CDEND);
}

// ---- Fonts -------------------------------------------------------------------

TEST_F(ActionsTest, ChangeFontSetsAttributesOfEveryRun) {
  ZarnoRTChunk *chunk = Connect({Text("one"), Paragraph(), Text("two")}, "Everything");
  // With no filter, every non-empty text gets bit 0x01 of byte 5, and the paragraph record is
  // untouched.
  ASSERT_EQ(chunk->ChangeFont("+Bold", nullptr, 0), 0);
  std::vector<Record> body = Body();
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"one", "two"}));
  for (const Record &record : body) {
    if (record.signature == CDTEXT && record.bytes.size() > 8) {
      EXPECT_EQ(record.bytes[5] & 0x01, 0x01);
    }
  }
  EXPECT_EQ(Count(body, CDPARAGRAPH), 1u);
}

TEST_F(ActionsTest, FontFilterLeavesOtherFontsAlone) {
  ZarnoRTChunk *chunk = Connect({Text("one", 1, 0x02), Text("two", 1, 0)}, "Everything");
  // The "+Italic" filter picks runs by their current attributes. "one" (0x02) gains bold and
  // becomes 0x03, while "two" (0) stays as it is.
  ASSERT_EQ(chunk->ChangeFont("+Bold", "+Italic", 0), 0);
  std::vector<Record> body = Body();
  ASSERT_EQ(TextsOf(body), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(Find(body, CDTEXT, 0)->bytes[5], 0x03);
  EXPECT_EQ(Find(body, CDTEXT, 1)->bytes[5], 0x00);
}

// A bracketed run highlighted in its middle: three bracketed groups, every
// piece of text inside a begin and end of its own.
TEST_F(ActionsTest, HighlightTextSplitsABracketedRun) {
  ZarnoRTChunk *chunk =
      Connect({Begin(CDTEXT), Effect(4), Text("hello world again", 4), Color(), End(CDTEXT), Text("tail")},
              "Everything");
  // "world" is cut out of "hello world again", and each of the three pieces must end up inside a
  // begin and end of its own.
  ASSERT_EQ(chunk->HighlightText("world", 0), 0);
  std::vector<Record> body = Body();
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"hello ", "world", " again", "tail"}));
  // depth counts begins minus ends. It must never go below zero, and it must be back at zero at
  // the end.
  int depth = 0;
  for (const Record &record : body) {
    if (record.signature == CDBEGIN) ++depth;
    if (record.signature == CDEND) --depth;
    if (record.signature == CDTEXT && record.Text() != "tail") {
      EXPECT_EQ(depth, 1) << record.Text();
    }
    EXPECT_GE(depth, 0);
  }
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(Count(body, CDBEGIN), Count(body, CDEND));
}

TEST_F(ActionsTest, FontInUseAnswersInTextArea1) {
  ZarnoRTChunk *chunk = Connect({Text("plain"), Text("bold", 1, 0x01)}, "Everything");
  // Cleared first, so the answer read afterwards must have been written by this call.
  session_.textArea1[0] = '\0';
  chunk->FontInUse("+Bold");
  EXPECT_STREQ(session_.textArea1, "1");
  // "Text 1" covers only the plain run, so no bold is in use there.
  ZarnoRTChunk *first = Define("Text 1");
  session_.textArea1[0] = '\0';
  first->FontInUse("+Bold");
  EXPECT_STREQ(session_.textArea1, "0");
}

// The replacement of a search text through a text stream, driven directly:
// the replacement is never read past its own end, whatever length is given.
TEST_F(ActionsTest, ReplaceInAStreamCopiesAtMostTheReplacement) {
  ZarnoRTChunk *chunk = Connect({Text("x")}, "Everything");
  RecordList records({Begin(CDTEXT), Text("a-cat-b", 1), Color(), End(CDTEXT)});
  // Builds the processing state by hand: the session, the chunk, a writer on the test item, and a
  // modifying quick replace of "cat" by "DOG". The first record of the list is the current node.
  auto state = std::make_unique<ChunkProcessState>();
  state->session = &session_;
  state->chunk = chunk;
  state->writer.session = &session_;
  state->writer.item = item_.get();
  state->modifying = 1;
  state->action = kActionReplaceTextQuick;
  state->text1 = "DOG";
  state->word1 = 200;  // longer than the replacement
  state->text2 = "cat";
  // word2 is the length of the search text "cat".
  state->word2 = 3;
  state->currentNode = records.body()->firstNode;
  state->recordNumber = 1;
  // The writer needs a new output body before the stream is processed.
  ASSERT_EQ(CreateBodyItem(&state->writer), 0);
  EXPECT_EQ(ProcessTextStream(nullptr, 0, 0, state.get()), 0);
  EXPECT_EQ(state->textStreamWrittenTo, 4);
  std::vector<std::string> texts;
  ItemContext *context = item_->context;
  // Collects the texts of the output body, skipping each text record's 8-byte header.
  for (CDRecordNode *node = context->outputBody->firstNode; node != nullptr; node = node->next) {
    if (node->signature == CDTEXT) texts.emplace_back(node->data + 8, node->length - 8);
  }
  // "a-cat-b" is split into the text before, the replacement (only its 3 bytes are copied), and
  // the text after.
  EXPECT_EQ(texts, (std::vector<std::string>{"a-", "DOG", "-b"}));
  // The output body is freed and its pointer cleared, so the next CreateBodyItem and the fixture's
  // teardown do not see it.
  CleanupBodyContext(&session_, context->outputBody);
  delete context->outputBody;
  context->outputBody = nullptr;

  // A text record shorter than its header is damage, not text.
  RecordList damaged({Raw(CDTEXT, 6, corvel::CDHeaderForm::kWord)});
  // Reuses the same state on the damaged list, with the written count reset.
  state->currentNode = damaged.body()->firstNode;
  state->textStreamWrittenTo = 0;
  ASSERT_EQ(CreateBodyItem(&state->writer), 0);
  // A 6-byte text record is shorter than the 8-byte header, so the stream reports damage.
  EXPECT_EQ(ProcessTextStream(nullptr, 0, 0, state.get()), corvel::kStatusRecordDamaged);
  CleanupBodyContext(&session_, context->outputBody);
  delete context->outputBody;
  context->outputBody = nullptr;
}

// ---- Paragraphs --------------------------------------------------------------

Bytes DefinitionWithLeft(uint16_t id, uint16_t left) {
  // Word 14 holds the left margin, the same word LeftMarginsOfTexts reads.
  Bytes record = Definition(id);
  corvel::WriteU16(record.data(), 14, left);
  return record;
}

TEST_F(ActionsTest, ChangeParagraphOnEverythingChangesDefinitionsInPlace) {
  ZarnoRTChunk *chunk =
      Connect({Definition(1), Reference(1), Text("a"), Paragraph(), Reference(1), Text("b")}, "Everything");
  // "LEFTMARGIN=2" gives 2 × 1440 = 2880. Changing everything rewrites the one definition in
  // place, so no second definition appears and every reference keeps naming it.
  ASSERT_EQ(chunk->ChangeParagraph("LEFTMARGIN=2", nullptr, 0), 0);
  std::vector<Record> body = Body();
  ASSERT_EQ(Count(body, CDPABDEFINITION), 1u);
  const Record *definition = Find(body, CDPABDEFINITION);
  EXPECT_EQ(definition->Word(14), 2880);
  for (size_t i = 0; i < Count(body, CDPABREFERENCE); ++i) {
    EXPECT_EQ(Find(body, CDPABREFERENCE, i)->Word(2), definition->Word(4));
  }
}

TEST_F(ActionsTest, ChangeParagraphOnOneParagraphKeepsTheOthersStyle) {
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("a"), Paragraph(), Reference(1), Text("b"),
                                 Paragraph(), Reference(1), Text("c")},
                                "Paragraph 2");
  ASSERT_EQ(chunk->ChangeParagraph("LEFTMARGIN=2", nullptr, 0), 0);
  std::vector<Record> body = Body();
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"a", "b", "c"}));
  // Only "b", the text of "Paragraph 2", moves to 2880. "a" and "c" keep the 1440 of definition 1,
  // so the changed paragraph must name a definition of its own.
  EXPECT_EQ(LeftMarginsOfTexts(body), (std::vector<uint16_t>{1440, 2880, 1440}));
}

TEST_F(ActionsTest, FullDefinitionQueueIsAnErrorAndChangesNothing) {
  std::vector<Bytes> records;
  // 1001 header-only definitions with ids 1 to 1001.
  for (uint16_t id = 1; id <= 1001; ++id) {
    Bytes record = Raw(CDPABDEFINITION, 8, corvel::CDHeaderForm::kWord);
    corvel::WriteU16(record.data(), 4, id);
    records.push_back(record);
  }
  records.push_back(Text("end"));
  ZarnoRTChunk *chunk = Connect(records, "Everything");
  const std::vector<std::string> before = Values();
  // The removal fails, and comparing all stored values shows that nothing was written.
  EXPECT_NE(chunk->Remove(), 0);
  EXPECT_EQ(Values(), before);
}

TEST_F(ActionsTest, HideFormulaWrittenAndRemoved) {
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("a")}, "Everything");
  // The formula comes from text area 0 and its length, not from an argument.
  const char formula[] = "\x01\x02\x03";
  std::memcpy(session_.textArea0, formula, 3);
  session_.textArea0Length = 3;
  chunk->AlterRichText(kActionHideFormulaWrite, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  std::vector<Record> body = Body();
  const Record *definition = Find(body, CDPABDEFINITION);
  ASSERT_NE(definition, nullptr);
  // Bit 0x0800 of word 62 is set on the definition. A hide record with the same id in word 4
  // carries the formula bytes from offset 14.
  EXPECT_EQ(definition->Word(62) & 0x0800, 0x0800);
  const Record *hide = Find(body, CDPABHIDE);
  ASSERT_NE(hide, nullptr);
  EXPECT_EQ(hide->Word(4), definition->Word(4));
  EXPECT_EQ(hide->bytes.substr(14, 3), std::string(formula, 3));

  // An empty formula removes the hide-when: the bit is cleared, the hide record goes, and the text
  // stays.
  session_.textArea0[0] = '\0';
  session_.textArea0Length = 0;
  chunk->AlterRichText(kActionHideFormulaWrite, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  body = Body();
  ASSERT_NE(Find(body, CDPABDEFINITION), nullptr);
  EXPECT_EQ(Find(body, CDPABDEFINITION)->Word(62) & 0x0800, 0);
  EXPECT_EQ(Count(body, CDPABHIDE), 0u);
  EXPECT_EQ(TextsOf(body), std::vector<std::string>{"a"});
}

// A rendering reads the item's records where the note holds them; an edit
// made afterwards on the cached records (the hide-when removal clears the
// definition's flag in place) changes the note only when it is committed.
TEST_F(ActionsTest, EditAfterARenderingReachesTheNoteOnlyAtCommit) {
  Bytes definition = Definition(1);
  // The definition starts with the 0x0800 flag already set, so the removal below has something to
  // clear.
  corvel::WriteU16(definition.data(), 62, static_cast<uint16_t>(ReadU16(definition.data(), 62) | 0x0800));
  ZarnoRTChunk *chunk = Connect({definition, Reference(1), Text("a")}, "Everything");
  const std::vector<std::string> stored = Values();
  // The locked memory counted before and after the rendering is compared.
  NotesStandInStats before = {};
  NotesStandInMemoryStats(&before);
  char *html = chunk->GenerateHTML("", "HTML", nullptr, 0, nullptr, nullptr);
  ASSERT_NE(html, nullptr);
  ZarnoDeallocate(&session_, html);
  // The rendering read the values of the note the test lent in place; none
  // stays locked once it is done, so the test may close its note.
  NotesStandInStats after = {};
  NotesStandInMemoryStats(&after);
  EXPECT_EQ(after.lockedMemory, before.lockedMemory);

  // With record caching on, the removal changes only the cached records. The stored values must
  // stay equal both after the edit and after a second rendering.
  item_->cacheRecords = 1;
  session_.textArea0[0] = '\0';
  session_.textArea0Length = 0;
  chunk->AlterRichText(kActionHideFormulaWrite, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  EXPECT_EQ(Values(), stored);
  html = chunk->GenerateHTML("", "HTML", nullptr, 0, nullptr, nullptr);
  ASSERT_NE(html, nullptr);
  ZarnoDeallocate(&session_, html);
  EXPECT_EQ(Values(), stored);

  // Commit writes the cached records; only then is the flag gone from the stored body.
  ASSERT_EQ(item_->Commit(), 0);
  const std::vector<Record> body = Body();
  ASSERT_NE(Find(body, CDPABDEFINITION), nullptr);
  EXPECT_EQ(Find(body, CDPABDEFINITION)->Word(62) & 0x0800, 0);
  EXPECT_EQ(TextsOf(body), std::vector<std::string>{"a"});
}

TEST_F(ActionsTest, ReadsOfIdsNamesStylesAndMargins) {
  // A 16-byte style name record naming definition 7 in word 6, with "Head" at offset 8.
  Bytes style = Raw(CDSTYLENAME, 16, corvel::CDHeaderForm::kByte);
  corvel::WriteU16(style.data(), 6, 7);
  std::memcpy(style.data() + 8, "Head", 4);
  ZarnoRTChunk *chunk = Connect({DefinitionWithLeft(7, 720), style, Reference(7), Text("a"), TableBegin(),
                                 MarginCell(0, 0, 360, 2880), Text("b"), TableEnd(), Text("c")},
                                "Everything");
  // Preset to 0, so reading 7 proves the action wrote the result.
  Data()->operationResults[0] = 0;
  chunk->AlterRichText(kActionPabIdRead, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Data()->operationResults[0], 7);
  chunk->AlterRichText(kActionStyleNameRead, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(session_.textArea1, "Head");
  // Margin reads answer in inches as text: the cell's right margin of 2880 reads as 2.000, and its
  // left margin of 360 reads as 0.250.
  chunk->AlterRichText(kActionMarginsRead, corvel::kPropertyMaxRightMargin, 0, 0, 0, nullptr, nullptr, nullptr,
                       nullptr);
  EXPECT_STREQ(session_.textArea3, "2.000");
  chunk->AlterRichText(kActionMarginsRead, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(session_.textArea3, "0.250");
  // The style of definition 7 reports its left margin of 720 as "0.50".
  chunk->AlterRichText(kActionParagraphStyleRead, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(std::string(session_.textArea3).find("LeftMargin=\"0.50\""), std::string::npos) << session_.textArea3;
}

TEST_F(ActionsTest, ExpandPabDefsLeavesFullDefinitions) {
  // A 90-byte definition with id 2 and all other bytes zero; it must come out byte for byte
  // unchanged.
  Bytes full = Raw(CDPABDEFINITION, 90, corvel::CDHeaderForm::kWord);
  corvel::WriteU16(full.data(), 4, 2);
  ZarnoRTChunk *chunk = Connect({Definition(1), full, Text("a")}, "Everything");
  // The short Definition(1) must grow to the full 90 bytes.
  chunk->AlterRichText(kActionExpandPabDefs, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  std::vector<Record> body = Body();
  ASSERT_EQ(Count(body, CDPABDEFINITION), 2u);
  const Record *expanded = Find(body, CDPABDEFINITION, 0);
  EXPECT_EQ(expanded->bytes.size(), 90u);
  EXPECT_EQ(expanded->Word(68) & 0x8000, 0x8000);
  EXPECT_EQ(corvel::ReadU32(expanded->bytes.data(), 82), 1u);
  EXPECT_EQ(corvel::ReadU32(expanded->bytes.data(), 86), 4u);
  EXPECT_EQ(Find(body, CDPABDEFINITION, 1)->bytes, std::string(full.begin(), full.end()));
}

// ---- Removal -----------------------------------------------------------------

TEST_F(ActionsTest, RemoveDropsTheChunk) {
  ZarnoRTChunk *chunk =
      Connect({Reference(1), Text("a"), Paragraph(), Reference(1), Text("b"), Paragraph(), Text("c")}, "Paragraph 2");
  // "Paragraph 2" holds only "b", so removing it leaves "a" and "c".
  ASSERT_EQ(chunk->Remove(), 0);
  EXPECT_EQ(TextsOf(Body()), (std::vector<std::string>{"a", "c"}));
}

TEST_F(ActionsTest, RemoveInsideATableKeepsTheTable) {
  ZarnoRTChunk *chunk = Connect({Text("before"), TableBegin(), Cell(0, 0), Text("x"), Cell(0, 1), Text("y"),
                                 TableEnd(), Paragraph(), Text("after")},
                                "Inside Table 1");
  // Removing the table's contents removes the cell texts but keeps the table's begin, both cells
  // and end.
  ASSERT_EQ(chunk->Remove(), 0);
  std::vector<Record> body = Body();
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(Count(body, CDTABLEBEGIN), 1u);
  EXPECT_EQ(Count(body, CDTABLECELL), 2u);
  EXPECT_EQ(Count(body, CDTABLEEND), 1u);
}

// ---- Appends after a chunk ------------------------------------------------------

TEST_F(ActionsTest, AppendTextAfterTheChunk) {
  ZarnoRTChunk *chunk = Connect({Text("one"), Paragraph(), Text("two")}, "Text 1");
  // The text goes after "Text 1" ("one") and before the paragraph break.
  ASSERT_EQ(chunk->AppendText("added", 5, nullptr), 0);
  EXPECT_EQ(TextsOf(Body()), (std::vector<std::string>{"one", "added", "two"}));
  // Before the chunk when its insertion position is 0.
  ZarnoRTChunk *second = Define("Text 3");
  // After the first append, "Text 3" is "two"; insertion position 0 puts "front" ahead of it.
  second->insertionPosition = 0;
  ASSERT_EQ(second->AppendText("front", 5, nullptr), 0);
  EXPECT_EQ(TextsOf(Body()), (std::vector<std::string>{"one", "added", "front", "two"}));
}

TEST_F(ActionsTest, AppendTabsAreCappedAndNewLinesEndTheParagraph) {
  ZarnoRTChunk *chunk = Connect({Text("one")}, "Everything");
  // 40 tabs are capped at 32 and written as one text after "one".
  ASSERT_EQ(chunk->AppendTabs(40), 0);
  std::vector<std::string> texts = TextsOf(Body());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], std::string(32, '\t'));

  // Three new lines become a text of three NUL bytes, followed by a paragraph record and a
  // reference for the new paragraph.
  ASSERT_EQ(chunk->AppendNewLines(3, 1), 0);
  std::vector<Record> body = Body();
  size_t at = 0;
  while (at < body.size() && body[at].Text() != std::string(3, '\0')) ++at;
  ASSERT_LT(at + 2, body.size());
  EXPECT_EQ(body[at + 1].signature, CDPARAGRAPH);
  EXPECT_EQ(body[at + 2].signature, CDPABREFERENCE);
}

TEST_F(ActionsTest, AppendParagraphPageBreakAndAnchor) {
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("one")}, "Everything");
  // The appended paragraph gets a new definition with 2880, and the second reference names it.
  ASSERT_EQ(chunk->AppendParagraph("LEFTMARGIN=2", nullptr, nullptr, 0), 0);
  std::vector<Record> body = Body();
  ASSERT_EQ(Count(body, CDPABDEFINITION), 2u);
  const Record *added = Find(body, CDPABDEFINITION, 1);
  EXPECT_EQ(added->Word(14), 2880);
  EXPECT_EQ(Find(body, CDPABREFERENCE, 1)->Word(2), added->Word(4));

  ASSERT_EQ(chunk->AppendPageBreak(), 0);
  body = Body();
  // The page break's definition is taken as the last 70-byte definition in the body.
  const Record *pageBreak = nullptr;
  for (const Record &record : body) {
    if (record.signature == CDPABDEFINITION && record.bytes.size() == 70) pageBreak = &record;
  }
  ASSERT_NE(pageBreak, nullptr);
  // Only word 62 (0x0101), the left margin (1440) and word 22 (720) are set; words 24 to 60 must
  // all be zero.
  EXPECT_EQ(pageBreak->Word(62), 0x0101);
  EXPECT_EQ(pageBreak->Word(14), 1440);
  EXPECT_EQ(pageBreak->Word(22), 720);
  // Nothing but the fields the break sets.
  for (size_t at = 24; at < 62; at += 2) EXPECT_EQ(pageBreak->Word(at), 0) << at;

  ASSERT_EQ(chunk->AppendAnchor("top", 3), 0);
  body = Body();
  // The anchor record holds the name length 3 in word 4 and the name from offset 10.
  const Record *anchor = Find(body, 0xFFCB);
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(anchor->Word(4), 3);
  EXPECT_EQ(anchor->bytes.substr(10, 3), "top");
}

// ---- Cells -------------------------------------------------------------------

TEST_F(ActionsTest, CellReadsOfTheChunkStart) {
  Bytes merged = Cell(1, 1);
  // Byte 15 of the row 2, column 2 cell is set to 2; that cell alone must read as merged.
  merged[15] = 2;
  ZarnoRTChunk *chunk = Connect({TableBegin(), Cell(0, 0), Text("a"), Cell(0, 1), Text("b"),
                                 Cell(1, 0), Text("c"), merged, Text("d"), TableEnd(), Text("e")},
                                "Table 1");
  session_.textArea3[0] = '\0';
  chunk->AlterRichText(kActionCellIsMergedRead, 0, 0, 0, 0, nullptr, nullptr, "Row 1; Column 2", nullptr);
  EXPECT_STREQ(session_.textArea3, "FALSE");
  // Reports the column of the cell named in the target string, 2 here.
  chunk->AlterRichText(corvel::kActionTargetColumnRead, 0, 0, 0, 0, nullptr, nullptr, "Row 1; Column 2", nullptr);
  EXPECT_STREQ(session_.textArea3, "2");
  chunk->AlterRichText(kActionCellIsMergedRead, 0, 0, 0, 0, nullptr, nullptr, "Row 2; Column 2", nullptr);
  EXPECT_STREQ(session_.textArea3, "TRUE");
}

// ---- Pass-thru HTML ------------------------------------------------------------

Bytes Marker(uint16_t signature) { return Raw(signature, 8, corvel::CDHeaderForm::kWord); }

// The chunk becomes one run: exactly one begin before its text and one end
// after it, whether or not the chunk already held markers.
TEST_F(ActionsTest, PassthruWriteMakesOneRun) {
  struct Case {
    const char *definition;
    std::vector<Bytes> records;
  };
  // Three starting shapes: markers already inside the chunk, an extra unmatched end, and a chunk
  // that is one paragraph out of three.
  const Case cases[] = {
      {"Everything", {Text("a"), Marker(CDHTMLBEGIN), Text("b"), Marker(CDHTMLEND), Text("c")}},
      {"Everything", {Marker(CDHTMLBEGIN), Text("a"), Marker(CDHTMLEND), Text("b"), Marker(CDHTMLEND)}},
      {"Paragraph 2", {Text("a"), Paragraph(), Text("b"), Paragraph(), Text("c")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.definition);
    // A fresh fixture for each case.
    TearDown();
    SetUp();
    ZarnoRTChunk *chunk = Connect(c.records, c.definition);
    // Argument 1 makes the chunk pass-through HTML; argument 0, used below, takes it away.
    chunk->AlterRichText(kActionPassthruHTMLWrite, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    std::vector<Record> body = Body();
    EXPECT_EQ(Count(body, CDHTMLBEGIN), 1u);
    EXPECT_EQ(Count(body, CDHTMLEND), 1u);
    // open counts begins minus ends and must never go below zero, so the single end comes after
    // the single begin.
    int open = 0;
    for (const Record &record : body) {
      if (record.signature == CDHTMLBEGIN) ++open;
      if (record.signature == CDHTMLEND) --open;
      EXPECT_GE(open, 0);
    }
  }
  // Taking the run away drops its markers and keeps its text.
  TearDown();
  SetUp();
  ZarnoRTChunk *chunk = Connect(cases[0].records, "Everything");
  chunk->AlterRichText(kActionPassthruHTMLWrite, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  std::vector<Record> body = Body();
  EXPECT_EQ(Count(body, CDHTMLBEGIN) + Count(body, CDHTMLEND), 0u);
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"a", "b", "c"}));
  session_.textArea1[0] = '\0';
  chunk->AlterRichText(corvel::kActionPassthruHTMLRead, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The read answers "FALSE" once no marker is left.
  EXPECT_STREQ(session_.textArea1, "FALSE");
}

// Cells from column 64 on have no remembered definition: the paragraph
// change keeps the paragraph's own.
TEST_F(ActionsTest, ChangeParagraphInAColumnPast64) {
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("a"), TableBegin(), Cell(0, 70), Definition(2),
                                 Reference(2), Text("x"), TableEnd(), Paragraph(), Reference(1), Text("b")},
                                "Table 1");
  // Column 70 is past the remembered columns; the change must still succeed and keep every text.
  ASSERT_EQ(chunk->ChangeParagraph("LEFTMARGIN=2", nullptr, 0), 0);
  EXPECT_EQ(TextsOf(Body()), (std::vector<std::string>{"a", "x", "b"}));
}

// A hide-when formula for one paragraph: that paragraph gets a definition of
// its own with the formula; the others keep theirs.
TEST_F(ActionsTest, HideFormulaOnOneParagraph) {
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("a"), Paragraph(), Reference(1), Text("b"),
                                 Paragraph(), Reference(1), Text("c")},
                                "Paragraph 2");
  // Two formula bytes, applied to "Paragraph 2" only.
  std::memcpy(session_.textArea0, "\x05\x06", 2);
  session_.textArea0Length = 2;
  chunk->AlterRichText(kActionHideFormulaWrite, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  std::vector<Record> body = Body();
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"a", "b", "c"}));
  // The same walk as LeftMarginsOfTexts, but it reads the hide bit of word 62 instead of the
  // margin.
  std::vector<std::pair<uint16_t, uint16_t>> definitions;  // id, flags
  std::vector<bool> hidden;
  uint16_t current = 0;
  for (const Record &record : body) {
    if (record.signature == CDPABDEFINITION) definitions.emplace_back(record.Word(4), record.Word(62));
    if (record.signature == CDPABREFERENCE) current = record.Word(2);
    if (record.signature == CDTEXT && record.bytes.size() > 8) {
      bool flag = false;
      for (auto &[id, flags] : definitions) {
        if (id == current) flag = (flags & 0x0800) != 0;
      }
      hidden.push_back(flag);
    }
  }
  // Only "b" is hidden, and exactly one hide record is written.
  EXPECT_EQ(hidden, (std::vector<bool>{false, true, false}));
  ASSERT_EQ(Count(body, CDPABHIDE), 1u);
}

TEST_F(ActionsTest, FontReadOfTheFirstRunWithoutTrailingBlank) {
  ZarnoRTChunk *chunk = Connect({Text("bold", 1, 0x01), Text("plain")}, "Everything");
  session_.textArea3[0] = '\0';
  // Reads the whole font description of the first run, the bold one.
  chunk->AlterRichText(kActionFontRead, corvel::kFontPartAll, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  const std::string font = session_.textArea3;
  EXPECT_NE(font.find("Bold"), std::string::npos) << font;
  ASSERT_FALSE(font.empty());
  // The description must not end in a blank.
  EXPECT_NE(font.back(), ' ');
}

// ---- Attachment names ----------------------------------------------------------

TEST_F(ActionsTest, AttachmentNamesAvoidThoseInUse) {
  // The note already holds a plain file name, an internal Att0 name and a name without an
  // extension.
  for (const char *name : {"report.txt", "Att0.txt", "noext"}) {
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db_, note_, name, "x", 1), 0) << name;
  }
  char name[corvel::kAttachmentNameSize];
  char shown[corvel::kAttachmentNameSize];
  // The shown name is the file's own name. Att0.txt is taken, so the internal name is Att1.txt.
  ASSERT_EQ(corvel::ChooseAttachmentName(note_, "/data/v1.2/report.txt", nullptr, name, shown), 0);
  EXPECT_STREQ(shown, "report.txt");
  EXPECT_STREQ(name, "Att1.txt");
  // The extension comes from the file's own name, never from a folder.
  ASSERT_EQ(corvel::ChooseAttachmentName(note_, "/data/v1.2/noext", nullptr, name, shown), 0);
  // The dot in the folder "v1.2" is not taken as an extension. Att0 is free, since only Att0.txt
  // exists.
  EXPECT_STREQ(name, "Att0");
  // A shown name given as a path is cut to its file name and used as both the internal and the
  // shown name.
  ASSERT_EQ(corvel::ChooseAttachmentName(note_, "/data/report.txt", "C:\\shown\\new.txt", name, shown), 0);
  EXPECT_STREQ(name, "new.txt");
  EXPECT_STREQ(shown, "new.txt");
  // A name longer than the field is cut to 255 characters.
  const std::string longName(400, 'n');
  ASSERT_EQ(corvel::ChooseAttachmentName(note_, longName.c_str(), nullptr, name, shown), 0);
  // A 400-character name comes back as 255 characters.
  EXPECT_EQ(std::strlen(name), 255u);
}

TEST_F(ActionsTest, ChangeFontOfButtonsOnlyWhenAsked) {
  Bytes button = Raw(CDBUTTON, 24, corvel::CDHeaderForm::kWord);
  // A button record with byte 12 set to 1 and byte 15 set to 10.
  button[12] = 1;
  button[15] = 10;
  ZarnoRTChunk *chunk = Connect({Text("a"), button, Text("b")}, "Everything");
  // With a third argument of 0, buttons are left alone and byte 13 stays 0; with 1, the bold
  // reaches the button.
  ASSERT_EQ(chunk->ChangeFont("+Bold", nullptr, 0), 0);
  EXPECT_EQ(Find(Body(), CDBUTTON)->bytes[13], 0);
  ASSERT_EQ(chunk->ChangeFont("+Bold", nullptr, 1), 0);
  EXPECT_EQ(Find(Body(), CDBUTTON)->bytes[13], 1);
  // A colour on a button brackets it with a begin, a colour record after the button, and an end.
  ASSERT_EQ(chunk->ChangeFont("Red", nullptr, 1), 0);
  std::vector<Record> body = Body();
  ASSERT_EQ(Count(body, CDBUTTON), 1u);
  size_t at = 0;
  while (body[at].signature != CDBUTTON) ++at;
  ASSERT_GT(at, 0u);
  ASSERT_LT(at + 2, body.size());
  EXPECT_EQ(body[at - 1].signature, CDBEGIN);
  EXPECT_EQ(body[at + 1].signature, CDTEXTCOLOR);
  EXPECT_EQ(body[at + 2].signature, CDEND);
}

TEST_F(ActionsTest, RemoveBeforeATableRestoresTheParagraph) {
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("a"), Paragraph(), Reference(1), Text("b"),
                                 TableBegin(), Cell(0, 0), Text("x"), TableEnd(), Paragraph(), Text("e")},
                                "Text 2");
  // "Text 2" is "b". After it is removed, the table must still follow a reference and a paragraph
  // record, so the paragraph before the table survives.
  ASSERT_EQ(chunk->Remove(), 0);
  std::vector<Record> body = Body();
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"a", "x", "e"}));
  size_t at = 0;
  while (at < body.size() && body[at].signature != CDTABLEBEGIN) ++at;
  ASSERT_GE(at, 2u);
  ASSERT_LT(at, body.size());
  EXPECT_EQ(body[at - 2].signature, CDPABREFERENCE);
  EXPECT_EQ(body[at - 1].signature, CDPARAGRAPH);
}

// ---- Large items and selections ------------------------------------------------

// Records are numbered past 65,535: a rewrite of every record of a larger
// item keeps each of them.
TEST_F(ActionsTest, ChangeFontOverMoreThan65535RecordsKeepsEveryRecord) {
  std::vector<Bytes> records;
  std::vector<std::string> texts;
  // 35000 texts and 35000 paragraphs plus "end" make 70001 records, which is past 65535.
  for (int i = 0; i < 35000; ++i) {
    texts.push_back("[" + std::to_string(i) + "]");
    records.push_back(Text(texts.back()));
    records.push_back(Paragraph());
  }
  texts.push_back("end");
  records.push_back(Text("end"));
  ZarnoRTChunk *chunk = Connect(records, "Everything");
  ASSERT_EQ(chunk->ChangeFont("+Bold", nullptr, 0), 0);
  const std::vector<Record> body = Body();
  // The body keeps the same number of records and the same texts in order, and each of the 35001
  // texts becomes bold.
  EXPECT_EQ(body.size(), records.size());
  EXPECT_EQ(Count(body, CDPARAGRAPH), 35000u);
  const std::vector<std::string> written = TextsOf(body);
  ASSERT_EQ(written.size(), texts.size());
  EXPECT_TRUE(written == texts);
  size_t bold = 0;
  for (const Record &record : body) bold += record.signature == CDTEXT && (record.bytes[5] & 0x01) != 0;
  EXPECT_EQ(bold, texts.size());
}

// Each paragraph end is also the start of the next paragraph: every
// paragraph is selected, none skipped.
TEST_F(ActionsTest, EveryParagraphIsSelected) {
  const std::vector<Bytes> records = {Definition(1), Reference(1), Text("one"),  Paragraph(),  Reference(1),
                                      Text("two"),   Paragraph(),  Reference(1), Text("three"), Paragraph(),
                                      Reference(1),  Text("four")};
  ZarnoRTChunk *chunk = Connect(records, "Everything");
  char buffer[64];
  // "Paragraph *" gives the 15 characters of the four texts plus three separators, 18 in all.
  EXPECT_EQ(chunk->GetText("Paragraph *", buffer, sizeof buffer, 1, "|"), 18u);
  EXPECT_STREQ(buffer, "one|two|three|four");
  // "Paragraph 2-3" gives "two|three", 9 characters.
  EXPECT_EQ(chunk->GetText("Paragraph 2-3", buffer, sizeof buffer, 1, "|"), 9u);
  EXPECT_STREQ(buffer, "two|three");

  ZarnoRTChunk *every = Define("Paragraph *");
  // Removing "Paragraph *" removes every text.
  ASSERT_EQ(every->Remove(), 0);
  EXPECT_TRUE(TextsOf(Body()).empty());
}

// Outside a table: the records around it, never its cells.
TEST_F(ActionsTest, OutsideATableLeavesItsCellsOut) {
  ZarnoRTChunk *chunk = Connect({Text("a"), TableBegin(), Cell(0, 0), Text("x"), Cell(0, 1), Text("y"), TableEnd(),
                                 Paragraph(), Text("b"), TableBegin(), Cell(0, 0), Text("z"), TableEnd(), Text("c")},
                                "Everything");
  char buffer[64];
  // "Outside Table 1" gives everything but table 1's cells: "a", "b", table 2's "z" and "c".
  EXPECT_EQ(chunk->GetText("Outside Table 1", buffer, sizeof buffer, 1, ""), 4u);
  EXPECT_STREQ(buffer, "abzc");
  ZarnoRTChunk *outside = Define("Outside Table 2");
  // Removing everything outside table 2 leaves only that table's cell text.
  ASSERT_EQ(outside->Remove(), 0);
  EXPECT_EQ(TextsOf(Body()), (std::vector<std::string>{"z"}));
}

// A cell whose column has no definition of its own yet keeps the definition
// its paragraph names, changed.
TEST_F(ActionsTest, ChangeParagraphInCellsWithoutDefinitionsOfTheirOwn) {
  ZarnoRTChunk *chunk =
      Connect({Definition(1), Reference(1), Text("a"), Paragraph(), Definition(2), Reference(2), Text("a2"),
               TableBegin(), Cell(0, 0), Reference(1), Text("x"), Cell(0, 1), Reference(1), Text("y"), Cell(1, 0),
               Reference(1), Text("z"), TableEnd(), Paragraph(), Reference(1), Text("b")},
              "Table 1");
  // "Table 1" covers only the table. Its three cells that name definition 1 move to 2880, while
  // "a", "a2" and "b" outside the table keep 1440.
  ASSERT_EQ(chunk->ChangeParagraph("LEFTMARGIN=2", nullptr, 0), 0);
  const std::vector<Record> body = Body();
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"a", "a2", "x", "y", "z", "b"}));
  EXPECT_EQ(LeftMarginsOfTexts(body), (std::vector<uint16_t>{1440, 1440, 2880, 2880, 2880, 1440}));
}

}  // namespace
