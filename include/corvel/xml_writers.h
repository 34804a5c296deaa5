// The writers the record walk (ProcessXMLStream) hands records to.
//
// The walk owns the order: it visits every record of a stretch once, picks the
// writer by the record's signature and moves on. A writer only writes what its
// record means at `outputCursor` (through AppendOutput and its companions),
// pushes and pops closing texts on the stacks of xml_stack.h, and returns a
// status; it never walks on to other records except where its comment says
// so. Unless a comment says otherwise a writer leaves `currentRecord` on the
// record it was called for, and the walk then moves to the next record.
//
// A non-zero status ends the walk at that record; the walk still closes what
// is open and returns the status to the engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"
#include "corvel/xml_generation.h"

class CDRecordNode;

// ---- The walk and its own writers --------------------------------------

// The record writer of a generation. `nestedDataType` is 0 at the top level,
// else the signature of the construct whose contents are walked;
// `nestingLevel` 0 at the top level, the caller's level + 1 for nested
// walks. Modes: 0 walk the stretch and finish the output, 1 walk the stretch
// (more follow), 2 only finish the output (the engine's last call). 0, or
// the first failure of a writer, a flush or the output buffer.
ZarnoStatus ProcessXMLStream(XMLGenerationContext *context, uint16_t nestedDataType, uint16_t nestingLevel,
                             uint32_t mode);

// Pass-thru HTML from the begin record at `currentRecord` to its end record,
// copied without escaping; leaves `currentRecord` on the end record (or the
// last record of the stretch). 0, or the failure of the output.
ZarnoStatus ProcessXMLPassthruHTML(XMLGenerationContext *context, uint16_t nestedDataType);

// The hotspot at `currentRecord` (0xFF7E, 0xFFA9 or 0xFFAD) up to its
// hotspot end: the anchor it stands for, its contents through a walk one
// level deeper (`depth` is the caller's level + 1), the anchor closed at the
// end. Leaves `currentRecord` past the hotspot end (and its CDEND), or on the
// end bracket or table end that ended the stretch early. Formulas that fail
// give an empty text and never end the walk. 0, or the failure of the output
// or of a nested walk.
ZarnoStatus ProcessXMLHotspot(XMLGenerationContext *context, uint16_t nestedDataType, uint16_t depth);

// The link record at `currentRecord` (0xFF91, 0xFF92, or a resource 0xFFF6 /
// 0xFF78 of kind 2), which is not moved. `complete` 1: the whole anchor with
// its icon and closing tag; 0 (inside a hotspot): only the anchor's opening.
// In the XML vocabulary an ndl element. A broken link (no link list, an
// index outside it) is written with the broken-link URL and icon after the
// user was told. 0; when a built-in icon file could not be written (the link
// is complete all the same): 3084 for a folder or file that cannot be made,
// 3085 for a write that fails, 1028 for an icon path that names no file; or
// the failure of the output.
ZarnoStatus ProcessXMLDoclink(XMLGenerationContext *context, uint16_t nestedDataType, uint16_t depth,
                              uint32_t complete);

// Actions of DumpNotelink.
namespace corvel {
constexpr uint16_t kDumpNoteUnid = 2322;     // 32 upper-case hexadecimal digits
constexpr uint16_t kDumpReplicaId = 2323;    // 16 digits
constexpr uint16_t kDumpViewUnid = 2324;     // 32 digits
constexpr uint16_t kDumpLinkPath = 2419;     // URL path, or XML attributes for output kind 1
constexpr uint16_t kDumpLinkPathAlso = 2431;
}  // namespace corvel

// Appends the text of a 40-byte note link (replica id, view UNID, note UNID)
// that `action` asks for to the NUL-terminated text in `output` (`capacity`
// bytes; the result is cut to fit). The context (may be NULL) gives the open
// commands. Other actions append nothing. Always 0.
ZarnoStatus DumpNotelink(const void *link, char *output, size_t capacity, uint16_t action, uint16_t outputKind,
                         XMLGenerationContext *context);

