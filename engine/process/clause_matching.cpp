// Whether a record begins or ends an instance of a clause's target.
#include <cstring>
#include <iterator>

#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/rt_chunk.h"
#include "process/record_view.h"

using corvel::CDTableCellLayout;
using corvel::CDTextLayout;

namespace corvel {

uint32_t HeaderLengthOf(const char *record) {
  if (record == nullptr) return 0;
  switch (HeaderFormOfFirstWord(ReadU16(record, 0))) {
    case CDHeaderForm::kLong:
      return ReadU32(record, 2);
    case CDHeaderForm::kWord:
      return ReadU16(record, 2);
    case CDHeaderForm::kByte:
    default:
      return ReadU8(record, 1);
  }
}

RecordView ViewOfRecord(const char *record, uint16_t signature, const ChunkProcessState *state) {
  if (state != nullptr && state->currentNode != nullptr && state->currentNode->data == record) {
    return RecordView{record, state->currentNode->length, signature};
  }
  return RecordView{record, HeaderLengthOf(record), signature};
}

namespace {
inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
}  // namespace

bool TextEqualsNoCase(const char *a, const char *b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool TextContainsNoCase(const char *text, size_t textLength, const char *pattern, size_t patternLength) {
  if (patternLength > textLength) return false;
  for (size_t i = 0; i + patternLength <= textLength; ++i) {
    if (TextEqualsNoCase(text + i, pattern, patternLength)) return true;
  }
  return false;
}

}  // namespace corvel

using corvel::RecordView;

namespace {

constexpr size_t kTextHeaderSize = CDTextLayout::kText;
// Hotspot begin records: the flags DWORD after the hotspot type WORD.
constexpr size_t kHotspotFlagsOffset = 6;
constexpr uint32_t kActionHotspotCodeFlags = 0x10 | 0x100;  // formula or script
// 0xFF68: the second data word (after the 4-byte header and the first word).
constexpr size_t kRegionWordOffset = 6;
constexpr uint16_t kRegionEndBit = 0x0002;
// How far the identifier/name record of a beginning record is looked for.
constexpr int kIdNameSearchLimit = 64;

bool IsTextTargetType(uint16_t type) {
  switch (type) {
    case kTargetText:
    case kTargetStylizedText:
    case kTargetNonBlankText:
    case kTargetHTML:
    case kTargetXML:
    case kTargetXHTML:
    case kTargetDelimitedHTML:
      return true;
    default:
      return false;
  }
}

bool IsParagraphType(uint16_t type) { return type == kTargetParagraph || type == kTargetParagraphList; }

// The node that holds the record being matched: the state's current node.
CDRecordNode *NodeAfterCurrent(const ChunkProcessState *state) {
  return state->currentNode != nullptr ? state->currentNode->next : nullptr;
}

bool IsMember(const TargetSignatureRow &row, uint16_t signature) {
  return corvel::SignatureIn(row.memberSignatures, signature);
}

// Innermost open begin record whose bracketed signature is (or is not) one of
// the row's begin signatures; 0 when there is none.
uint16_t OpenBracket(const ChunkProcessState *state, const TargetSignatureRow &row, bool amongBegins) {
  uint32_t depth = state->beginDepth < corvel::kMaxBeginDepth ? state->beginDepth : corvel::kMaxBeginDepth;
  for (uint32_t level = depth; level >= 1; --level) {
    uint16_t bracketed = state->beginStack[level];
    if (bracketed != 0 && corvel::SignatureIn(row.beginSignatures, bracketed) == amongBegins) return bracketed;
  }
  return 0;
}

bool Wanted(const chunkdef_info *clause, uint32_t number) {
  if (clause->rangeCount == 0) return true;
  size_t ranges = clause->rangeCount < corvel::kMaxClauseRanges ? clause->rangeCount : corvel::kMaxClauseRanges;
  for (size_t i = 0; i < ranges; ++i) {
    uint16_t start = clause->rangeStart[i];
    uint16_t end = clause->rangeEnd[i];
    if (end > start ? (number >= start && number <= end) : number == start) return true;
  }
  return false;
}

// The number of the instance a record ends. A table ends the table begun
// last at its own depth, which the walk has already left; a nested table
// begun inside it does not make it a later table.
uint32_t InstanceThatEnds(const chunkdef_info *clause, const ChunkProcessState *state) {
  if (clause->targetType == kTargetTable) {
    const uint64_t depth = static_cast<uint64_t>(state->tableDepth) + 1;
    if (depth < std::size(clause->tableInstanceAtDepth) && clause->tableInstanceAtDepth[depth] != 0)
      return clause->tableInstanceAtDepth[depth];
  }
  return clause->instanceCount;
}

// The text record that tells a text test of the record at the current node:
// the record itself, or the text that a CDBEGIN or a text effect record
// introduces.
bool FindOwnTextRecord(const RecordView &record, const ChunkProcessState *state, RecordView *text) {
  CDRecordNode *next = NodeAfterCurrent(state);
  if (corvel::IsTextRecord(record.signature)) {
    *text = record;
    return true;
  }
  if (record.signature == CDBEGIN && corvel::IsTextRecord(corvel::BracketedSignature(record)) && next != nullptr &&
      corvel::IsTextRecord(next->signature)) {
    *text = corvel::ViewOf(next);
    return true;
  }
  if (record.signature == CDTEXTEFFECT && next != nullptr) {
    if (next->signature == CDTEXT) {
      *text = corvel::ViewOf(next);
      return true;
    }
    CDRecordNode *after = next->next;
    if (next->signature == CDBEGIN && corvel::BracketedSignature(corvel::ViewOf(next)) == CDTEXT && after != nullptr &&
        after->signature == CDTEXT) {
      *text = corvel::ViewOf(after);
      return true;
    }
  }
  return false;
}

// The first text record with text at or after the current node.
bool FindTextAhead(const RecordView &record, const ChunkProcessState *state, RecordView *text) {
  if (record.signature == CDTEXT && record.length > kTextHeaderSize) {
    *text = record;
    return true;
  }
  for (CDRecordNode *node = NodeAfterCurrent(state); node != nullptr; node = node->next) {
    if (node->signature == CDTEXT && node->length > kTextHeaderSize) {
      *text = corvel::ViewOf(node);
      return true;
    }
  }
  return false;
}

// The text of a text record, as long as the record's length says.
const char *TextOf(const RecordView &text, size_t *length) {
  *length = text.length > kTextHeaderSize ? text.length - kTextHeaderSize : 0;
  return text.data + kTextHeaderSize;
}

bool TextTest(const RecordView &text, uint16_t mode, const char *match) {
  size_t textLength = 0;
  const char *body = TextOf(text, &textLength);
  size_t matchLength = std::strlen(match);
  switch (mode) {
    case kMatchExact:
      return textLength == matchLength && corvel::TextEqualsNoCase(body, match, matchLength);
    case kMatchStarts:
      return textLength >= matchLength && corvel::TextEqualsNoCase(body, match, matchLength);
    case kMatchEnds:
      return textLength >= matchLength && corvel::TextEqualsNoCase(body + textLength - matchLength, match, matchLength);
    case kMatchSubstring:
      return corvel::TextContainsNoCase(body, textLength, match, matchLength);
    default:
      return true;
  }
}

bool TextEndsWith(const RecordView &text, const char *terminator) {
  if (terminator == nullptr) return false;
  size_t textLength = 0;
  const char *body = TextOf(text, &textLength);
  size_t length = std::strlen(terminator);
  return textLength >= length && corvel::TextEqualsNoCase(body + textLength - length, terminator, length);
}

// ID and NAME matches compare the identifier or the name of the CDIDNAME (or
// cell CDIDNAME) record that belongs to the beginning record, exactly. The
// record is looked for from the current node up to the first CDEND, for at
// most kIdNameSearchLimit records; a beginning record without one passes.
bool IdNameTest(const RecordView &record, const ChunkProcessState *state, uint16_t mode, const char *match) {
  RecordView idName{};
  bool found = false;
  if (record.signature == CDIDNAME || record.signature == CDCELLIDNAME) {
    idName = record;
    found = true;
  }
  int searched = 0;
  for (CDRecordNode *node = NodeAfterCurrent(state); !found && node != nullptr && searched < kIdNameSearchLimit;
       node = node->next, ++searched) {
    if (node->signature == CDIDNAME || node->signature == CDCELLIDNAME) {
      idName = corvel::ViewOf(node);
      found = true;
    } else if (node->signature == CDEND) {
      break;
    }
  }
  if (!found) return true;

  // Six text lengths at 4 to 14 (id, class, style, title, other, name), the
  // texts from 26 in that order.
  constexpr size_t kLengths = 4;
  constexpr size_t kTexts = 26;
  uint16_t lengths[6] = {};
  for (size_t i = 0; i < 6; ++i) {
    if (!corvel::ReadWordAt(idName, kLengths + 2 * i, &lengths[i])) return false;
  }
  size_t offset = kTexts;
  size_t wanted = mode == kMatchId ? 0 : 5;
  for (size_t i = 0; i < wanted; ++i) offset += lengths[i];
  size_t length = lengths[wanted];
  if (offset + length > idName.length) return false;
  return length == std::strlen(match) && std::memcmp(idName.data + offset, match, length) == 0;
}

}  // namespace

int MatchInitiator(chunkdef_info *clause, const char *record, uint16_t signature, uint16_t previousSignature,
                   uint32_t *oneRecord, ChunkProcessState *state) {
  if (oneRecord != nullptr) *oneRecord = 0;
  if (clause == nullptr || record == nullptr || state == nullptr) return 0;
  static const TargetSignatureRow kEveryRecord{};
  const uint16_t type = clause->targetType;
  const TargetSignatureRow *found = TargetSignaturesOf(type);
  const TargetSignatureRow &row = found != nullptr ? *found : kEveryRecord;
  const RecordView self = corvel::ViewOfRecord(record, signature, state);
  CDRecordNode *next = NodeAfterCurrent(state);
  const bool isBegin = signature == CDBEGIN;
  const uint16_t bracketed = corvel::BracketedSignature(self);

  // A popup hotspot begin right after a hotspot begin is part of that hotspot.
  if (signature == CDPOPUPHOTSPOTBEGIN && previousSignature == CDHOTSPOTBEGIN) return 0;

  if (IsParagraphType(type)) {
    if (signature == CDPABREFERENCE &&
        (previousSignature == CDPABDEFINITION || previousSignature == CDPARAGRAPH || previousSignature == CDPABHIDE)) {
      return 0;
    }
    if (signature == CDPABDEFINITION &&
        (previousSignature == CDPARAGRAPH || next == nullptr || next->signature == CDSTYLENAME)) {
      return 0;
    }
    if (state->regionFlag != 0 && signature != CDSKIPSWITCH) return 0;
  }

  if (IsTextTargetType(type) && (corvel::IsTextRecord(signature) || (isBegin && corvel::IsTextRecord(bracketed))) &&
      (previousSignature == CDTEXTEFFECT || previousSignature == 0xFFE5)) {
    return 0;
  }

  // NonBlankText begins only where text with characters comes before the
  // next cell, hotspot end or paragraph reference.
  if (type == kTargetNonBlankText) {
    auto decides = [](uint16_t s) {
      return corvel::IsTextRecord(s) || corvel::IsTableCellSignature(s) || corvel::IsHotspotEndRecord(s) ||
             s == CDPABREFERENCE;
    };
    RecordView decisive{};
    if (decides(signature)) {
      decisive = self;
    } else {
      for (CDRecordNode *node = next; node != nullptr; node = node->next) {
        if (decides(node->signature)) {
          decisive = corvel::ViewOf(node);
          break;
        }
      }
    }
    if (!corvel::IsTextRecord(decisive.signature) || decisive.length <= kTextHeaderSize) return 0;
  }

  // A table that a pre-table record already counted.
  if (type == kTargetTable && corvel::IsTableBeginSignature(signature) && state->preTableSeen != 0) return 0;

  // The effective record: for a CDBEGIN, the record it brackets.
  RecordView effective = self;
  if (isBegin) {
    if (clause->relation != kRelationInside && !corvel::SignatureIn(row.bracketSignatures, bracketed)) return 0;
    CDRecordNode *target = nullptr;
    for (CDRecordNode *node = next; node != nullptr; node = node->next) {
      if (node->signature == bracketed) {
        target = node;
        break;
      }
      if (node->signature == CDBEGIN || node->signature == CDEND) break;
    }
    if (target == nullptr) target = next;
    if (target != nullptr) effective = corvel::ViewOf(target);
  }

  // Inside an instance whose own records are passed over: the first record
  // that is not one of them is the start.
  const bool pendingInside = clause->relation == kRelationInside && clause->pending != 0;
  const bool rowBeforePendingColumn =
      clause->relation == kRelationContains && type == kTargetRow && clause->nextClause != nullptr &&
      clause->nextClause->targetType == kTargetColumn && clause->nextClause->relation == kRelationInside &&
      clause->nextClause->pending != 0;
  if (pendingInside || rowBeforePendingColumn) {
    if (isBegin || signature == CDEND) return IsMember(row, bracketed) ? 0 : 1;
    uint16_t foreign = OpenBracket(state, row, false);
    if (foreign != 0) return IsMember(row, foreign) ? 0 : 1;
    return IsMember(row, effective.signature) ? 0 : 1;
  }

  // Records inside a bracket of the target belong to the instance it opened.
  if (!isBegin && OpenBracket(state, row, true) != 0) return 0;

  const bool firstOfItem = corvel::OpensItemContent(state->currentNode);
  const bool candidate = type == kTargetRecord || type == kTargetEverything || (IsParagraphType(type) && firstOfItem) ||
                         corvel::SignatureIn(row.beginSignatures, effective.signature);
  if (!candidate) return 0;

  // Cells of nested tables do not count.
  if ((type == kTargetRow || type == kTargetColumn) && corvel::IsTableCellSignature(effective.signature) &&
      clause->previousClause != nullptr && state->tableDepth != clause->previousClause->savedTableDepth) {
    return 0;
  }

  if (row.kindCount > 0) {
    uint16_t kind = 0;
    if (!corvel::ReadWordAt(effective, row.kindPosition, &kind)) return 0;
    bool known = false;
    for (uint16_t i = 0; i < row.kindCount && i < 3; ++i) known |= row.kinds[i] == kind;
    if (!known) return 0;
  }
  if (type == kTargetActionHotspot) {
    uint32_t flags = 0;
    if (!corvel::ReadDwordAt(effective, kHotspotFlagsOffset, &flags) || (flags & kActionHotspotCodeFlags) == 0) {
      return 0;
    }
  }
  if (row.excludedCount > 0) {
    uint32_t flags = 0;
    if (!corvel::ReadDwordAt(effective, row.excludedPosition, &flags)) return 0;
    for (uint16_t i = 0; i < row.excludedCount && i < 3; ++i) {
      if ((flags & row.excludedMasks[i]) != 0) return 0;
    }
  }
  if (row.requiredCount > 0) {
    uint32_t flags = 0;
    if (!corvel::ReadDwordAt(effective, row.requiredPosition, &flags)) return 0;
    bool any = false;
    for (uint16_t i = 0; i < row.requiredCount && i < 3; ++i) any |= (flags & row.requiredMasks[i]) != 0;
    if (!any) return 0;
  }

  if (clause->matchMode != kMatchNone && (row.textInitiator != nullptr || clause->matchText != nullptr) &&
      !pendingInside) {
    if ((clause->matchMode == kMatchId || clause->matchMode == kMatchName) && clause->matchText != nullptr) {
      if (!IdNameTest(self, state, clause->matchMode, clause->matchText)) return 0;
    } else {
      RecordView text{};
      bool haveText = (type == kTargetText || clause->matchText == nullptr) ? FindOwnTextRecord(self, state, &text)
                                                                            : FindTextAhead(self, state, &text);
      if (!haveText) return 0;
      if (clause->matchText != nullptr) {
        if (!TextTest(text, clause->matchMode, clause->matchText)) return 0;
      } else {
        size_t textLength = 0;
        const char *body = TextOf(text, &textLength);
        size_t initiatorLength = std::strlen(row.textInitiator);
        if (textLength < initiatorLength || !corvel::TextEqualsNoCase(body, row.textInitiator, initiatorLength)) {
          return 0;
        }
      }
    }
  }

  if (type == kTargetRow || type == kTargetColumn) {
    uint8_t number = 0;
    size_t offset = type == kTargetRow ? CDTableCellLayout::kRow : CDTableCellLayout::kColumn;
    if (!corvel::ReadByteAt(effective, offset, &number)) return 0;
    clause->instanceCount = static_cast<uint16_t>(number + 1);
  } else if (clause->instanceCount < 0xFFFF) {
    ++clause->instanceCount;
  }
  // The walk has raised the depth for this table already.
  if (type == kTargetTable && state->tableDepth < std::size(clause->tableInstanceAtDepth)) {
    clause->tableInstanceAtDepth[state->tableDepth] = clause->instanceCount;
  }
  // A survey's walk notes where each instance of its clause begins and
  // takes none (see corvel::InstanceSurvey).
  if (state->survey != nullptr && clause == state->survey->clause) {
    corvel::NoteInstanceReached(state->survey, clause->instanceCount, state->recordNumber);
    return 0;
  }
  if (!Wanted(clause, clause->instanceCount)) return 0;

  if (oneRecord != nullptr) {
    if (isBegin || (IsTextTargetType(type) && effective.signature == CDTEXTEFFECT)) {
      *oneRecord = 0;
    } else {
      *oneRecord = row.oneRecord;
    }
  }
  if (type == kTargetStylizedText && corvel::IsTextRecord(effective.signature) && effective.length >= kTextHeaderSize) {
    std::memcpy(clause->instanceFont, effective.data + CDTextLayout::kFontId, sizeof clause->instanceFont);
  }
  if (clause->relation == kRelationInside && IsMember(row, effective.signature)) clause->pending = 1;
  return 1;
}

namespace {

int Terminates(chunkdef_info *clause, const RecordView &self, uint16_t previousSignature, uint32_t *endsBefore,
               int initiatorMatched, ChunkProcessState *state) {
  static const TargetSignatureRow kEveryRecord{};
  const uint16_t type = clause->targetType;
  const TargetSignatureRow *found = TargetSignaturesOf(type);
  const TargetSignatureRow &row = found != nullptr ? *found : kEveryRecord;
  const uint16_t signature = self.signature;
  const uint16_t bracketed = corvel::BracketedSignature(self);
  CDRecordNode *next = NodeAfterCurrent(state);
  auto nextBracketsImageMap = [&]() {
    return next != nullptr && next->signature == CDBEGIN &&
           corvel::BracketedSignature(corvel::ViewOf(next)) == CDIMAGEMAP;
  };

  if (signature == CDPOPUPHOTSPOTBEGIN && previousSignature == CDHOTSPOTBEGIN) return 0;

  if (row.textTerminators[0] != nullptr) {
    RecordView text{};
    if (!FindOwnTextRecord(self, state, &text)) return 0;
    if (!TextEndsWith(text, row.textTerminators[0]) && !TextEndsWith(text, row.textTerminators[1])) return 0;
  }

  if (signature == CDEND) {
    if (type == kTargetOleObject) {
      if (bracketed != CDOLEBEGIN) return 0;
    } else if (type == kTargetGraphic) {
      if (bracketed == CDGRAPHIC && nextBracketsImageMap()) return 0;
      if (bracketed != CDGRAPHIC) *endsBefore = 1;
    } else if (!corvel::SignatureIn(row.endSignatures, bracketed)) {
      return 0;
    }
  } else if (OpenBracket(state, row, true) != 0) {
    if (clause->relation == kRelationInside) return corvel::SignatureIn(row.endSignatures, signature) ? 1 : 0;
    return 0;
  }

  if (type == kTargetStylizedText || type == kTargetRawText) {
    if (signature != CDTEXT) return 1;
    // A run of text in one font is one instance; another font ends it.
    if (type == kTargetStylizedText) {
      if (self.length < kTextHeaderSize ||
          std::memcmp(self.data + CDTextLayout::kFontId, clause->instanceFont, sizeof clause->instanceFont) != 0) {
        return 1;
      }
      return 0;
    }
  }

  const bool otherTable = corvel::IsTableCellSignature(signature) && clause->previousClause != nullptr &&
                          clause->previousClause->savedTableDepth != state->tableDepth;
  if (type == kTargetRow) {
    if (corvel::IsTableEndSignature(signature)) return 1;
    if (corvel::IsTableCellSignature(signature)) {
      if (otherTable) return 0;
      uint8_t column = 0;
      return corvel::ReadByteAt(self, CDTableCellLayout::kColumn, &column) && column == 0 ? 1 : 0;
    }
    return 0;
  }
  if (type == kTargetColumn) {
    if (corvel::IsTableCellSignature(signature) || corvel::IsTableEndSignature(signature)) return otherTable ? 0 : 1;
    return 0;
  }

  if (type == kTargetGraphic) {
    const bool imagePart =
        (signature >= 0x95 && signature <= 0xA0) || signature == CDIMAGEHEADER || signature == CDIMAGESEGMENT ||
        signature == CDALTTEXT || signature == CDCAPTION || signature == CDIDNAME || signature == CDIMAGEMAP ||
        signature == CDAREAELEMENT || signature == CDEVENT || signature == CDSTORAGELINK ||
        ((signature == CDBEGIN || signature == CDEND) && (bracketed == CDIMAGEMAP || bracketed == CDAREAELEMENT));
    if (imagePart && !(signature == CDGRAPHIC && !initiatorMatched)) return 0;
    if (signature == CDEND && bracketed == CDGRAPHIC) {
      *endsBefore = 0;
      if (nextBracketsImageMap()) return 0;
    } else if (signature != CDEND) {
      *endsBefore = row.endsBefore;
    }
    return Wanted(clause, clause->instanceCount) ? 1 : 0;
  }

  if (IsParagraphType(type)) {
    // A reference right after the paragraph record, the definition or the
    // hide-when formula is the paragraph's own (the records MatchInitiator
    // does not take as a start either).
    const bool breaksParagraph =
        signature == CDPARAGRAPH ||
        (signature == CDPABREFERENCE && previousSignature != CDPARAGRAPH && previousSignature != CDPABDEFINITION &&
         previousSignature != CDPABHIDE) ||
        corvel::IsTableBeginSignature(signature) || corvel::IsTableCellSignature(signature) ||
        corvel::IsTableEndSignature(signature) || signature == CDPRETABLE;
    if (breaksParagraph && !initiatorMatched) {
      *endsBefore = 1;
      return 1;
    }
    uint16_t region = 0;
    if (signature == CDSKIPSWITCH && corvel::ReadWordAt(self, kRegionWordOffset, &region) && (region & kRegionEndBit)) {
      *endsBefore = 0;
      return 1;
    }
    return 0;
  }

  // Nothing ends an Everything target; every record is a whole Record.
  if (type == kTargetEverything) return 0;
  if (type != kTargetRecord && signature != CDEND) {
    if (!corvel::SignatureIn(row.endSignatures, signature)) return 0;
    *endsBefore = row.endsBefore;
  }
  return Wanted(clause, InstanceThatEnds(clause, state)) ? 1 : 0;
}

}  // namespace

int MatchTerminator(chunkdef_info *clause, const char *record, uint16_t signature, uint16_t previousSignature,
                    uint32_t *selected, uint32_t *endsBefore, int initiatorMatched, ChunkProcessState *state) {
  uint32_t before = 0;
  int result = 0;
  if (clause != nullptr && record != nullptr && state != nullptr) {
    result = Terminates(clause, corvel::ViewOfRecord(record, signature, state), previousSignature, &before,
                        initiatorMatched, state);
  }
  if (endsBefore != nullptr) *endsBefore = result ? before : 0;
  if (selected != nullptr) *selected = static_cast<uint32_t>(result);
  return result;
}
