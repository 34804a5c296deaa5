// The rules of one CSS rule list filed by the node they can apply to, so
// that a style look-up tries a node's candidates only instead of every rule
// of the list. A rule is filed under the element name and the class of its
// chain's head (the simple selector that must match the node itself); a
// node's candidates are the rules filed under its element and under any
// element, with its class in strict matching and without a class in relaxed
// matching, and the rules without a chain. A rule without declarations, or
// one with the same chain and declarations as an earlier rule, is not filed:
// it can never decide. The answer keeps the list's order, which decides
// between rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "import/css_rules.h"
#include "import/parsed_html_tree.h"

namespace corvel {

class CSSRuleIndex {
 public:
  // The filed rules of the list that starts at `head` that apply to the
  // element (CSSRule::AppliesTo), in list order; rules appended to the list since
  // the last call are filed first. Null when memory ran out: the caller
  // then walks the list itself. The vector stays valid until the next call.
  const std::vector<CSSRule *> *Applying(CSSRule *head, const ParsedHTMLNode *element, int relaxed);
  // Applying in strict matching followed by Applying in relaxed matching, in
  // one list: the order in which a look-up in this list alone tries them.
  // Null when memory ran out. Valid until the next call.
  const std::vector<CSSRule *> *ApplyingStrictThenRelaxed(CSSRule *head, const ParsedHTMLNode *element);
  // Whether an answer of ApplyingStrictThenRelaxed given while `generation`
  // was current still holds and is still in place: no answer was replaced
  // since, no rule was appended to the list and the tree kept its shape
  // (`shape`, ParsedTreeShape at the time).
  uint64_t Generation() const { return generation_; }
  bool StillHolds(uint64_t generation, uint64_t shape) const {
    return generation == generation_ && lastFiled_ != nullptr && lastFiled_->next == nullptr &&
           shape == ParsedTreeShape();
  }

 private:
  void FileNewRules(CSSRule *head);
  void Forget();
  void Candidates(const std::string &key, uint32_t from, std::vector<uint32_t> *ordinals) const;

  std::vector<CSSRule *> rules_;  // every filed rule, by its place in the list
  CSSRule *lastFiled_ = nullptr;
  // Ordinals of the rules filed under "element NUL class" (lower case; an
  // empty element for any element), ascending.
  std::unordered_map<std::string, std::vector<uint32_t>> filed_;
  std::vector<uint32_t> unchained_;  // rules without a chain apply to every element
  std::unordered_set<std::string> signatures_;  // of the filed rules (Signature)

  // Recent answers, by element and matching mode: the text import asks for
  // the same ancestors again and again. filedCount says how many rules the
  // answer has considered; rules filed later are tried on the next call. An
  // answer given before the tree changed shape (ParsedTreeShape) is not used.
  struct Answer {
    const ParsedHTMLNode *element = nullptr;
    uint64_t shape = 0;
    uint32_t filedCount = 0;
    std::vector<CSSRule *> rules;
  };
  static constexpr size_t kAnswerSlots = 256;
  std::vector<Answer> answers_[2];
  std::vector<Answer> bothAnswers_;  // of ApplyingStrictThenRelaxed
  uint64_t generation_ = 0;         // counts the replaced answers and the filings of new rules
};

}  // namespace corvel
