// Wiki links: WikiMatching turns its earlier wiki links back into source
// text, lets the engine resolve each source text ("((name))") to a URL, a
// search or a document of a view, and makes the names of missing documents
// into hotspots that compose them.
#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "chunk/instance_survey.h"
#include "chunk/matching_run.h"
#include "chunk/wiki_formula.h"
#include "corvel/bounded.h"
#include "corvel/chunk_tables.h"
#include "corvel/database_helpers.h"
#include "corvel/memory_tracker.h"
#include "corvel/messages.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

using namespace corvel;

namespace corvel {

std::string FormulaStringText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string QuotedPropertyValue(std::string_view value) {
  for (const char quote : {'\'', '"', '|'}) {
    if (value.find(quote) == std::string_view::npos) return quote + std::string(value) + quote;
  }
  std::string kept;
  for (const char c : value) {
    if (c != '\'' && c != '"' && c != '|') kept.push_back(c);
  }
  return "'" + kept + "'";
}

std::string WikiComposeFormula(std::string_view server, std::string_view path, std::string_view form,
                               std::string_view page) {
  const size_t hash = page.rfind('#');
  const std::string_view name = hash != std::string_view::npos && hash > 0 ? page.substr(0, hash) : page;
  return "@Command([Compose]; \"" + FormulaStringText(server) + "\":\"" + FormulaStringText(path) + "\"; \"" +
         FormulaStringText(form) + "\"); @Command([EditGoToField]; \"Subject\"); @Command([EditInsertText]; \"" +
         FormulaStringText(name) + "\");";
}

std::string WikiHotspotProperties(std::string_view tag, std::string_view page) {
  return "HotspotHTMLClass=" + QuotedPropertyValue("WikiLink" + std::string(tag)) +
         " HotspotHTMLTitle=" + QuotedPropertyValue(page);
}

bool WikiDelimitersUsable(std::string_view delimiters) {
  for (const char c : delimiters) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7F || c == '\'' || c == '"' || c == ';' || c == '\\') return false;
  }
  return true;
}

}  // namespace corvel

namespace {

constexpr size_t kTagSize = 32;  // a tag of fewer than 32 characters
constexpr size_t kDelimiterText = 4;
constexpr uint16_t kViewNoteClass = 8;
constexpr char kViewFlagPattern[] = "-G40n^";

bool Empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// What one run stages and must give back on every way out: the property
// string, the opened database and the item and chunk options it changes.
class WikiRun : public MatchingRun {
 public:
  explicit WikiRun(ZarnoRTChunk *chunk) : MatchingRun(chunk) {}
  ~WikiRun() {
    if (properties_ != nullptr) {
      data_->currentProperties = nullptr;
      ZarnoDeallocate(chunk_->session, properties_);
    }
  }
  WikiRun(const WikiRun &) = delete;
  WikiRun &operator=(const WikiRun &) = delete;

  ZarnoStatus TakeProperties(const char *properties) {
    data_->currentProperties = nullptr;
    if (Empty(properties)) return kOk;
    properties_ = ZARNO_ALLOCATE_STRING(chunk_->session, properties, 0);
    if (properties_ == nullptr) return kStatusNoMemory;
    data_->currentProperties = properties_;
    return kOk;
  }
  const char *properties() const { return properties_; }


