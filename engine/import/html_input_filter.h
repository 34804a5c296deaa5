// The HTML parser's input: the bytes of a file, a string or a rich-text body,
// decoded and passed through the lexing rules the import relies on before the
// parser sees them:
// - a line end outside preformatted content becomes a blank (words on two
//   source lines stay two words), inside pre, listing, xmp, plaintext and
//   textarea a line feed; script and style content and attribute values keep
//   their line breaks;
// - named references resolve through the HTML 4.01 entity table of this
//   system (unknown names stay text); "&nbsp;" is an ordinary blank that does
//   not merge with its neighbours;
//   a numeric reference to 160 is a blank in raw, ascii and latin1 input and
//   in preformatted content (merging with white space before it); a
//   reference to 0 is U+FFFD;
// - in script and style content an HTML comment keeps its text between "<"
//   and ">" but loses its "!--" and "--" marks;
// - UTF-8 is decoded strictly: every invalid or truncated sequence becomes
//   U+FFFD.
// It also keeps the nesting the parser builds bounded. The parser descends
// one level of recursion per nesting level, so start tags are left out (with
// their end tags) once 256 elements are open, while more than 16 font
// elements are open or pending (the parser reopens unclosed font elements in
// every later block), or while the parser is already more than 256 KB deep
// in its stack. Comments, declarations, script and style content and
// attribute values are passed on so that the parser cannot read a tag in
// them that this filter did not count, and a declaration ends at its first
// ">" for the parser too (an open quote or a marked section without its
// closing brackets would otherwise swallow the rest of the document). A
// document type declaration ("<!d...") inside an element of the content is
// left out: the parser can recurse without end on one there.
// It bounds the attributes of one element: the parser keeps them in a list
// that it walks for every attribute it adds and for every duplicate it
// repairs, so that its work grows with their square. The filter reads each
// start tag, XML declaration and document type declaration as the parser
// reads it (where a name starts, what opens a quoted value, where the tag
// ends) and leaves out the rest of one from its 1,001st attribute on. So that
// the parser cannot read a tag where the filter reads none, a server section
// ("<%...%>", "<#...#>") passes on whole to its own end, and a processing
// instruction (which the parser of an XHTML document reads up to "?>"), an
// XML declaration and a document type declaration end for the parser where
// they end for the filter, at their first ">". In XML a start tag whose name
// holds characters outside ASCII is left out with its end tag: the parser
// ends such names at characters the filter cannot tell apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "import/html_parser_options.h"

namespace corvel {

// The character the filter passes to the parser for an "&nbsp;" that starts
// the content of a phrasing element (span, font, b, ...) and is followed by
// more blanks. The parser would move a blank there out of the element and
// drop the next, so that such runs (an editor's indent, the output's runs of
// "&nbsp;") would lose one blank on every save; the loader turns it back into the blank "&nbsp;" stands for
// when it copies the text. A Unicode noncharacter: one in the input reaches
// the parser as U+FFFD.
constexpr uint32_t kInlineLeadingBlank = 0xFDD0;
constexpr char kInlineLeadingBlankUtf8[] = "\xEF\xB7\x90";

// The attribute of the td the filter puts into a row written without cells,
// where the parser would put an empty td of its own that the tree cannot tell
// from one of the input: the import drops it where earlier rows' spans take
// the row (DropFillersOfSpannedRows).
constexpr char kRowWithoutCellAttribute[] = "x-row-without-cell";

// The code of the filter's look-ahead past the end of the input, above every
// character's.
constexpr uint32_t kFilterEndCode = 0xFFFFFFFFu;

// Where the bytes come from. nextByte returns the next byte (0 to 255) or -1
// at the end; every byte value is data.
struct HTMLInputSource {
  int (*nextByte)(void *context);
  void *context;
  // Total bytes when known, else 0; sizes the parser's memory budget.
  size_t sizeHint;
  // When set, the bytes are taken a block at a time instead: it points
  // *bytes at the next block (valid until the next call) and returns its
  // length, 0 at the end.
  size_t (*nextBlock)(void *context, const uint8_t **bytes) = nullptr;
};

class HTMLInputFilter {
 public:
  // Elements open at once beyond which start tags are left out.
  static constexpr int kMaxOpenElements = 256;
  // Font elements open or waiting to be reopened beyond which further font
  // start tags are left out.
  static constexpr int kMaxOpenFonts = 16;
  // Parser stack depth beyond which start tags are left out.
  static constexpr size_t kParserStackBudget = 256 * 1024;
  // Attributes of one start tag, XML declaration or document type (its
  // quoted strings) beyond which the rest of it is left out.
  static constexpr uint32_t kMaxAttributes = 1000;

  HTMLInputFilter(const HTMLInputSource &source, HTMLCharEncoding encoding, bool xmlInput);

