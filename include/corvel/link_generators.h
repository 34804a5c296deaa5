// Generators of links, sections, hotspots, image maps, layers, image-resource
// pictures, storage links and pass-thru text.
//
// Each writes its records into the output of a running chunk operation through
// the WriterContext of the ChunkProcessState it is given, one record at a
// time, and returns the 16-bit status of the step that decides the result (0
// on success; writer and platform statuses pass through). Every record is
// built in a block sized from its texts: a text that would make a record pass
// the engine's record limit is refused with 1028 before anything of that
// record is written. Records already handed to the writer stay written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"
#include "notes_standin.h"

class LSXLsiSession;
struct ChunkProcessState;

namespace corvel {

// Hotspot types of GenerateHotspot.
enum HotspotType : uint16_t {
  kHotspotPopup = 1,
  kHotspotAction = 2,
  kHotspotButton = 3,
  kHotspotFile = 4,
  kHotspotLink = 11,
  kHotspotSection = 12,
  kHotspotSubform = 14,
  kHotspotEmbeddedView = 19,
  kHotspotMouseOver = 22,
  kHotspotFileUpload = 24,
  kHotspotEmbeddedEditor = 34,
};

// Code kinds of GenerateHotspot (flags of the hotspot record).
constexpr uint32_t kCodeFormula = 0x10;
constexpr uint32_t kCodeScript = 0x100;
constexpr uint32_t kCodeJavaScript = 0x200000;
constexpr uint32_t kCodeComputedText = 0x40000;
// Code kinds of an image-map area.
constexpr uint32_t kAreaCodeFormula = 1;

// Link kinds of a chunk's event data.
constexpr uint16_t kLinkKindPlain = 1;
constexpr uint16_t kLinkKindHotspot = 3;
constexpr uint16_t kLinkKindURL = 4;

// The built-in file icon: a GIF89a picture of 23 x 32 pixels.
constexpr size_t kFileIconSize = 180;
constexpr uint16_t kFileIconWidth = 23;
constexpr uint16_t kFileIconHeight = 32;
const uint8_t *BuiltInFileIcon();

// The 8-byte replica id of a 16-digit hexadecimal text (digits 9-16 give the
// first word, 1-8 the second) and the 16-byte universal id of a 32-digit one
// (9-16, 1-8, 25-32, 17-24). Each digit group is read up to its first
// character that is not a hexadecimal digit. false, with the output zero,
// for a NULL text or one of another length.
bool ReplicaFromHex(const char *text, NotesReplicaId *replica);
bool UnidFromHex(const char *text, NotesUnid *unid);

}  // namespace corvel

// ---- Sections and links ------------------------------------------------------
// A section, link or pop-up is written whole or not at all: every record is
// built first, and one that its texts would make pass the record limit
// refuses the whole construct with 1028 before a record is written, so that
// the caller can keep the link's text as plain text.

ZarnoStatus GenerateSectionBegin(ChunkProcessState *state);
ZarnoStatus GenerateHyperlinksFromReference(const char *viewOrFormula, const char *linkText, const char *comment,
                                            ChunkProcessState *state);
ZarnoStatus GenerateHyperlinksFromNoteID(const char *linkText, const char *comment, NotesNoteId noteId,
                                         const char *properties, ChunkProcessState *state);
ZarnoStatus GenerateLinkBeginFromEventData(const char *linkText, uint16_t length, ChunkProcessState *state,
                                           int unused, int flag);
ZarnoStatus GenerateLinkFromEventData(const char *linkText, uint16_t length, ChunkProcessState *state, int unused);
ZarnoStatus GenerateURLBeginFromReference(const char *linkText, uint16_t length, const char *url,
                                          uint16_t urlLength, ChunkProcessState *state, int flag);
ZarnoStatus GenerateURLFromReference(const char *linkText, uint16_t length, const char *url, uint16_t urlLength,
                                     ChunkProcessState *state);
ZarnoStatus GeneratePopupBeginFromReference(const char *visibleText, const char *popupText, const char *properties,
                                            ChunkProcessState *state, int flag);
ZarnoStatus GeneratePopupFromReference(const char *visibleText, const char *popupText, const char *properties,
                                       ChunkProcessState *state);
ZarnoStatus GenerateLinkEnd(ChunkProcessState *state, uint16_t signature, int unused);

// ---- Hotspots and image maps -------------------------------------------------

// The code is staged in the session: text area 0 from offset 12, its length in
// the text-area-0 length word.
ZarnoStatus GenerateHotspot(uint16_t type, uint32_t codeKind, const char *text, uint16_t length,
                            const char *properties, uint16_t unused, ChunkProcessState *state);
ZarnoStatus GenerateFileHotspot(const char *path, const char *attachmentName, const char *displayName,
                                int iconSize, const char *properties, ChunkProcessState *state);
// The coordinates of an area into `output` (at least 2 + 8 x 100 bytes);
// returns the bytes written, 0 for a polygon without a valid point count.
size_t ParseCoords(LSXLsiSession *session, const char *area, uint8_t *output);
// The code is staged in text area 0 from offset 0.
ZarnoStatus GenerateImageHotspot(uint32_t unused1, uint32_t codeKind, const char *area, const char *properties,
                                 uint16_t unused2, ChunkProcessState *state);

// ---- Layers, resources, storage links and pass-thru text ---------------------

ZarnoStatus GenerateLayer(uint16_t zIndex, ChunkProcessState *state, const char *properties, const char *position);
// The name is read up to its last '?' (or, without one, its last '!'); the
// caller's text is not changed.
ZarnoStatus GenerateResource(uint16_t type, uint16_t resourceClass, const char *name, const char *properties,
                             int background, ChunkProcessState *state, uint16_t width, uint16_t height,
                             const char *altText, const char *align, const char *hspace, const char *vspace,
                             const char *border);
ZarnoStatus GenerateStorageLink(uint16_t kind, const char *link, const char *properties, ChunkProcessState *state);
ZarnoStatus GeneratePassthruText(const char *text, uint16_t length, ChunkProcessState *state);
