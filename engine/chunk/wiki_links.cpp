// Wiki links: WikiMatching turns its earlier wiki links back into source
// text, lets the engine resolve each source text ("((name))") to a URL, a
// search or a document of a view, and makes the names of missing documents
// into hotspots that compose them.
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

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

// The wiki hotspots and links of an earlier run, turned back into their
// source text, so that a second run gives the same item.
ZarnoStatus UndoWikiLinks(ZarnoRTChunk *, const std::string &, const std::string &, const std::string &) {
  // Walks the chunk's action hotspots and hyperlinks with ZarnoRTChunk::Exists
  // and GetNextTarget and restores their text with GetPropertyText and
  // SetPropertyText; those methods are not part of this build.
  return kStatusNotBuilt;
}

// The source texts that named no document become hotspots composing it.
ZarnoStatus ComposeMissingPages(ZarnoRTChunk *, const std::string &, const std::string &) {
  // Each remaining source text is found with ZarnoRTChunk::Exists,
  // GetPropertyNumber ("InsideHotspot") and GetPropertyText, replaced with
  // AppendHotspot (WikiComposeFormula, WikiHotspotProperties) and
  // SetPropertyText; those methods are not part of this build.
  return kStatusNotBuilt;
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
  // from a target they could not change.
  result = UndoWikiLinks(this, tag, open, close);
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
    if (result == kOk) result = ComposeMissingPages(this, open, close);
  }
  if (result == kOk) result = item->Commit();
  status = result;
  return result;
}