  // The next byte for the parser (UTF-8 for utf8 input, the input's own bytes
  // otherwise), or -1 at the end.
  // The parser asks for every byte twice (an end test, then the byte): while
  // output is waiting both are answered here without a call.
  int GetByte() {
    if (pushbackCount_ == 0 && outHead_ < outTail_) return out_[outHead_++];
    return GetByteRefilling();
  }
  void UngetByte(uint8_t byte);
  bool AtEnd() {
    if (pushbackCount_ > 0 || outHead_ < outTail_) return false;
    return AtEndRefilling();
  }

  // The stack address the parse started at; the filter measures the parser's
  // depth against it. 0 turns the measurement off.
  void SetStackBase(uintptr_t base) { stackBase_ = base; }

  uint32_t DroppedTags() const { return droppedTags_; }
  // Attributes left out past kMaxAttributes, in all elements together.
  uint32_t DroppedAttributes() const { return droppedAttributes_; }

 private:
  // One decoded character: its code for the lexing rules (for non-UTF-8
  // input a byte outside ASCII reads as kOther) and the bytes passed on.
  struct Unit {
    uint32_t code;
    uint8_t bytes[4];
    uint8_t length;
  };
  static constexpr uint32_t kOther = 0x80000000u;
  static constexpr size_t kLookahead = 128;
  static constexpr size_t kMaxName = 64;
  // Longer than any name of the entity table.
  static constexpr size_t kMaxEntityName = 32;

  enum class State { kContent, kTag, kQuotedValue, kComment, kDeclaration, kRawText };

  // Where the parser stands among the attributes of a start tag or an XML
  // declaration outside quoted values: before a name (blanks, "=" and quotes
  // are passed over there), in a name, after a name (an "=" or a quote leads
  // to its value), after the "=", or in an unquoted value.
  enum class AttributePart : uint8_t { kBeforeName, kName, kAfterName, kAfterEquals, kValue };
  // What one character is to the parser there.
  enum class AttributeEvent : uint8_t { kNone, kNewName, kOpensValue, kEndsTag };

  // Where the parser stands in a document type declaration: in the keyword
  // ("DOCTYPE") or the blanks after it, in the name, between parts, in a
  // keyword (PUBLIC, SYSTEM), in a quoted string, in the internal subset.
  enum class DoctypePart : uint8_t { kKeyword, kKeywordBlank, kName, kBetween, kWord, kQuoted, kSubset };

  struct OpenElement {
    char name[16];
    uint8_t flags;
    // Fonts waiting to be reopened outside this element when it is a table
    // or cell (the parser forgets those opened inside it).
    uint16_t savedPendingFonts;
  };

  struct Suppressed {
    char name[16];
    uint32_t count;
  };

  int GetByteRefilling();
  bool AtEndRefilling();

  // Input side.
  bool DecodeNext(Unit *unit);
  // Plain text of the content, of a tag or of a quoted value read straight
  // from the source block while nothing is looked ahead; false when it
  // passed nothing on.
  bool CopyPlainText();
  int ReadSourceByte();
  // The look-ahead is a ring of kLookahead units; a unit already decoded is
  // answered inline, the rest are decoded by PeekDecoding.
  const Unit *Peek(size_t offset) {
    if (offset < lookCount_) return &lookahead_[(lookStart_ + offset) % kLookahead];
    return PeekDecoding(offset);
  }
  const Unit *PeekDecoding(size_t offset);
  void Consume(size_t count);
  uint32_t PeekCode(size_t offset) {
    const Unit *unit = Peek(offset);
    return unit != nullptr ? unit->code : kFilterEndCode;
  }

  // Output side.
  void Emit(const Unit &unit) {
    if (unit.length == 1) {
      EmitByte(unit.bytes[0]);
    } else {
      EmitLonger(unit);
    }
  }
  // A unit of several bytes, or the one that stands for a leading blank.
  void EmitLonger(const Unit &unit);
  void EmitText(const char *text);
  void EmitByte(uint8_t byte) {
    if (muted_ || outTail_ >= sizeof out_) return;
    out_[outTail_++] = byte;
    ++emitted_;
  }
  // A line end of element content: a line feed in preformatted content, else a blank.
  void EmitLineEnd();
  // Takes the line end that begins with code: CR LF, CR or LF.
  void ConsumeLineEnd(uint32_t code);