 private:
  char *properties_ = nullptr;  // tracked, owned
};

ZarnoStatus Refuse(ZarnoRTChunk *chunk, const char *message) {
  ShowUserMessageFormat(chunk->session, "%s", message);
  chunk->session->data->cacheTime = 0;
  return kErrorBadArgument;
}

// A run stops walking targets after this many, whatever the sub-chunk does:
// a target that cannot be changed must not keep the walk on one place.
constexpr int kTargetLimit = 0xFFFF;
constexpr uint16_t kSourceTextSize = 1024;

std::string HtmlValue(ZarnoRTChunk *chunk, const char *attribute) {
  const char *value = chunk->GetHTMLValue(attribute, nullptr);
  return value != nullptr ? std::string(value) : std::string();
}

// A text as GetPropertyText placed it (`length` bytes at most, up to a NUL).
std::string TextOfLength(const char *text, uint16_t length) {
  return std::string(text, strnlen(text, std::min<size_t>(length, kSourceTextSize)));
}

std::string ChunkText(ZarnoRTChunk *chunk) {
  char text[kSourceTextSize + 1] = {};
  const uint16_t length = chunk->GetPropertyText("Text", text, kSourceTextSize);
  return TextOfLength(text, length);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The source text that a wiki hotspot or link of the given title and shown
// text was made from.
std::string SourceText(const std::string &tag, const std::string &open, const std::string &close,
                       const std::string &title, const std::string &shown) {
  std::string source = open;
  if (!tag.empty()) source += tag + ":";
  if (!title.empty() && title != shown) {
    source += title;
    const std::string page = title.substr(0, title.find('#'));
    if (!page.empty() && page != shown) source += "|" + shown;
  } else {
    source += shown;
  }
  return source + close;
}

// Whether a hyperlink's HTML class marks a wiki link of this run's tag.
bool WikiLinkClass(const std::string &cls, const std::string &tag) {
  if (cls.size() < 8 || strncasecmp(cls.c_str(), "WikiLink", 8) != 0) return false;
  const std::string_view rest = std::string_view(cls).substr(8);
  if (tag.empty() && (rest.empty() || EqualsNoCase(rest, "google") || EqualsNoCase(rest, "http"))) return true;
  if (EqualsNoCase(rest, "https") || EqualsNoCase(rest, "corvel") || EqualsNoCase(rest, "file")) return true;
  return !tag.empty() && EqualsNoCase(rest, tag);
}

// What one step of a run has spent of its budget since it began, and the
// targets the run's steps left unchanged once a budget was spent.
class WorkBudget {
 public:
  explicit WorkBudget(const SessionData *data) : data_(data) {}
  // The next step starts with `limit` units.
  void Begin(uint64_t limit) {
    start_ = Work();
    limit_ = limit;
  }
  bool Spent() const { return Work() - start_ >= limit_; }
  void Leave(uint32_t targets) { left_ += targets; }
  uint32_t left() const { return left_; }

 private:
  uint64_t Work() const {
    return data_->recordsWalked + data_->recordsWritten + data_->bytesWritten / kWikiBytesPerWork;
  }

  const SessionData *data_;
  uint64_t start_ = 0;
  uint64_t limit_ = 0;
  uint32_t left_ = 0;
};

// The walk of a definition's targets that the steps below make: from the
// first target, each one the step passes over moves the sub-chunk on by one
// instance, each one it changes leaves the sub-chunk where it stands (the
// change takes the target out of the definition's reach), and the walk ends
// at the first instance that does not exist or after kTargetLimit targets.
//
// Finding the next target to change from the start of the item for every
// target passed over would cost the square of the targets. Where the
// sub-chunk's instances can be surveyed (see SurveyServes) the passes are
// found instead from a survey of every instance from where the sub-chunk
// stands, which gives each the answer the step's own look-up would: a walk
// of the item for each change, none for each pass.
//
// Each change still rewrites the item: once the run's budget is spent the
// walk ends before its next target, counts the targets it would still have
// changed (one more survey) and leaves them as they are. A target is never
// left half changed: the budget is asked between targets only.
class TargetWalk {
 public:
  // `passes(value)` tells from a target's value (its surveyed or looked-up
  // answer) whether the step passes the target over.
  TargetWalk(ZarnoRTChunk *chunk, std::string definition, WorkBudget *budget,
             std::function<bool(const std::string &)> passes)
      : chunk_(chunk), definition_(std::move(definition)), budget_(budget), passes_(std::move(passes)) {}
  virtual ~TargetWalk() = default;

  // Moves to the next target the step does not pass over: false when the
  // walk has ended.
  bool Next() {
    if (walked_ >= kTargetLimit) return false;
    if (sub_ == nullptr) {
      sub_.reset(chunk_->DefineSubChunk((definition_ + " 1").c_str()));
      if (sub_ == nullptr) {
        failed_ = kStatusBadDefinition;
        return false;
      }
      surveyed_ = SurveyServes(sub_.get());
    }
    if (budget_->Spent()) {
      LeaveTheRest();
      return false;
    }
    if (!surveyed_) return NextOneByOne();
    bool found = false;
    uint16_t passed = 0;
    const ZarnoStatus surveyed = SurveyFromHere([&](const std::string &value) {
      if (walked_ >= kTargetLimit) return false;
      if (!passes_(value)) {
        found = true;
        value_ = value;
        return false;
      }
      ++walked_;
      ++passed;
      return true;
    });
    if (surveyed != kOk) {
      failed_ = surveyed;
      return false;
    }
    if (!found) return false;
    at_ = static_cast<uint16_t>(at_ + passed);
    sub_.reset(chunk_->DefineSubChunk((definition_ + " " + std::to_string(at_)).c_str()));
    if (sub_ == nullptr) {
      failed_ = kStatusBadDefinition;
      return false;
    }
    return true;
  }
  // The sub-chunk on the target; the step then changes it, and that counts.
  ZarnoRTChunk *sub() {
    ++walked_;
    return sub_.get();
  }
  // The target's value, as the step's own look-up gives it.
  const std::string &value() const { return value_; }
  ZarnoStatus failed() const { return failed_; }

 protected:
  virtual ZarnoStatus Survey(ZarnoRTChunk *sub, uint16_t from,
                             const std::function<bool(uint16_t, const std::string &)> &take) = 0;
  // The step's own look-up of the value on the sub-chunk.
  virtual std::string LookUp(ZarnoRTChunk *sub) = 0;

 private:
  // The values of the instances from the one the sub-chunk stands on, in
  // order, until an instance is missing, `visit` returns false or the
  // largest instance number has been visited (the sub-chunk cannot move on).
  ZarnoStatus SurveyFromHere(const std::function<bool(const std::string &)> &visit) {
    uint16_t expected = at_;
    return Survey(sub_.get(), at_, [&](uint16_t instance, const std::string &value) {
      if (instance != expected || !visit(value) || instance == kMaxInstanceNumber) return false;
      ++expected;
      return true;
    });
  }

  bool NextOneByOne() {
    while (walked_ < kTargetLimit && sub_->Exists() != 0) {
      value_ = LookUp(sub_.get());
      if (!passes_(value_)) return true;
      ++walked_;
      sub_->GetNextTarget(0);
    }
    return false;
  }

  // Counts, into the budget, the targets from where the sub-chunk stands
  // that the step would change.
  void LeaveTheRest() {
    uint32_t left = 0;
    if (surveyed_) {
      const ZarnoStatus surveyed = SurveyFromHere([&](const std::string &value) {
        if (!passes_(value)) ++left;
        return true;
      });
      if (surveyed != kOk) failed_ = surveyed;
    } else {
      for (; walked_ < kTargetLimit && sub_->Exists() != 0; ++walked_) {
        if (!passes_(LookUp(sub_.get()))) ++left;
        sub_->GetNextTarget(0);
      }
    }
    budget_->Leave(left);
  }

  ZarnoRTChunk *chunk_;
  std::string definition_;  // without its instance
  WorkBudget *budget_;
  std::function<bool(const std::string &)> passes_;
  std::unique_ptr<ZarnoRTChunk> sub_;
  bool surveyed_ = false;
  uint16_t at_ = 1;
  int walked_ = 0;
  std::string value_;
  ZarnoStatus failed_ = kOk;
};

// Targets passed over by their HTML class.
class ClassWalk : public TargetWalk {
 public:
  using TargetWalk::TargetWalk;

 protected:
  ZarnoStatus Survey(ZarnoRTChunk *sub, uint16_t from,
                     const std::function<bool(uint16_t, const std::string &)> &take) override {
    return SurveyHTMLValues(sub, "Class", from,
                            [&take](uint16_t instance, const char *value) { return take(instance, value); });
  }
  std::string LookUp(ZarnoRTChunk *sub) override { return HtmlValue(sub, "Class"); }
};

// Targets passed over by their text.
class TextWalk : public TargetWalk {
 public:
  using TargetWalk::TargetWalk;

 protected:
  ZarnoStatus Survey(ZarnoRTChunk *sub, uint16_t from,
                     const std::function<bool(uint16_t, const std::string &)> &take) override {
    return SurveyPropertyTexts(sub, "Text", kSourceTextSize, from,
                               [&take](uint16_t instance, const char *text, uint16_t length) {
                                 return take(instance, TextOfLength(text, length));
                               });
  }
  std::string LookUp(ZarnoRTChunk *sub) override { return ChunkText(sub); }
};

// Walks the targets of one definition: each wiki target is put back as its
// source text and its hotspot or link removed (the sub-chunk then stands on
// the next one); other targets are passed over.
ZarnoStatus UndoTargets(ZarnoRTChunk *chunk, WorkBudget *budget, const char *definition, const std::string &tag,
                        const std::string &open, const std::string &close, bool hotspots) {
  ClassWalk targets(chunk, definition, budget, [&](const std::string &cls) {
    return !(hotspots ? EqualsNoCase(cls, "WikiLink" + tag) : WikiLinkClass(cls, tag));
  });
  while (targets.Next()) {
    ZarnoRTChunk *sub = targets.sub();
    const std::string title = HtmlValue(sub, "Title");
    const std::string source = SourceText(tag, open, close, title, ChunkText(sub));
    if (sub->SetPropertyText("Text", source.c_str(), static_cast<uint16_t>(source.size())) == 0) {
      return sub->status != kOk ? sub->status : kErrorNotConverted;
    }
    const ZarnoStatus removed = hotspots ? sub->RemoveHotspots() : sub->RemoveLinks(1);
    if (removed != kOk) return removed;
  }
  return targets.failed();
}

// The wiki hotspots and links of an earlier run, turned back into their
// source text, so that a second run gives the same item.
ZarnoStatus UndoWikiLinks(ZarnoRTChunk *chunk, WorkBudget *budget, const std::string &tag, const std::string &open,
                          const std::string &close) {
  budget->Begin(kWikiUndoBudget);
  const ZarnoStatus status = UndoTargets(chunk, budget, "ActionHotspot", tag, open, close, true);
  return status != kOk ? status : UndoTargets(chunk, budget, "Hyperlink", tag, open, close, false);
}

// The form a missing page is composed with: Form= of the run, else the tag,
// else the form of the item's own note, else "Document".
std::string ComposeForm(ZarnoRTChunk *chunk, const char *properties, const std::string &tag) {
  char value[kTextAreaSize] = {};
  if (ExtractProperty(properties, "Form=", value) != 0 && value[0] != '\0') return value;
  if (!tag.empty()) return tag;
  if (chunk->item->noteHandle != 0) {
    char form[kTextAreaSize] = {};
    if (NotesGetTextItem(chunk->item->noteHandle, "Form", form, sizeof form - 1) > 0) return form;
  }
  return "Document";
}

// A source text the compose step uses: its page name and shown text.
struct UsedSource {
  std::string name;
  std::string shown;
};

// What the compose step makes of a text: false when it passes it over (not
// a source text of the run's delimiters and tag, or one whose shown text is
// empty: a hotspot would show its kind's label in place of the user's text).
bool UsedSourceText(const std::string &text, const std::string &tag, const std::string &open,
                    const std::string &close, UsedSource *used) {
  const size_t tagPart = tag.empty() ? 0 : tag.size() + 1;
  const bool source = text.size() >= open.size() + close.size() + tagPart && text.compare(0, 2, open) == 0 &&
                      text.compare(text.size() - 2, 2, close) == 0 &&
                      (tag.empty() || (strncasecmp(text.c_str() + 2, tag.c_str(), tag.size()) == 0 &&
                                       text[2 + tag.size()] == ':'));
  if (!source) return false;
  const std::string page = text.substr(2 + tagPart, text.size() - 4 - tagPart);
  const size_t bar = page.find('|');
  used->name = page.substr(0, bar);
  if (bar != std::string::npos) {
    used->shown = page.substr(bar + 1);
    while (!used->shown.empty() && used->shown.back() == close[0]) used->shown.pop_back();
  } else {
    const size_t hash = page.rfind('#');
    used->shown = hash != std::string::npos && hash > 0 ? page.substr(0, hash) : page;
  }
  return !used->shown.empty();
}

// The source texts that named no document become hotspots composing it.
ZarnoStatus ComposeMissingPages(ZarnoRTChunk *chunk, WorkBudget *budget, const char *server, const char *database,
                                const char *properties, const std::string &tag, const std::string &open,
                                const std::string &close) {
  const std::string form = ComposeForm(chunk, properties, tag);
  // Whether a text lies inside a hotspot is a property the chunk answers
  // itself, the same for every instance: it is asked once.
  std::unique_ptr<ZarnoRTChunk> probe(chunk->DefineSubChunk(("Text starts '" + open + "' 1").c_str()));
  if (probe == nullptr) return kStatusBadDefinition;
  const bool insideHotspot = probe->GetPropertyNumber("InsideHotspot") != 0;
  probe.reset();
  UsedSource used;
  budget->Begin(kWikiWorkBudget);
  TextWalk sources(chunk, "Text starts '" + open + "'", budget, [&](const std::string &text) {
    return insideHotspot || !UsedSourceText(text, tag, open, close, &used);
  });
  while (sources.Next()) {
    ZarnoRTChunk *sub = sources.sub();
    UsedSourceText(sources.value(), tag, open, close, &used);
    const std::string formula = WikiComposeFormula(server != nullptr ? server : "", database, form, used.name);
    const std::string hotspot = WikiHotspotProperties(tag, used.name);
    if (formula.size() > 0xFFFF || used.shown.size() > 0xFFFF) return kErrorNotConverted;
    ZarnoStatus status =
        sub->AppendHotspot("FORMULA ACTION", formula.c_str(), static_cast<uint16_t>(formula.size()), hotspot.c_str(),
                           used.shown.c_str(), static_cast<uint16_t>(used.shown.size()));
    if (status != kOk) return status;
    if (sub->SetPropertyText("Text", "", 0) == 0) return sub->status != kOk ? sub->status : kErrorNotConverted;
  }
  return sources.failed();
}

}  // namespace

ZarnoStatus ZarnoRTChunk::WikiMatching(const char *server, const char *database, const char *view,
                                       const char *referenceField, const char *targetFormula,
                                       const char *properties) {
  if (item == nullptr || item->context == nullptr || state == nullptr || session->data == nullptr) {
    return kStatusNotFound;
  }
  if (Empty(database)) return Refuse(this, "CORVEL: WikiMatching method passed an invalid database filepath.");
  if (Empty(view)) return Refuse(this, "CORVEL: WikiMatching method passed an invalid view name.");
  if (Empty(referenceField)) return Refuse(this, "CORVEL: WikiMatching missing reference fieldname.");

  WikiRun run(this);
  if (ZarnoStatus taken = run.TakeProperties(properties); taken != kOk) return taken;
  char value[kTagSize + 1] = {};
  std::string tag;
  if (ExtractProperty(run.properties(), "Tag=", value) != 0) {
    std::string given(value);
    if (!given.empty() && given.back() == ':') given.pop_back();
    if (!given.empty() && given.size() < kTagSize) tag = given;
  }
  std::string open = "((";
  std::string close = "))";
  char delimiters[kDelimiterText + 2] = {};
  if (ExtractProperty(run.properties(), "WikiDelimiters=", delimiters) != 0 &&
      std::strlen(delimiters) == kDelimiterText) {
    // The delimiters go into chunk definitions as quoted text: one the
    // definition language cannot carry is refused, never cut or guessed.
    if (!WikiDelimitersUsable(delimiters)) {
      return Refuse(this, "CORVEL: WikiMatching method passed wiki delimiters it cannot use.");
    }
    open.assign(delimiters, 2);
    close.assign(delimiters + 2, 2);
  }

  ZarnoStatus result = run.Open(server, database);
  if (result != kOk) {
    status = result;
    session->data->cacheTime = 0;
    return result;
  }
  if (Empty(targetFormula)) {
    // The doclinks name the database (read by the generator) and this view.
    NotesNoteId viewId = 0;
    NotesReplicaId replica{};
    result = NotesGetReplicaId(run.db(), &replica);
    if (result == kOk) result = NotesFindDesignNote(run.db(), view, kViewNoteClass, kViewFlagPattern, &viewId);
    if (result == kOk) result = NotesGetNoteIdentity(run.db(), viewId, &session->data->linkViewIdentity);
    if (result != kOk) {
      status = result;
      return result;
    }
  }

  status = kOk;
  run.ChangeOptions();
  // Each step's failure ends the run with its status; the steps never go on
  // from a target they could not change. The highlight and the resolving
  // step are one walk each, whatever the budget.
  WorkBudget budget(session->data);
  result = UndoWikiLinks(this, &budget, tag, open, close);
  if (result == kOk) {
    textWildcards = 1;
    char *savedFont = item->highlightFont;
    char reset[] = "-Underline Black";
    item->highlightFont = reset;
    const std::string pattern = open + "*" + close;
    result = HighlightText(pattern.c_str(), static_cast<uint16_t>(pattern.size()));
    item->highlightFont = savedFont;
  }
  char resolve[8] = {};
  const bool resolveTags = ExtractProperty(run.properties(), "ResolveTags=", resolve) == 0 || resolve[0] == '\0' ||
                           strcasecmp(resolve, "yes") == 0;
  if (result == kOk && resolveTags) {
    state->passRequest = 0;
    AlterRichText(kActionWikiMatching, kActionWikiMatching, 0, 0, 0, view, tag.empty() ? nullptr : tag.c_str(),
                  nullptr, nullptr);
    result = status;
    if (result == kOk) {
      result = ComposeMissingPages(this, &budget, server, database, run.properties(), tag, open, close);
    }
  }
  if (budget.left() != 0) {
    NotesLogMessage("CORVEL: WikiMatching spent its work budget: %" PRIu32
                    " wiki links and names left as they were",
                    0, budget.left());
  }
  if (result == kOk) result = item->Commit();
  status = result;
  return result;
}
