// Bounded regular-expression matches and replacement templates.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "corvel/regex_pattern.h"

#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "corvel/bounded.h"
#include "foundation/text_characters.h"

namespace corvel {

namespace {

// Bytes of one character of UTF-8 text at most.
constexpr uint64_t kCharacterBytes = 4;

// The state of one match call: the run's budget, the pattern's long items,
// and what the last step left to charge.
struct RunCharge {
  RegexBudget *budget;
  const RegexLongItems *longItems;  // may be null: every item scans one character
  size_t position;                  // of the text at the last step
  uint64_t failScan;                // bytes the item tried after the last step may scan and fail
};

// The bytes the item about to be tried at this step may scan before it fails.
uint64_t FailScanOfNextItem(const RunCharge &run, const pcre2_callout_block *block) {
  if (run.longItems == nullptr) return kCharacterBytes;
  if (run.longItems->clusters) return UINT64_MAX;
  const std::vector<RegexLongItem> &items = run.longItems->items;
  auto found = std::lower_bound(items.begin(), items.end(), block->pattern_position,
                                [](const RegexLongItem &item, size_t position) { return item.position < position; });
  if (found == items.end() || found->position != block->pattern_position) return kCharacterBytes;
  uint64_t each = kCharacterBytes;
  if (found->reference) {
    // The longest text captured so far bounds what any reference compares.
    uint64_t longest = 0;
    for (uint32_t pair = 1; pair < block->capture_top; ++pair) {
      const PCRE2_SIZE start = block->offset_vector[2 * pair];
      const PCRE2_SIZE end = block->offset_vector[2 * pair + 1];
      if (start != PCRE2_UNSET && end != PCRE2_UNSET && end > start && end - start > longest) longest = end - start;
    }
    each += longest;
  }
  return each * found->repeat;
}

// Called by PCRE2 before each item of a pattern compiled with automatic
// callouts: one step of the run. It is charged the bytes the text position
// moved since the last step and, when the match failed back since then, what
// the item tried after the last step may have scanned before it failed. A
// negative answer ends the match with it.
int ChargeStep(pcre2_callout_block *block, void *data) {
  auto *run = static_cast<RunCharge *>(data);
  RegexBudget *budget = run->budget;
  const size_t position = block->current_position;
  uint64_t bytes = position > run->position ? position - run->position : run->position - position;
  if ((block->callout_flags & PCRE2_CALLOUT_BACKTRACK) != 0 && run->position < block->subject_length) {
    bytes += std::min<uint64_t>(block->subject_length - run->position, run->failScan);
  }
  if (budget->stepsLeft == 0) return PCRE2_ERROR_MATCHLIMIT;
  if (bytes >= budget->bytesLeft) {
    budget->bytesLeft = 0;
    return PCRE2_ERROR_MATCHLIMIT;
  }
  --budget->stepsLeft;
  budget->bytesLeft -= bytes;
  run->position = position;
  run->failScan = FailScanOfNextItem(*run, block);
  return 0;
}

// Whether the item of the expression (its text as PCRE2 delimits it for its
// automatic callout) can scan more than one character and fail; noted in
// longItems when it can.
void NoteLongItem(std::string_view item, size_t position, RegexLongItems *longItems) {
  // A group's end scans nothing; the items of a repeated group have steps
  // of their own.
  if (item.empty() || item[0] == ')') return;
  uint32_t repeat = 1;
  bool reference = false;
  for (size_t i = 0; i < item.size(); ++i) {
    if (item[i] == '\\' && i + 1 < item.size()) {
      const char escape = item[++i];
      if (escape == 'X') longItems->clusters = true;
      // \1 to \9 (and longer numbers), \g and \k refer to groups.
      if ((escape >= '1' && escape <= '9') || escape == 'g' || escape == 'k') reference = true;
      // The braces of \x{...}, \o{...}, \p{...}, \N{U+...}, \g{...} and \k{...}
      // hold no repeat count.
      const bool braced = std::string_view("xopPNgk").find(escape) != std::string_view::npos;
      if (braced && i + 1 < item.size() && item[i + 1] == '{') {
        const size_t close = item.find('}', i + 1);
        i = close == std::string_view::npos ? item.size() : close;
      }
      continue;
    }
    if (item.compare(i, 4, "(?P=") == 0) reference = true;
    if (item[i] != '{') continue;
    // A least count, or a brace of a class or of literal text: counting one
    // there only charges failures more.
    uint32_t count = 0;
    size_t digits = 0;
    for (; i + 1 < item.size() && item[i + 1] >= '0' && item[i + 1] <= '9'; ++i, ++digits) {
      if (count < 65535) count = count * 10 + static_cast<uint32_t>(item[i + 1] - '0');
    }
    if (digits > 0 && count > repeat) repeat = count;
  }
  if (repeat > 1 || reference) longItems->items.push_back(RegexLongItem{position, repeat, reference});
}

struct EnumeratedItems {
  std::string_view expression;
  RegexLongItems *longItems;
};

int EnumerateItem(pcre2_callout_enumerate_block *block, void *data) {
  auto *enumerated = static_cast<EnumeratedItems *>(data);
  const size_t position = block->pattern_position;
  if (position < enumerated->expression.size()) {
    NoteLongItem(enumerated->expression.substr(position, block->next_item_length), position,
                 enumerated->longItems);
  }
  return 0;
}

}  // namespace

int RegexMatch(const pcre2_real_code_8 *pattern, const char *subject, size_t length, size_t startOffset,
               size_t offsets[2 * kRegexPairs], RegexBudget *budget, bool subjectChecked,
               const RegexLongItems *longItems) {
  if (pattern == nullptr || subject == nullptr || offsets == nullptr || startOffset > length) return kRegexFailed;
  if (budget != nullptr && (budget->stepsLeft == 0 || budget->bytesLeft == 0)) return kRegexLimitHit;
  pcre2_match_context *context = pcre2_match_context_create(nullptr);
  if (context == nullptr) return kRegexFailed;
  pcre2_set_match_limit(context, kRegexMatchLimit);
  pcre2_set_depth_limit(context, kRegexDepthLimit);
  pcre2_set_heap_limit(context, kRegexHeapLimitKiB);
  RunCharge run{budget, longItems, startOffset, 0};
  if (budget != nullptr) pcre2_set_callout(context, ChargeStep, &run);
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
  auto compiled = std::unique_ptr<DocumentRegex>(new DocumentRegex(code));
  // Group repeats are compiled as copies, so an item can be listed more than
  // once.
  EnumeratedItems enumerated{std::string_view(utf8.bytes()), &compiled->longItems_};
  pcre2_callout_enumerate(code, EnumerateItem, &enumerated);
  std::vector<RegexLongItem> &items = compiled->longItems_.items;
  std::sort(items.begin(), items.end(),
            [](const RegexLongItem &a, const RegexLongItem &b) { return a.position < b.position; });
  items.erase(std::unique(items.begin(), items.end(),
                          [](const RegexLongItem &a, const RegexLongItem &b) { return a.position == b.position; }),
              items.end());
  return compiled;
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
