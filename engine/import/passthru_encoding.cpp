// Pass-thru stretches of HTML held in a body, made visible text before the
// parser reads the body: each stretch between the start and end texts
// becomes "[" + its markup escaped + "]", and the body's own pass-thru
// brackets are split around it so that no escaped stretch lies inside one.
#include <cstring>
#include <new>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_import.h"
#include "corvel/record_primitives.h"
#include "import/html_body_source.h"
#include "import/import_buffer.h"
#include "import/import_memory.h"
#include "notes_standin.h"

using namespace corvel;

namespace {

// Carried from one text record to the next, so that a stretch may start in one record and end in a
// later one. inRange holds from the start text until the end text. afterStart holds from the start
// text until the first byte after it is handled. inBracket follows the body's
// CDHTMLBEGIN/CDHTMLEND markers. split records that a bracket was closed in front of the current
// stretch and must be reopened after it ends.
struct PassthruWalk {
  bool inRange = false;
  bool afterStart = false;
  bool inBracket = false;
  bool split = false;
};

// Callers keep position below length, so length - position cannot wrap. An empty word never
// matches.
bool BeginsAt(const char *text, size_t length, size_t position, const char *word, size_t wordLength) {
  return wordLength > 0 && wordLength <= length - position && std::memcmp(text + position, word, wordLength) == 0;
}

// An 8-byte record with the signature at offset 0, its length (8) at offset 2 and zeros after.
// Returns null when the import's allocation check says to fail.
CDRecordNode *NewMarkerNode(uint16_t signature) {
  if (ImportAllocationShouldFail()) return nullptr;
  uint8_t record[8] = {};
  WriteU16(record, 0, signature);
  WriteU16(record, 2, sizeof record);
  return MakeRecordNode(record, signature, sizeof record, 0);
}

// Drops a text payload: the rewritten record data is what is read from now on.
void DropTextPayload(CDRecordNode *node) {
  if (node->payload == nullptr || node->signature != CDTEXT) return;
  FreeRecordPayload(node);
}

// Gives the node the new text (head + text), split over further text records
// of the same head after it when it is longer than one record can carry.
// Returns the last node holding the text, or null when memory runs out.
CDRecordNode *ReplaceText(BodyContext *body, CDRecordNode *node, const uint8_t *head, const char *text,
                          size_t length) {
  CDRecordNode *last = node;
  size_t done = 0;
  bool first = true;
  do {
    // Each piece is as long as LmbcsFitLength allows within kMaxTextRecordText. If nothing fits
    // but text remains, one byte is taken so the loop still advances. Empty text runs the loop
    // once and leaves the node with a header-only record.
    size_t piece = LmbcsFitLength(text + done, length - done, kMaxTextRecordText);
    if (piece == 0 && done < length) piece = 1;
    uint32_t recordLength = static_cast<uint32_t>(CDTextLayout::kText + piece);
    // The record keeps the original header, with its length field at offset 2 rewritten. An odd
    // length gets a zero fill byte after the text.
    char *data = ImportAllocationShouldFail() ? nullptr : new (std::nothrow) char[PaddedRecordLength(recordLength)];
    if (data == nullptr) return nullptr;
    std::memcpy(data, head, CDTextLayout::kText);
    WriteU16(data, 2, static_cast<uint16_t>(recordLength));
    if (piece > 0) std::memcpy(data + CDTextLayout::kText, text + done, piece);
    if (recordLength & 1) data[recordLength] = 0;
    // The first piece reuses the node itself. Its old payload and owned data are released before
    // the new data takes their place.
    if (first) {
      DropTextPayload(node);
      if (node->flags & kNodeOwnsData) delete[] node->data;
      node->data = data;
      node->length = recordLength;
      node->flags |= kNodeOwnsData;
      first = false;
    } else {
      // Later pieces get the node's signature and record number and are inserted after the
      // previous piece, which keeps the text in order.
      CDRecordNode *extra = new (std::nothrow) CDRecordNode;
      if (extra == nullptr) {
        delete[] data;
        return nullptr;
      }
      extra->signature = node->signature;
      extra->length = recordLength;
      extra->flags = kNodeOwnsData;
      extra->data = data;
      extra->recordNumber = node->recordNumber;
      InsertRecordNodeAfter(body, last, extra);
      last = extra;
    }
    done += piece;
  } while (done < length);
  return last;
}

bool AppendEscaped(ImportBuffer *out, char byte) {
  const char *entity = MarkupEntity(byte);
  return entity != nullptr ? out->AppendText(entity) : out->AppendByte(byte);
}

}  // namespace