// Joins the entries of a platform text list (without its data-type word) with
// `separator` into `output` of `capacity` bytes (NUL-terminated; entries that
// do not fit are cut at a character boundary). Returns the length joined, or
// the platform's status masked with 0x3FFF when an entry cannot be read.
uint16_t ExtractTextList(const void *list, char *output, size_t capacity, const char *separator);

// ---- Style sheet, head scripts and body tag --------------------------------

namespace corvel {

// The prologue of a generation, run by the walk once per generation at the
// first top-level stretch, over the records from `currentRecord` to
// `lastRecord` (it does not move `currentRecord`): the paragraph and border
// rules (HTML and XHTML: into the style element; XML: the pardef elements),
// AddStyleSheetInfo=, the body style of the dominant font, the head scripts,
// "</head>" and the body tag, and a style mapping for every font of the text.
// The stored rules stay in the context until the generation ends. 0, or 263
// when a work block or a stored rule cannot be had.
ZarnoStatus ProcessXMLPrologue(XMLGenerationContext *context);

}  // namespace corvel

// ---- Paragraph definitions as style rules and pardef elements -----------------

// Keeps a list definition node (bulleted or numbered) in `listDefinitions`:
// the first slot that is empty or already holds it; nothing when all are
// taken by other nodes.
void RememberParagraphDefinition(XMLGenerationContext *context, CDRecordNode *definition);
// The remembered definition of the (renumbered) id when it is a numbered /
// bulleted list; NULL otherwise.
CDRecordNode *FindNumberedListDefinition(XMLGenerationContext *context, uint16_t id);
CDRecordNode *FindBulletedListDefinition(XMLGenerationContext *context, uint16_t id);
// The numbered or bulleted list definition of the id, in one search.
CDRecordNode *FindListDefinitionOf(XMLGenerationContext *context, uint16_t id);

// ---- Sections, rules, anchors and the skip switch ------------------------------

namespace corvel {

// A section bar (0xFFAC) at `currentRecord`: the section's opening, title and
// closing; with SectionsInCSS= its contents block stays open on the main
// stack. Also called by the hotspot writer for a bar inside a hotspot.
ZarnoStatus ProcessXMLSection(XMLGenerationContext *context);
// At a hotspot end (127, 170, 174): closes the section blocks of the current
// hotspot level.
ZarnoStatus CloseXMLSections(XMLGenerationContext *context);
// A horizontal rule (0xFFC9) at `currentRecord`.
ZarnoStatus ProcessXMLHorizontalRule(XMLGenerationContext *context);
// An anchor (0xFFCB) at `currentRecord`.
ZarnoStatus ProcessXMLAnchor(XMLGenerationContext *context);
// The skip switch (0xFF68) at `currentRecord`: sets or clears
// `ignoreParagraphRecords`.
ZarnoStatus ProcessXMLSkipSwitch(XMLGenerationContext *context);

// ---- Paragraphs, lists and hide-when ---------------------------------------------

// A paragraph record (129) at `currentRecord`.
ZarnoStatus ProcessXMLParagraph(XMLGenerationContext *context);
// A paragraph-definition reference (131) at `currentRecord`: closes what the
// previous paragraph opened and opens the new paragraph's block, list, list
// item or par element. For a paragraph its hide-when rules hide it leaves
// `currentRecord` on the last record of the paragraph it passed over. The
// status of a hide-when formula's evaluation ends the walk when non-zero.
ZarnoStatus ProcessXMLParagraphStart(XMLGenerationContext *context);
// Before a table (163, 207, 0xFFFB at `currentRecord`), ahead of the table
// writer: the block or line break the table's paragraph needs.
ZarnoStatus ProcessXMLBeforeTable(XMLGenerationContext *context);

}  // namespace corvel

// 1 when the first paragraph of the table cell at `cell` needs no block of
// its own, else 0.
int FirstTablecellParagraphUseless(XMLGenerationContext *context, CDRecordNode *cell);
// 1 when every paragraph of the table starting at *node is hidden (and
// something was seen); *node then moves past the table's end. 0 otherwise.
int TableAllHidden(XMLGenerationContext *context, CDRecordNode **node);
