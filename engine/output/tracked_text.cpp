// The growable work text of the output and the character measures of output
// text in its three forms.
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/memory_tracker.h"
#include "output_internal.h"

namespace corvel {

TrackedText::~TrackedText() {
  if (data_ != nullptr) ZarnoDeallocate(session_, data_);
}

// Grows the buffer so that extra more bytes fit after size_. Capacity starts at 4096 and doubles
// until it holds size_ + extra: size_ 3000 with extra 5000 needs 8000 and gets 8192. Near the top
// of size_t it takes exactly what is needed, and the old text stays untouched on any failure.
bool TrackedText::Reserve(size_t extra) {
  // A null buffer always allocates, even for zero extra.
  if (extra <= capacity_ - size_ && data_ != nullptr) return true;
  size_t needed = size_ + extra;
  // The sum wrapped around size_t.
  if (needed < size_) return false;
  size_t capacity = capacity_ == 0 ? 4096 : capacity_;
  while (capacity < needed) {
    if (capacity > SIZE_MAX / 2) {
      capacity = needed;
      break;
    }
    capacity *= 2;
  }
  // The allocator takes a 32-bit size.
  if (capacity > UINT32_MAX) return false;
  char *grown = static_cast<char *>(ZARNO_ALLOCATE(session_, static_cast<uint32_t>(capacity), 0));
  if (grown == nullptr) return false;
  // The kept text is copied before the old block is freed.
  if (size_ > 0) std::memcpy(grown, data_, size_);
  if (data_ != nullptr) ZarnoDeallocate(session_, data_);
  data_ = grown;
  capacity_ = capacity;
  return true;
}

bool TrackedText::Append(const char *bytes, size_t length) {
  if (length == 0) return true;
  if (!Reserve(length)) return false;
  std::memcpy(data_ + size_, bytes, length);
  size_ += length;
  return true;
}

// A null text appends nothing and succeeds.
bool TrackedText::AppendText(const char *text) { return text == nullptr || Append(text, std::strlen(text)); }

namespace {

// Continuation bytes count as one, so a stray byte still advances.
size_t Utf8Length(uint8_t lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

bool IsLmbcsCharset(uint16_t id) { return id >= 256 && id <= 258; }

// Character sets whose every character is one byte wide.
bool IsSingleByteCharset(uint16_t id) {
  return id == 31 || id == kCharsetLatin1 || (id >= 33 && id <= 40) || (id >= 80 && id <= 87) || id == 64 ||
         id == 144 || id == 2817 || id == 3072 || id == 3306 || id == 3307 || id == 3308 || id == 3309 ||
         id == 3310 || id == 3311 || id == 3356 || id == 3357;
}

}  // namespace

// Returns the byte length of the character at p, clipped to available and at least 1 when anything
// is available. It sets *ascii to the character's value when it lies below 0x80, and to -1
// otherwise.
size_t OutputCharacter(const XMLGenerationContext *context, TextForm form, const char *p, size_t available,
                       int *ascii) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(p);
  size_t n = 1;
  int value = -1;
  if (available == 0) {
    if (ascii != nullptr) *ascii = -1;
    return 0;
  }
  uint16_t charset = context->charset;
  if (form == TextForm::kEncoded) {
    n = 1;
  } else if (form == TextForm::kLmbcs || IsLmbcsCharset(charset)) {
    n = LmbcsCharLength(b[0]);
  } else if (charset == kCharsetUTF8) {
    n = Utf8Length(b[0]);
  } else if (charset == kCharsetUnicode) {
    n = 2;
    // A UTF-16LE high surrogate starts a four-byte pair.
    if (available >= 2) {
      uint16_t unit = static_cast<uint16_t>(b[0] | (b[1] << 8));
      if (unit >= 0xD800 && unit < 0xDC00) n = 4;
      if (b[1] == 0 && b[0] < 0x80) value = b[0];
    }
  } else if (IsSingleByteCharset(charset)) {
    n = 1;
  } else if (context->charsetTable != 0) {
    uint16_t count = 0;
    uint16_t limit = static_cast<uint16_t>(available < 8 ? available : 8);
    char piece[9] = {};
    std::memcpy(piece, p, limit);
    if (NotesCharactersToBytes(piece, 1, &count, context->charsetTable) == 0 && count > 0) n = count;
  }
  if (n > available) n = available;
  if (n == 0) n = 1;
  if (n == 1 && b[0] < 0x80) value = b[0];
  if (ascii != nullptr) *ascii = value;
  return n;
}

// Encoded or translated only when that length covers the whole nonempty output; otherwise the text
// is LMBCS.
TextForm FormOfPendingText(const XMLGenerationContext *context) {
  size_t end = OutputSize(context);
  if ((context->encodingOptions & kEncodingQuotedPrintable) != 0 && context->encodedLength >= end && end > 0)
    return TextForm::kEncoded;
  if ((context->generalOptions & kGeneralTranslate) != 0 && context->translatedLength >= end && end > 0)
    return TextForm::kTranslated;
  return TextForm::kLmbcs;
}

// Keeps the first failure and passes status through.
ZarnoStatus NoteOutputFailure(XMLGenerationContext *context, ZarnoStatus status) {
  if (status != 0 && context->outputStatus == 0) context->outputStatus = status;
  return status;
}

}  // namespace corvel