// Nothing changes and kOk is returned when the state lacks either text or either text is empty.
// kStatusNoMemory is returned as soon as any allocation fails.
ZarnoStatus EncodePassthruHTML(BodyContext *body, HTMLImportState *state) {
  if (body == nullptr || state == nullptr || state->passthruStart == nullptr || state->passthruEnd == nullptr) {
    return kOk;
  }
  const char *start = state->passthruStart;
  const char *end = state->passthruEnd;
  const size_t startLength = std::strlen(start);
  const size_t endLength = std::strlen(end);
  if (startLength == 0 || endLength == 0) return kOk;

  PassthruWalk walk;
  ImportBuffer out;
  for (CDRecordNode *node = GetNextCDRecord(body, nullptr); node != nullptr; node = GetNextCDRecord(body, node)) {
    // Markers only move the bracket state. They are never rewritten.
    if (node->signature == CDHTMLBEGIN) {
      walk.inBracket = true;
      continue;
    }
    if (node->signature == CDHTMLEND) {
      walk.inBracket = false;
      continue;
    }
    if ((node->signature != CDTEXT && node->signature != CDRTLTEXT) || node->data == nullptr ||
        node->length < CDTextLayout::kText) {
      continue;
    }
    const char *text = node->data + CDTextLayout::kText;
    const size_t length = node->length - CDTextLayout::kText;
    if (!walk.inRange && length < startLength) continue;

    out.Clear();
    // A record is rewritten only when it begins inside a stretch or a start text is found in it.
    bool touched = walk.inRange;
    bool reopen = false;
    for (size_t position = 0; position < length;) {
      if (!walk.inRange) {
        if (BeginsAt(text, length, position, start, startLength)) {
          // A start found inside the body's bracket closes the bracket in front of this record, so
          // the escaped text lies outside it. split asks for the bracket to be reopened once the
          // stretch ends.
          if (walk.inBracket) {
            CDRecordNode *close = NewMarkerNode(CDHTMLEND);
            if (close == nullptr) return kStatusNoMemory;
            InsertRecordNodeBefore(body, node, close);
            walk.inBracket = false;
            walk.split = true;
          }
          if (!out.AppendByte('[')) return kStatusNoMemory;
          walk.inRange = walk.afterStart = touched = true;
          position += startLength;
        } else {
          if (!out.AppendByte(text[position])) return kStatusNoMemory;
          ++position;
        }
        continue;
      }
      // An empty comment is placed right after "[" unless the markup opens with '<'. With start
      // "{{" and end "}}", the text "a{{x}}" becomes "a[<!-- -->x]".
      if (walk.afterStart && text[position] != '<' && !out.AppendText("<!-- -->")) return kStatusNoMemory;
      if (BeginsAt(text, length, position, end, endLength)) {
        if (!out.AppendByte(']')) return kStatusNoMemory;
        walk.inRange = walk.afterStart = false;
        position += endLength;
        if (walk.split) {
          reopen = true;
          walk.split = false;
          walk.inBracket = true;
        }
        continue;
      }
      // A multibyte character is copied whole, without escaping. If the byte count is an error or
      // zero, 1 is used. The count is clipped to the bytes left in the record. Single bytes go
      // through MarkupEntity.
      uint16_t bytes = 1;
      if (NotesCharactersToBytes(text + position, 1, &bytes, 0) != 0 || bytes == 0) bytes = 1;
      if (bytes > length - position) bytes = static_cast<uint16_t>(length - position);
      bool ok = bytes > 1 ? out.Append(text + position, bytes) : AppendEscaped(&out, text[position]);
      if (!ok) return kStatusNoMemory;
      walk.afterStart = false;
      position += bytes;
    }
    if (!touched) continue;
    // The header is copied first because ReplaceText frees the node's data.
    uint8_t head[CDTextLayout::kText];
    std::memcpy(head, node->data, sizeof head);
    CDRecordNode *last = ReplaceText(body, node, head, out.Data(), out.Size());
    if (last == nullptr) return kStatusNoMemory;
    if (reopen) {
      CDRecordNode *open = NewMarkerNode(CDHTMLBEGIN);
      if (open == nullptr) return kStatusNoMemory;
      InsertRecordNodeAfter(body, last, open);
      last = open;
    }
    // The walk resumes after the last inserted node, so the new pieces and the marker are not
    // scanned again.
    node = last;
  }
  return kOk;
}
