// The wiki action: a text record that is one wiki source text becomes a URL
// link, a web search, a help search or a doclink to the document a view lists
// under its key.
#include <string>
#include <string_view>

#include "chunk/wiki_formula.h"
#include "corvel/chunk_process.h"
#include "corvel/database_helpers.h"
#include "corvel/link_generators.h"
#include "corvel/rt_chunk.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "foundation/text_characters.h"
#include "process/pattern_actions.h"

using namespace corvel;
using namespace corvel::patterns;

namespace {

constexpr size_t kWikiMinimumRecord = 13;  // header, both delimiters and one character
constexpr size_t kWikiKeyLimit = 80;       // the longest document key looked up
constexpr size_t kWikiEndpointSize = 256;
constexpr char kDefaultWikiView[] = "$VTWL";
// Where "google:" and "corvel:" wiki targets point (notes.ini
// VortanWikiSearchURL and VortanWikiHelpURL); the percent-encoded term follows.
constexpr char kDefaultSearchEndpoint[] = "https://www.google.com/search?q=";
constexpr char kDefaultHelpEndpoint[] = "/help/corvel.nsf/search?SearchView&Query=";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerByte(text[i]) != LowerByte(prefix[i])) return false;
  }
  return true;
}

std::string Endpoint(const char *setting, const char *fallback) {
  char value[kWikiEndpointSize] = {};
  if (NotesGetIniText(setting, value, sizeof value) == 0 || value[0] == '\0') return fallback;
  return value;
}

ZarnoStatus WriteUrl(const RecordStep &step, std::string_view shown, std::string_view url) {
  NewRecordMark mark(step.state);
  return WriteUrlLink(step.state, shown, url);
}

// A document of the wiki view under the key: its note id, or 0. The view is
// opened for the first name of a walk and kept for the others (the walk
// changes no document), then closed (EndWikiLookups).
NotesNoteId FindWikiDocument(ChunkProcessState *state, const std::string &key) {
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr || data->linkTargetDatabase == 0) return 0;
  const char *view = state->text1 != nullptr && state->text1[0] != '\0' ? state->text1 : kDefaultWikiView;
  NotesHandle table = 0;
  NotesNoteId id = 0;
  state->wikiViewOpen = 1;
  if (ViewSelection(state->session, data->linkTargetDatabase, view, key.c_str(), &table, 0) == kOk && table != 0) {
    if (!NotesScanIdTable(table, 1, &id)) id = 0;
    NotesFreeMemory(table);
  }
  return id;
}

}  // namespace

namespace corvel::patterns {

void EndWikiLookups(ChunkProcessState *state) {
  SessionData *data = WorkAreaOf(state);
  if (state->wikiViewOpen == 0 || data == nullptr) return;
  state->wikiViewOpen = 0;
  if (data->cachedView != 0) {
    NotesCloseView(data->cachedView);
    data->cachedView = 0;
  }
}

// Action 2816: a text record that is one wiki source text ("((target))",
// "((target|shown))", "((Tag:target))") becomes a URL link, a web search, a
// help search or a doclink to the document the view finds under the key.
ZarnoStatus WikiLinks(const RecordStep &step) {
  ChunkProcessState *state = step.state;
  if (!IsTextToMatch(step)) return kOk;
  const std::string_view tag = state->text2 != nullptr ? std::string_view(state->text2) : std::string_view();
  const size_t tagPart = state->text2 != nullptr ? tag.size() + 1 : 0;
  const std::string_view text(step.Text(), step.TextLength());
  const std::string_view open(state->wikiOpen);
  const std::string_view close(state->wikiClose);
  if (step.size() < kWikiMinimumRecord + tagPart || open.size() != 2 || close.size() != 2 ||
      WrittenByMatching(state) || InsideLink(state) || text.substr(0, 2) != open ||
      text.substr(text.size() - 2) != close || (state->text2 != nullptr && !StartsWithNoCase(text.substr(2), tag))) {
    return KeepText(step);
  }
  const std::string_view inner = text.substr(2 + tagPart, text.size() - 4 - tagPart);
  const size_t bar = inner.find('|');
  std::string_view target = inner.substr(0, bar);
  std::string_view display;
  if (bar != std::string_view::npos) {
    display = inner.substr(bar + 1);
    while (display.size() > 1 && display.back() == close[0]) display.remove_suffix(1);
  }
  const size_t hash = target.rfind('#');
  const bool hasAnchor = hash != std::string_view::npos && hash > 0;
  const std::string_view key = hasAnchor ? target.substr(0, hash) : target;
  if (bar == std::string_view::npos) display = key;

  ZarnoStatus status = kOk;
  bool linked = true;
  // A link that would show nothing leaves the user's text as it is.
  const auto writeUrl = [&](std::string_view shown, std::string_view url) {
    if (shown.empty()) {
      linked = false;
    } else {
      status = WriteUrl(step, shown, url);
    }
  };
  const bool web = (target.size() >= 6 && (StartsWithNoCase(target, "http:") || StartsWithNoCase(target, "https:") ||
                                           StartsWithNoCase(target, "file:"))) ||
                   (target.size() >= 7 && StartsWithNoCase(target, "mailto:"));
  if (web) {
    std::string_view shown = display;
    if (bar == std::string_view::npos) {
      shown = target.substr(target.find(':'));
      while (!shown.empty() && (shown.front() == ':' || shown.front() == '/')) shown.remove_prefix(1);
    }
    writeUrl(shown, target);
  } else if (target.size() >= 8 && StartsWithNoCase(target, "google:")) {
    const std::string_view term = target.substr(7);
    writeUrl(bar == std::string_view::npos ? term : display,
             Endpoint("VortanWikiSearchURL", kDefaultSearchEndpoint) + PercentEncodedTerm(term));
  } else if (target.size() >= 8 && StartsWithNoCase(target, "corvel:")) {
    const std::string_view term = target.substr(7);
    writeUrl(bar == std::string_view::npos ? term : display,
             Endpoint("VortanWikiHelpURL", kDefaultHelpEndpoint) + PercentEncodedTerm(term));
  } else if (key.empty() || key.size() > kWikiKeyLimit) {
    linked = false;  // no document can be named by it
  } else {
    const std::string keyText(key);
    const NotesNoteId id = FindWikiDocument(state, keyText);
    if (id == 0) {
      linked = false;
    } else {
      std::string properties = "Class='WikiLink' Title=" + QuotedPropertyValue(target) + " ";
      if (hasAnchor) {
        std::string anchor(target.substr(hash + 1));
        for (char &c : anchor) {
          if (c == ' ' || c == ':' || c == '"') c = '_';
        }
        properties += "Anchor=" + QuotedPropertyValue(anchor);
      }
      // The comment shows what the wiki text showed: its display text, else the key.
      const std::string comment(display.empty() ? key : display);
      NewRecordMark mark(state);
      status = GenerateHyperlinksFromNoteID(keyText.c_str(), comment.c_str(), id, properties.c_str(), state);
    }
  }
  if (!linked) return KeepText(step);
  if (status != kOk) return status;
  MarkModified(state);
  step.Drop();
  if (!EnvelopeHasBegin(state)) state->envelopeStart = nullptr;
  return kOk;
}

}  // namespace corvel::patterns