  // One step of the lexer; false at the end of the input.
  bool Step();
  void StepContent();
  void StepTag();
  void StepQuotedValue();
  void StepComment();
  void StartDeclaration(const char *opening);
  void StepDeclaration();
  void StepRawText();
  void HandleLessThan();
  void HandleEntity(bool inContent);
  // Called before a start (or end) tag named name is passed on: a tr is
  // open that has had no cell yet and this tag closes it, so a marked td is
  // passed first.
  void MarkRowWithoutCell(const char *name, bool end);
  // "<![if !supportMisalignedColumns]>" comes next, or, after one, the
  // "<![endif]>" that closes it; counts it.
  bool MarksHelperRow();
  // A blank or another "&nbsp" comes next in the input.
  bool BlankFollows();
  size_t ReadName(size_t offset, char *lowerName, size_t *nameUnits);
  void EmitName(size_t offset, size_t units);
  void FinishTag(bool selfClosing);
  bool RawTextEndsAt(size_t offset);
  void SanitiseAfterLessThan();
  // Attributes. StartAttributes begins the count of a tag or declaration;
  // AdvanceAttributes moves the parser's view of it past one character
  // (outside quoted values); CountName counts a name that begins and, past
  // kMaxAttributes, leaves out the rest of the tag or declaration.
  void StartAttributes();
  AttributeEvent AdvanceAttributes(uint32_t code);
  // AdvanceAttributes, with the name that begins counted.
  AttributeEvent TakeAttributeCharacter(uint32_t code);
  // The character begins a name: AdvanceAttributes would say kNewName.
  bool BeginsName(uint32_t code) const;
  void CountName();
  // The XML declaration and the document type declaration, seen as the
  // parser sees them.
  void StepXmlDeclaration(const Unit &unit);
  void AdvanceDoctype(uint32_t code);
  // The declaration ends at its ">" (passed on unless the declaration is
  // left out): CloseDeclaration passes first what the parser needs to end it
  // there too.
  void EndDeclaration();
  void CloseDeclaration();

  // Nesting model.
  bool DecideStartTag(const char *name);
  // flags: the element's class, as ClassifyElement gives it.
  void PushElement(const char *name, uint8_t flags);
  void PopTo(int index, bool explicitEnd);
  bool HandleEndTag(const char *name);
  void CloseSiblings(const char *name, uint8_t flags);
  int CountOpenFonts() const;
  // True when an element of the content is open (a document type there is left out).
  bool DoctypeOutOfPlace() const;
  bool ParserTooDeep() const;
  void AddSuppressed(const char *name);
  bool TakeSuppressed(const char *name);

  HTMLInputSource source_;
  HTMLCharEncoding encoding_;
  bool xmlInput_;
  bool sourceEnded_ = false;
  // The block being read when the source gives blocks.
  const uint8_t *block_ = nullptr;
  size_t blockLength_ = 0;
  size_t blockAt_ = 0;
  int pendingSourceByte_ = -2;  // a byte read ahead by the UTF-8 decoder; -2 = none
  int iso2022State_ = 0;

  Unit lookahead_[kLookahead];
  size_t lookStart_ = 0;
  size_t lookCount_ = 0;

  uint8_t out_[1024];
  size_t outHead_ = 0;
  size_t outTail_ = 0;
  // Bytes passed on so far, and their count when the last start tag of a
  // phrasing element ended: an "&nbsp;" right after it goes to the parser as
  // kInlineLeadingBlank (see HandleEntity).
  uint64_t emitted_ = 0;
  uint64_t inlineOpenedAt_ = UINT64_MAX;
  // 1 between a helper row's section start and its end (see MarksHelperRow).
  int helperSections_ = 0;
  bool rowWithoutCell_ = false;
  uint8_t pushback_[16];
  size_t pushbackCount_ = 0;

  State state_ = State::kContent;
  // The tag being read.
  bool tagIsEnd_ = false;
  bool tagDropped_ = false;
  // The parser's view of the attributes of the tag or declaration being read
  // (see AttributePart), the names counted in it, and whether its rest is
  // left out.
  AttributePart attributePart_ = AttributePart::kBeforeName;
  // The character after the tag's name is yet to come (the parser takes it
  // with the name), and the name goes on past kMaxName.
  bool tagNameEnded_ = false;
  bool tagNameGoesOn_ = false;
  uint32_t nameLength_ = 0;  // characters of the name being read, counted up to 2
  bool nameEndsInDash_ = false;
  uint32_t attributes_ = 0;
  bool attributesCut_ = false;
  uint32_t droppedAttributes_ = 0;
  // Output is held back while a left-out tag is read.
  bool muted_ = false;
  char tagName_[kMaxName + 1] = {};
  // The class of the start tag being read (set when its name is read).
  uint8_t tagFlags_ = 0;
  char quote_ = '\0';
  // The declaration being read: its kind, the quote open in it, and the
  // last two characters passed on. A server section ends at serverEnd_
  // followed by ">"; the XML declaration keeps its place in attributePart_
  // and the quote of its open value in declarationQuote_; the document type
  // its place in doctypePart_ and the quote of its open string in
  // declarationQuote_.
  enum class Declaration { kBang, kSection, kCData, kInstruction, kXml, kDoctype, kServer };
  Declaration declaration_ = Declaration::kBang;
  char declarationQuote_ = '\0';
  char declarationLast_[2] = {};
  char serverEnd_ = '\0';
  DoctypePart doctypePart_ = DoctypePart::kKeyword;
  // Raw text (script, style): the element that ends it, and whether an HTML
  // comment inside it is open.
  char rawName_[16] = {};
  bool rawComment_ = false;

  OpenElement open_[kMaxOpenElements];
  int openCount_ = 0;
  int preDepth_ = 0;
  int pendingFonts_ = 0;
  Suppressed suppressed_[64];
  int suppressedCount_ = 0;
  uint32_t droppedTags_ = 0;
  uintptr_t stackBase_ = 0;
};

}  // namespace corvel
