// Bounded regular-expression matches and replacement templates.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "corvel/regex_pattern.h"

#include <pcre2.h>

#include <cstring>

#include "corvel/bounded.h"
#include "foundation/text_characters.h"

namespace corvel {

namespace {

// Called by PCRE2 before each item of a pattern compiled with automatic
// callouts: one step of the run. A negative answer ends the match with it.
int CountStep(pcre2_callout_block *, void *data) {
  auto *budget = static_cast<RegexBudget *>(data);
  if (budget->stepsLeft == 0) return PCRE2_ERROR_MATCHLIMIT;
  --budget->stepsLeft;
  return 0;
}

}  // namespace

int RegexMatch(const pcre2_real_code_8 *pattern, const char *subject, size_t length, size_t startOffset,
               size_t offsets[2 * kRegexPairs], RegexBudget *budget, bool subjectChecked) {
  if (pattern == nullptr || subject == nullptr || offsets == nullptr || startOffset > length) return kRegexFailed;
  if (budget != nullptr && budget->stepsLeft == 0) return kRegexLimitHit;
  pcre2_match_context *context = pcre2_match_context_create(nullptr);
  if (context == nullptr) return kRegexFailed;
  pcre2_set_match_limit(context, kRegexMatchLimit);
  pcre2_set_depth_limit(context, kRegexDepthLimit);
  pcre2_set_heap_limit(context, kRegexHeapLimitKiB);
  if (budget != nullptr) pcre2_set_callout(context, CountStep, budget);
  pcre2_match_data *data = pcre2_match_data_create(kRegexPairs, nullptr);
  if (data == nullptr) {
    pcre2_match_context_free(context);
    return kRegexFailed;
  }
  // PCRE2 checks the whole subject on every call that does not say it was
  // checked: on a long record with many matches that check would dominate.
  const uint32_t options = subjectChecked ? PCRE2_NO_UTF_CHECK : 0;
  int result =
      pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(subject), length, startOffset, options, data, context);
  if (result >= 0) {
    const PCRE2_SIZE *vector = pcre2_get_ovector_pointer(data);
    for (int i = 0; i < 2 * kRegexPairs; ++i) offsets[i] = vector[i];
  }
  pcre2_match_data_free(data);
  pcre2_match_context_free(context);
  if (result >= 0) return result;
  switch (result) {
    case PCRE2_ERROR_NOMATCH:
      return kRegexNoMatch;
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
      return kRegexLimitHit;
    default:
      return kRegexFailed;
  }
}

std::unique_ptr<DocumentRegex> DocumentRegex::Compile(const char *expression, RegexError *error) {
  RegexError ignored;
  if (error == nullptr) error = &ignored;
  *error = RegexError{};
  const Utf8Text utf8(expression != nullptr ? expression : "", expression != nullptr ? std::strlen(expression) : 0);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.bytes().data()), utf8.bytes().size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C | PCRE2_AUTO_CALLOUT, &errorCode,
                                   &errorOffset, nullptr);
  if (code == nullptr) {
    error->offset = utf8.LmbcsOffset(errorOffset);
    pcre2_get_error_message(errorCode, reinterpret_cast<PCRE2_UCHAR *>(error->message), sizeof error->message);
    return nullptr;
  }
  return std::unique_ptr<DocumentRegex>(new DocumentRegex(code));
}

DocumentRegex::~DocumentRegex() { pcre2_code_free(code_); }

}  // namespace corvel

namespace {

// Appends into a bounded output; once a piece had to be cut nothing more is
// added, so the result is always a prefix of the full replacement.
struct BoundedOutput {
  char *buffer;
  size_t capacity;
  size_t used = 0;
  bool full = false;

  void Append(const char *text, size_t length) {
    if (full || capacity == 0) return;
    size_t room = capacity - 1 - used;
    size_t take = length <= room ? length : corvel::LmbcsFitLength(text, length, room);
    if (take < length) full = true;
    std::memcpy(buffer + used, text, take);
    used += take;
    buffer[used] = '\0';
  }
};

}  // namespace

size_t GenerateBufferFromRegexPattern(char *output, size_t capacity, const char *subject, size_t /*start*/,
                                      size_t length, const size_t *offsets, int count, const char *pattern) {
  if (output == nullptr || capacity == 0) return 0;
  BoundedOutput out{output, capacity};
  output[0] = '\0';

  auto appendGroup = [&](int group) {
    if (subject == nullptr || offsets == nullptr || group < 0 || group >= count) return;
    size_t from = offsets[2 * group];
    size_t to = offsets[2 * group + 1];
    if (from > to || to > length) return;  // unset group (PCRE2_UNSET) or outside the subject
    out.Append(subject + from, to - from);
  };

  if (pattern == nullptr || pattern[0] == '\0') {
    appendGroup(0);
    return out.used;
  }

  size_t templateLength = std::strlen(pattern);
  size_t literalStart = 0;  // template text not yet copied
  for (size_t i = 0; i < templateLength; ++i) {
    bool escaped = i > 0 && pattern[i - 1] == '\\';
    if (pattern[i] != '$' || escaped || i + 1 >= templateLength || pattern[i + 1] < '0' || pattern[i + 1] > '9') {
      continue;
    }
    // The number reads every digit that follows, as the C library's atol
    // would; only one or two of them are consumed.
    unsigned long number = 0;
    for (size_t j = i + 1; j < templateLength && pattern[j] >= '0' && pattern[j] <= '9' && number <= 1000; ++j) {
      number = number * 10 + static_cast<unsigned long>(pattern[j] - '0');
    }
    if (number > 33 || static_cast<long>(number) >= count) continue;
    out.Append(pattern + literalStart, i - literalStart);
    appendGroup(static_cast<int>(number));
    i += number > 9 ? 2 : 1;
    literalStart = i + 1;
  }
  out.Append(pattern + literalStart, templateLength - literalStart);
  return out.used;
}
