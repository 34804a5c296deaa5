// The conversion of a document when it is opened.
#include <cstring>
#include <memory>
#include <new>

#include "corvel/bounded.h"
#include "corvel/database_helpers.h"
#include "corvel/memory_tracker.h"
#include "corvel/property_string.h"
#include "corvel/rt_item.h"
#include "server/convert.h"
#include "server/convert_steps.h"
#include "server/engine_calls.h"
#include "server/host_document.h"
#include "server/host_state.h"
#include "server/used_notes.h"

namespace vortan_host {

namespace {

constexpr uint16_t kDataTypeRichText = 1;
constexpr uint16_t kDataTypeMimePart = 25;
// Why a MIME editor's pair leaves its HTML field unrendered.
constexpr char kServedAsMime[] = "the rich text is served as MIME";

// Why the web task's open must not serve a pair's HTML field as it stands
// when it does not render it.
enum class Guard {
  kNone,     // the field is a rendering, or there is none to guard
  kPost,     // the document is marked "Web": the field is what a browser posted
  kForeign,  // the field is no rendering (NotARendering)
};

// The guard of a pair in the web task: every HTML field of a document that
// `holdsPost`; else one no rendering wrote, whatever the marker says (a
// document stored by another program, a replica or an earlier version).
Guard GuardOf(NotesHandle note, bool holdsPost, uint32_t webTask, const char *richName, const char *htmlName) {
  if (webTask == 0 || htmlName[0] == '\0' || EqualsNoCase(richName, htmlName)) return Guard::kNone;
  if (holdsPost) return Guard::kPost;
  return NotARendering(note, htmlName) != nullptr ? Guard::kForeign : Guard::kNone;
}

// After the web task's open did not render a pair's HTML field (`failure`
// says why): a field it guards is what a browser posted, as it came, or
// what no rendering wrote, and no reader gets it. It is taken out of the
// opened note, every item of the name (an open never writes the note, so
// nothing stored changes), whatever the document's own Overwrite= says: its
// items are as untrusted as the post. The rich-text field is left as it
// was. Logged and shown, with the status in the platform's words for its
// cause, as a refusal gives it.
void OpenFailed(NotesHandle note, Guard guard, const char *richName, const char *htmlName, ZarnoStatus why,
                const char *failure) {
  const NotesStatus status = why != corvel::kOk ? RefusalStatus(why) : 0;
  const bool ownField = htmlName[0] != '\0' && !EqualsNoCase(richName, htmlName);
  if (guard != Guard::kNone && ownField && HasField(note, htmlName) &&
      NotesDeleteItem(note, htmlName, static_cast<uint16_t>(std::strlen(htmlName))) == 0) {
    HostLine(true, status, "Vortan %s (%s): %s; '%s' %s and is left out of the opened document", Side(), Process(),
             failure, htmlName,
             guard == Guard::kPost ? "holds the browser's post as it came" : "holds no rendering of the rich text");
    return;
  }
  HostLine(true, status, "Vortan %s (%s): %s; the document is left as it was", Side(), Process(), failure);
}

// OpenFailed for every pair from `first` on that the web task's open guards,
// when it ends before it renders them (`why`).
void PairsNotRendered(NotesHandle note, bool holdsPost, uint32_t webTask, const FieldPairs &pairs, uint16_t first,
                      ZarnoStatus status, const char *why) {
  for (uint16_t i = first; i < pairs.count(); ++i) {
    char richName[kFieldNameSize];
    char htmlName[kFieldNameSize];
    pairs.Names(i, richName, htmlName);
    const Guard guard = GuardOf(note, holdsPost, webTask, richName, htmlName);
    if (guard == Guard::kNone) continue;
    char failure[128];
    corvel::BoundedFormat(failure, sizeof failure, "'%s' is not rendered into '%s': %s", richName, htmlName, why);
    OpenFailed(note, guard, richName, htmlName, status, failure);
  }
}

// Whether a pair of the document holds an HTML field no rendering wrote.
bool AnyForeignField(NotesHandle note, const FieldPairs &pairs) {
  for (uint16_t i = 0; i < pairs.count(); ++i) {
    char richName[kFieldNameSize];
    char htmlName[kFieldNameSize];
    pairs.Names(i, richName, htmlName);
    if (GuardOf(note, false, 1, richName, htmlName) == Guard::kForeign) return true;
  }
  return false;
}

// "'<rich>' could not be rendered into '<html>'", the failure OpenFailed logs.
void RenderingFailure(char (&text)[128], const char *from, const char *into) {
  corvel::BoundedFormat(text, sizeof text, "'%s' could not be rendered into '%s'", from, into);
}

// MIME mode with $VortanForceOpen "Yes" in the web task: the rich text is
// copied into the HTML field, which renders itself back into the rich-text
// field as pass-thru HTML. Returns the copy's status: the HTML field keeps
// what it held unless the copy went through.
ZarnoStatus ForcedMimeRendering(PairWork &work, NotesHandle note, const char *richName, const char *htmlName,
                                const char *properties) {
  const ZarnoStatus copied = CopyItemTo(work.item, note, htmlName);
  if (copied != corvel::kOk) return copied;
  std::unique_ptr<ZarnoRTItem> second(new (std::nothrow) ZarnoRTItem(HostSession()));
  if (!second) return corvel::kOk;
  if (!ConnectItem(second.get(), note, htmlName)) return corvel::kOk;
  work.item->SetPropertyNumber("CacheRecords", 0);
  const ZarnoStatus status = RenderHTML(second.get(), richName, properties);
  if (status != corvel::kOk) {
    HostLine(true, status, "Vortan %s (%s): '%s' could not be rendered into '%s'", Side(), Process(), htmlName,
             richName);
    return corvel::kOk;
  }
  ZarnoRTChunk *chunk = work.item->defaultChunk;
  if (chunk == nullptr) {
    if (DefineEverything(work.item, &work.chunk) != corvel::kOk) return corvel::kOk;
    chunk = work.chunk;
  }
  MarkPassthru(chunk);
  CommitItem(work.item, richName);
  return corvel::kOk;
}

// Renders the HTML field; false (logged and shown, see OpenFailed) when
// nothing was rendered. `requests` as RenderHTML takes them.
bool RenderField(PairWork &work, NotesHandle note, Guard guard, const char *richName, const char *htmlName,
                 const char *properties, uint16_t requests) {
  const ZarnoStatus status = RenderHTML(work.item, htmlName, properties, requests);
  if (status == corvel::kOk) return true;
  char failure[128];
  RenderingFailure(failure, richName, htmlName);
  OpenFailed(note, guard, richName, htmlName, status, failure);
  return false;
}

}  // namespace

int ConvertNoteOnOpen(NotesHandle db, NotesHandle note, char *marker, uint32_t webTask) {
  HostState &host = Host();
  // A handle just opened: whatever was held under it named another opening.
  ForgetUsedNotes(note);
  if (NoteIdVortanEnabled(db, note, marker) == 0) {
    if (host.debugLevel > 4) HostLine(false, 0, "Vortan %s (%s): OPEN: Not Vortan enabled", Side(), Process());
    return 0;
  }
  // A document marked "Image=" or "File=" shows a picture or a file: the open
  // converts none of it, whatever $VortanForceOpen says.
  const bool imageMarker = IsImageMarker(marker);
  char force[4] = {};
  if (NotesGetTextItem(note, "$VortanForceOpen", force, sizeof force) == 0) force[0] = '\0';
  // The marker says the HTML fields hold renderings of the rich text (or, an
  // image marker, that they are none of the open's business): they are served
  // as stored. In the web task only those that do: a pair whose HTML field no
  // rendering wrote (NotARendering) is rendered from the rich text all the
  // same, and the rest of the document stays as it is (the marker too).
  const bool passOver = imageMarker || (force[0] == '\0' && OpenSkipsMarker(marker, webTask));
  if (passOver && webTask == 0) return 0;
  FieldPairs pairs(note);
  if (passOver && !AnyForeignField(note, pairs)) return 0;
  // Taken before the first pair's conversion writes the marker: every HTML
  // field of such a document holds a post, and every one this open does not
  // render is left out (OpenFailed), as is every field no rendering wrote.
  const bool holdsPost = webTask != 0 && EqualsNoCase(marker, "Web");
  if (HostSession() == nullptr) {
    PairsNotRendered(note, holdsPost, webTask, pairs, 0, corvel::kStatusNoMemory,
                     "the engine session cannot be created");
    return 0;
  }
  if (holdsPost && host.debugLevel > 0) {
    HostLine(false, 0, "Vortan %s (%s): the HTML fields were saved from the browser and never imported; they are "
             "rendered from the rich text", Side(), Process());
  }

  std::unique_ptr<HostProperties> properties(
      corvel::AllocationMustFail() ? nullptr : new (std::nothrow) HostProperties());
  if (!properties) {
    PairsNotRendered(note, holdsPost, webTask, pairs, 0, corvel::kStatusNoMemory, "the properties cannot be read");
    return 0;
  }
  ReadOwnProperties(note, properties.get());
  CompleteHostProperties(db, Conversion::kOpen, properties.get());
  const char *props = properties->text;
  const bool mime = properties->mimeMode;
  const bool forcedMime = EqualsNoCase(force, "Yes");

  for (uint16_t i = 0; i < pairs.count(); ++i) {
    char richName[kFieldNameSize];
    char htmlName[kFieldNameSize];
    pairs.Names(i, richName, htmlName);
    // Taken before this pair's conversion changes its field.
    const Guard guard = GuardOf(note, holdsPost, webTask, richName, htmlName);
    if (passOver && guard != Guard::kForeign) continue;
    if (mime) {
      const uint16_t type = GetFieldDatatype(note, richName);
      if (webTask != 0 && type == kDataTypeMimePart) {
        if (host.debugLevel > 0) {
          HostLine(true, 0, "Vortan %s (%s): '%s' already in MIME format.  No need for conversion.", Side(), Process(),
                   richName);
        }
        PairsNotRendered(note, holdsPost, webTask, pairs, i, 0, kServedAsMime);
        return 0;
      }
      if (webTask == 0 && type == kDataTypeRichText) {
        if (host.debugLevel > 0) {
          HostLine(true, 0, "Vortan %s (%s): '%s' already in RICHTEXT format.  No need for conversion.", Side(),
                   Process(), richName);
        }
        return 0;
      }
    }
    // A pair without an HTML field, or whose HTML field is the rich-text
    // field itself, would render a field over its own rich text.
    const bool intoOwnField = htmlName[0] == '\0' || EqualsNoCase(richName, htmlName);
    if (intoOwnField && !(webTask != 0 && mime && !forcedMime)) {
      HostLine(true, 0, "Vortan %s (%s): '%s' has no HTML field of its own; not converted", Side(), Process(),
               richName);
      continue;
    }

    char failure[128];
    if (passOver) {
      const char *held = NotARendering(note, htmlName);
      HostLine(true, 0, "Vortan %s (%s): '%s' holds %s, no rendering of '%s'; it is not served as it stands", Side(),
               Process(), htmlName, held != nullptr ? held : "no rendering", richName);
      // The MIME editor of a document passed over is given the rich-text
      // field as stored; no rendering replaces the HTML field.
      if (mime) {
        corvel::BoundedFormat(failure, sizeof failure, "'%s' is not rendered into '%s': %s", richName, htmlName,
                              kServedAsMime);
        OpenFailed(note, guard, richName, htmlName, 0, failure);
        continue;
      }
    }
    PairWork work;
    work.item = new (std::nothrow) ZarnoRTItem(HostSession());
    if (work.item == nullptr) {
      StepLine(0, "Vortan %s (%s): new ZarnoRTItem failed", Side(), Process());
      if (guard != Guard::kNone) {
        RenderingFailure(failure, richName, htmlName);
        OpenFailed(note, guard, richName, htmlName, corvel::kStatusNoMemory, failure);
      }
      continue;
    }
    // A MIME field becomes rich text when it connects: that message is the
    // document's content, not an HTML field the browser edited.
    const bool fromMime = GetFieldDatatype(note, richName) == kDataTypeMimePart;
    StepLine(0, "Vortan %s (%s): ConnectBackend to %s", Side(), Process(), richName);
    ZarnoStatus unread = corvel::kOk;
    if (!ConnectItem(work.item, note, richName, &unread)) {
      StepLine(0, "Vortan %s (%s): ConnectBackend done> Not Connected", Side(), Process());
      if (guard != Guard::kNone) {
        corvel::BoundedFormat(failure, sizeof failure, "'%s' could not be read", richName);
        OpenFailed(note, guard, richName, htmlName, unread, failure);
      }
      continue;
    }
    StepLine(0, "Vortan %s (%s): ConnectBackend done> Connected", Side(), Process());

    if (webTask != 0) {
      StepLine(0, "Vortan %s (%s): ConvertToHTML %s to %s", Side(), Process(), richName, htmlName);
      if (mime && forcedMime) {
        const ZarnoStatus copied = ForcedMimeRendering(work, note, richName, htmlName, props);
        if (copied != corvel::kOk) {
          corvel::BoundedFormat(failure, sizeof failure, "'%s' could not be copied into '%s'", richName, htmlName);
          OpenFailed(note, guard, richName, htmlName, copied, failure);
        }
        continue;
      }
      if (mime) {
        // The MIME editor is given the rich-text field; the HTML field is
        // not rendered, whether this goes through or not.
        const ZarnoStatus status = RenderMIME(work.item, richName, props);
        if (status != corvel::kOk) {
          corvel::BoundedFormat(failure, sizeof failure, "'%s' could not be rendered as MIME", richName);
          OpenFailed(note, guard, richName, htmlName, status, failure);
        } else if (guard != Guard::kNone) {
          corvel::BoundedFormat(failure, sizeof failure, "'%s' is not rendered into '%s': %s", richName, htmlName,
                                kServedAsMime);
          OpenFailed(note, guard, richName, htmlName, 0, failure);
        }
        continue;
      }
      WikiStep(work, props);
      RegexStep(work, note, props);
      // The item is not used after the rendering.
      if (!RenderField(work, note, guard, richName, htmlName, props, corvel::kRenderLastUse)) continue;
      StepLine(0, "Vortan %s (%s): ConvertToHTML done", Side(), Process());
      // The rest of a document passed over stays as it is.
      if (passOver) continue;
      HideAttachmentsStep(note, props);
      WriteMarker(note, marker, "Web-");
      if (host.versionText[0] != '\0') {
        NotesSetTextItem(note, "$VortanVersion", host.versionText,
                         static_cast<uint16_t>(std::strlen(host.versionText)));
      }
      StepLine(0, "Vortan %s (%s): Set vortclient to '%s'", Side(), Process(), marker);
      continue;
    }

    StepLine(0, "Vortan %s (%s): ConvertFromHTMLBackend to %s from %s", Side(), Process(), richName, htmlName);
    // Only the exact marker "Web" says the browser edited the HTML field
    // last; a failed import keeps the rich text and the HTML field as they are.
    if (!fromMime && MarkerAsksForImport(marker, 0)) {
      const ZarnoStatus status = ImportHTMLField(work.item, note, htmlName, props);
      StepLine(status, "Vortan %s (%s): ConvertFromHTMLBackend done", Side(), Process());
      if (status != corvel::kOk) {
        HostLine(true, status, "Vortan %s (%s): '%s' could not be imported into '%s'; the rich text is kept", Side(),
                 Process(), htmlName, richName);
        continue;
      }
      if (!CommitItem(work.item, richName)) continue;
    }
    WikiStep(work, props);
    RegexStep(work, note, props);
    if (!RenderField(work, note, Guard::kNone, richName, htmlName, props, 0)) continue;
    CommitItem(work.item, richName);
    WriteMarker(note, marker, "Notes-");
    HideAttachmentsStep(note, props);
    StepLine(0, "Vortan %s (%s): Set vortclient to '%s'", Side(), Process(), marker);
  }
  return 0;
}

}  // namespace vortan_host
