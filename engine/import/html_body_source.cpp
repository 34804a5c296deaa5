/*
 * Feeds the HTML parser from a rich-text body's records, byte by byte or block by block. The
 * constructor positions the body on its first text or paragraph record. NextStep then loads each
 * text record's bytes into text_ once, translating LMBCS to UTF-8 when asked. It moves on through
 * Advance, which reports each paragraph record as one blank. The body's currentNode and
 * readPosition hold the reading state between calls, together with loaded_, position_, ended_ and
 * failed_.
 */
#include "import/html_body_source.h"

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/cd_records.h"
#include "notes_standin.h"

namespace corvel {

namespace {

// Character set id handed to NotesLoadCharsetTable for the UTF-8 translation table.
constexpr uint16_t kCharsetUtf8 = 171;
// LMBCS handed to the translation at once; its UTF-8 form (at most two bytes
// for every LMBCS byte) stays inside the 16-bit output length.
constexpr size_t kTranslationPiece = 16384;

bool IsParagraph(const CDRecordNode *node) { return node->signature == CDPARAGRAPH; }

// Trampolines that let the plain-function HTMLInputSource call back into the BodyInputSource
// passed as its context.
int ByteSource(void *context) { return static_cast<BodyInputSource *>(context)->NextByte(); }

size_t BlockSource(void *context, const uint8_t **bytes) {
  return static_cast<BodyInputSource *>(context)->NextBlock(bytes);
}

}  // namespace

bool IsTextRecordWithText(const CDRecordNode *node) {
  if (node == nullptr || (node->signature != CDTEXT && node->signature != CDRTLTEXT)) return false;
  size_t length = 0;
  RecordText(node, &length);
  return length > 0;
}

// The payload is used only for CDTEXT, so CDRTLTEXT always reads the bytes after its header. A
// record of kText + 5 bytes yields those 5 bytes, and one no longer than its header yields null
// with length 0.
const char *RecordText(const CDRecordNode *node, size_t *length) {
  *length = 0;
  if (node->signature == CDTEXT && node->payload != nullptr) {
    const auto *payload = static_cast<const TextPayload *>(node->payload);
    if (payload->text != nullptr) {
      *length = payload->length;
      return payload->text;
    }
  }
  if (node->data == nullptr || node->length <= CDTextLayout::kText) return nullptr;
  *length = node->length - CDTextLayout::kText;
  return node->data + CDTextLayout::kText;
}

BodyInputSource::BodyInputSource(BodyContext *body, bool toUtf8) : body_(body), toUtf8_(toUtf8) {
  if (body_ == nullptr) return;
  // Reading starts after the body's current record (at its first record
  // when none is current), at the first text record with text or paragraph.
  CDRecordNode *node = GetNextCDRecord(body_, body_->currentNode);
  while (node != nullptr && !IsTextRecordWithText(node) && !IsParagraph(node)) node = GetNextCDRecord(body_, node);
  body_->currentNode = node;
  body_->readPosition = nullptr;
  if (node == nullptr) ended_ = true;
  if (node != nullptr && IsTextRecordWithText(node)) {
    size_t length = 0;
    body_->readPosition = RecordText(node, &length);
  }
}

HTMLInputSource BodyInputSource::Source() { return HTMLInputSource{ByteSource, this, 0, BlockSource}; }

bool BodyInputSource::Advance(bool *blank) {
  *blank = false;
  CDRecordNode *node = body_->currentNode;
  // Clearing readPosition and loaded_ makes NextStep reload text_ from whatever record this call
  // settles on.
  body_->readPosition = nullptr;
  loaded_ = false;
  while (true) {
    node = GetNextCDRecord(body_, node);
    body_->currentNode = node;
    if (node == nullptr) {
      ended_ = true;
      return false;
    }
    // A paragraph record stays current with no read position, so the next NextStep calls Advance
    // again and moves past it.
    if (IsParagraph(node)) {
      *blank = true;
      return false;
    }
    if (IsTextRecordWithText(node)) {
      size_t length = 0;
      body_->readPosition = RecordText(node, &length);
      return true;
    }
  }
}

bool BodyInputSource::LoadCurrentText() {
  text_.Clear();
  position_ = 0;
  loaded_ = true;
  size_t length = 0;
  const char *text = RecordText(body_->currentNode, &length);
  // loaded_ is already set, so an empty record is not reloaded; NextStep then finds no unread byte
  // and advances.
  if (text == nullptr || length == 0) return true;
  if (!toUtf8_) return text_.Append(text, length);
  NotesHandle table = 0;
  if (NotesLoadCharsetTable(kCharsetUtf8, &table) != 0 || table == 0) {
    // Without the table only ASCII can be told apart.
    for (size_t i = 0; i < length; ++i) {
      auto byte = static_cast<uint8_t>(text[i]);
      // Bytes of 0x80 and above become '?', so only ASCII survives.
      if (!text_.AppendByte(byte < 0x80 ? static_cast<char>(byte) : '?')) return false;
    }
    return true;
  }
  bool ok = true;
  for (size_t done = 0; ok && done < length;) {
    size_t piece = LmbcsFitLength(text + done, length - done, kTranslationPiece);
    // Takes the rest of the text, capped at kTranslationPiece, when the fit length comes back 0,
    // so the loop always advances.
    if (piece == 0) piece = length - done < kTranslationPiece ? length - done : kTranslationPiece;
    constexpr size_t kRoom = 65535;
    char *tail = text_.Tail(kRoom);
    if (tail == nullptr) {
      ok = false;
      break;
    }
    // written goes in as the room reserved by Tail and comes back as the bytes produced; Grow then
    // commits only those.
    uint16_t written = static_cast<uint16_t>(kRoom);
    if (NotesTranslateCharset(text + done, static_cast<uint16_t>(piece), tail, &written, NOTES_TRANSLATE_FROM_LMBCS,
                              table) == 0) {
      text_.Grow(written);
    } else {
      // A piece the translation rejects falls back to ASCII with '?' for each high byte; the other
      // pieces are still translated.
      for (size_t i = 0; ok && i < piece; ++i) {
        auto byte = static_cast<uint8_t>(text[done + i]);
        ok = text_.AppendByte(byte < 0x80 ? static_cast<char>(byte) : '?');
      }
    }
    done += piece;
  }
  NotesUnloadCharsetTable(table);
  return ok;
}

// Moves to the next text to hand out: kText when text_ holds unread bytes,
// kBlank for a paragraph record (consumed: the next call moves past it),
// kEnd at the end of the body or after a failure.
BodyInputSource::Step BodyInputSource::NextStep() {
  while (true) {
    if (body_->currentNode != nullptr && body_->readPosition != nullptr) {
      if (!loaded_ && !LoadCurrentText()) {
        failed_ = true;
        return Step::kEnd;
      }
      if (position_ < text_.Size()) return Step::kText;
    }
    bool blank = false;
    if (Advance(&blank)) continue;
    if (!blank) return Step::kEnd;
    // text_ is emptied so no bytes of the previous record are handed out after the blank.
    loaded_ = true;
    text_.Clear();
    position_ = 0;
    return Step::kBlank;
  }
}

int BodyInputSource::NextByte() {
  if (body_ == nullptr || failed_ || ended_) return -1;
  switch (NextStep()) {
    case Step::kText:
      // Returned as unsigned, so a byte such as 0xFF comes out as 255 and is never taken for the
      // end value -1.
      return static_cast<uint8_t>(text_.Data()[position_++]);
    case Step::kBlank:
      return ' ';
    case Step::kEnd:
      break;
  }
  return -1;
}

size_t BodyInputSource::NextBlock(const uint8_t **bytes) {
  if (body_ == nullptr || failed_ || ended_) return 0;
  switch (NextStep()) {
    case Step::kText: {
      *bytes = reinterpret_cast<const uint8_t *>(text_.Data()) + position_;
      const size_t length = text_.Size() - position_;
      // The whole rest is handed out at once, so the next call finds nothing unread and advances
      // to the next record.
      position_ = text_.Size();
      return length;
    }
    case Step::kBlank: {
      // Static, so the pointer stays valid after the call returns.
      static const uint8_t kBlank = ' ';
      *bytes = &kBlank;
      return 1;
    }
    case Step::kEnd:
      break;
  }
  return 0;
}

}  // namespace corvel
