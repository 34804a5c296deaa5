#include "import/css_rule_index.h"

#include <algorithm>
#include <new>

#include "import/ascii_text.h"
#include "import/css_rules.h"
#include "import/html_tree_search.h"
#include "import/parsed_html_tree.h"

namespace corvel {
namespace {

void AppendLower(std::string *key, const char *name) {
  if (name == nullptr) return;
  for (const char *p = name; *p != '\0'; ++p) key->push_back(AsciiLower(*p));
}

std::string Key(const char *element, const char *className) {
  std::string key;
  AppendLower(&key, element);
  key.push_back('\0');
  AppendLower(&key, className);
  return key;
}

// The rule's chain and declarations as one text: two rules with the same
// text apply to the same nodes and define the same values.
std::string Signature(const CSSRule *rule) {
  std::string signature;
  for (const CSSSelector *part = rule->selector; part != nullptr; part = part->next) {
    if (part->element != nullptr) signature += part->element;
    signature.push_back('\0');
    if (part->className != nullptr) signature += part->className;
    signature.push_back('\0');
    signature += std::to_string(part->flags);
    signature.push_back('\1');
  }
  signature.push_back('\2');
  signature += rule->declarationText;
  return signature;
}

size_t SlotOf(const ParsedHTMLNode *element, size_t slots) {
  const auto bits = reinterpret_cast<uintptr_t>(element);
  return static_cast<size_t>((bits >> 4) ^ (bits >> 12)) % slots;
}

}  // namespace

void CSSRuleIndex::FileNewRules(CSSRule *head) {
  CSSRule *rule = lastFiled_ == nullptr ? head : lastFiled_->next;
  // Answers given before these rules do not hold (StillHolds), whichever
  // call files them.
  if (rule != nullptr) ++generation_;
  for (; rule != nullptr; rule = rule->next) {
    const auto ordinal = static_cast<uint32_t>(rules_.size());
    rules_.push_back(rule);
    lastFiled_ = rule;
    // A rule without declarations defines nothing, and a rule that repeats
    // an earlier one never decides: the earlier one applies to the same
    // nodes and answers first. Neither is filed; pages of many messages
    // repeat the same style sheet once for each.
    if (rule->declarationText == nullptr || !signatures_.insert(Signature(rule)).second) continue;
    if (rule->selector == nullptr) {
      unchained_.push_back(ordinal);
    } else {
      filed_[Key(rule->selector->element, rule->selector->className)].push_back(ordinal);
    }
  }
}

void CSSRuleIndex::Candidates(const std::string &key, uint32_t from, std::vector<uint32_t> *ordinals) const {
  auto found = filed_.find(key);
  if (found == filed_.end()) return;
  const std::vector<uint32_t> &filed = found->second;
  ordinals->insert(ordinals->end(), std::lower_bound(filed.begin(), filed.end(), from), filed.end());
}

const std::vector<CSSRule *> *CSSRuleIndex::Applying(CSSRule *head, const ParsedHTMLNode *element, int relaxed) {
  try {
    FileNewRules(head);
    std::vector<Answer> &answers = answers_[relaxed != 0 ? 1 : 0];
    if (answers.empty()) answers.resize(kAnswerSlots);
    Answer &answer = answers[SlotOf(element, kAnswerSlots)];
    const uint64_t shape = ParsedTreeShape();
    if (answer.element != element || answer.shape != shape) {
      answer.element = element;
      answer.shape = shape;
      answer.filedCount = 0;
      answer.rules.clear();
    }
    const auto filedCount = static_cast<uint32_t>(rules_.size());
    if (answer.filedCount == filedCount) return &answer.rules;

    // In strict matching a head with a class matches a node whose whole
    // class attribute is that class, a head without one a node without a
    // class; in relaxed matching only heads without a class match.
    const char *className = "";
    if (relaxed == 0) {
      const ParsedHTMLAttribute *classAttribute = FindAttr(element, "class");
      if (classAttribute != nullptr && classAttribute->value != nullptr) className = classAttribute->value;
    }
    std::vector<uint32_t> ordinals;
    if (element->element[0] != '\0') Candidates(Key(element->element, className), answer.filedCount, &ordinals);
    Candidates(Key("", className), answer.filedCount, &ordinals);
    ordinals.insert(ordinals.end(), std::lower_bound(unchained_.begin(), unchained_.end(), answer.filedCount),
                    unchained_.end());
    std::sort(ordinals.begin(), ordinals.end());
    for (uint32_t ordinal : ordinals) {
      CSSRule *rule = rules_[ordinal];
      if (rule->AppliesTo(element, relaxed) != 0) answer.rules.push_back(rule);
    }
    answer.filedCount = filedCount;
    return &answer.rules;
  } catch (const std::bad_alloc &) {
    Forget();
    return nullptr;
  }
}

const std::vector<CSSRule *> *CSSRuleIndex::ApplyingStrictThenRelaxed(CSSRule *head, const ParsedHTMLNode *element) {
  // The look-ups of a walk ask the same ancestors again and again, most of
  // them with no rule that applies: a remembered answer is taken without
  // filing (nothing was appended after the last filed rule) or matching.
  const size_t slot = SlotOf(element, kAnswerSlots);
  const bool nothingNew = lastFiled_ != nullptr && lastFiled_->next == nullptr;
  if (nothingNew && !bothAnswers_.empty()) {
    const Answer &answer = bothAnswers_[slot];
    if (answer.element == element && answer.filedCount == rules_.size() && answer.shape == ParsedTreeShape()) {
      return &answer.rules;
    }
  }
  ++generation_;
  const std::vector<CSSRule *> *strict = Applying(head, element, 0);
  if (strict == nullptr) return nullptr;
  try {
    if (bothAnswers_.empty()) bothAnswers_.resize(kAnswerSlots);
    Answer &answer = bothAnswers_[slot];
    answer.element = nullptr;
    answer.rules.assign(strict->begin(), strict->end());
    const std::vector<CSSRule *> *relaxed = Applying(head, element, 1);
    if (relaxed == nullptr) return nullptr;
    answer.rules.insert(answer.rules.end(), relaxed->begin(), relaxed->end());
    answer.element = element;
    answer.shape = ParsedTreeShape();
    answer.filedCount = static_cast<uint32_t>(rules_.size());
    return &answer.rules;
  } catch (const std::bad_alloc &) {
    Forget();
    return nullptr;
  }
}

void CSSRuleIndex::Forget() {
  ++generation_;
  // Filing is started again from the list's first rule next time.
  rules_.clear();
  filed_.clear();
  unchained_.clear();
  signatures_.clear();
  lastFiled_ = nullptr;
  for (std::vector<Answer> &answers : answers_) answers.clear();
  bothAnswers_.clear();
}

}  // namespace corvel
