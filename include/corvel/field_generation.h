// Form fields: the group of records of one field (field, field flags, field
// format, field control and HTML attributes records) prepared in the chunk
// state's five engine cache blocks, and written into a running chunk
// operation with a unique name, its $Fields entry and its events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvel/status.h"
#include "notes_standin.h"

class ZarnoRTItem;
class ZarnoRTChunk;
struct ChunkProcessState;
struct chunkstate_info;

namespace corvel {

// The chunk state's engine cache slots that hold a field's records.
enum FieldSlot : size_t {
  kFieldSlotField = 0,       // CDFIELD
  kFieldSlotFlags = 1,       // CDFIELDFLAGS
  kFieldSlotFormat = 2,      // CDFIELDFORMAT
  kFieldSlotControl = 3,     // CDFIELDCONTROL
  kFieldSlotAttributes = 4,  // CDIDNAME
};

// A field name keeps at most this many characters.
constexpr size_t kFieldNameLimit = 63;
// Unique names are numbered below this.
constexpr uint32_t kFieldNameNumbers = 10000;

// Compiles a formula text with the platform into `compiled` (empty when the
// platform gives nothing back): 0, or the platform's status.
ZarnoStatus CompileFormula(const char *text, uint16_t length, std::string *compiled);

// The buffer of a slot (engine cache block of 65,406 bytes), or null when the
// chunk state has none.
uint8_t *FieldBuffer(chunkstate_info *state, size_t slot);
// Takes the engine cache blocks of the five slots the chunk state lacks
// (zero-filled): 0, or 263 when one cannot be had.
ZarnoStatus EnsureFieldBuffers(chunkstate_info *state);
// A field record kept in its slot: 0 (nothing kept when the chunk state has
// no blocks), or 3108 for a record the block cannot hold.
ZarnoStatus KeepFieldRecord(chunkstate_info *state, size_t slot, const char *record, uint32_t length);

// The unique name for `name` (at most 63 characters) among the note's items:
// the name itself when free, else the name with a number (after an
// underscore when the name ends in a digit), the base cut so that the whole
// stays within 63 characters. 0, or 257 when every number is taken.
ZarnoStatus UniqueFieldName(NotesHandle note, const char *name, char (&unique)[kFieldNameLimit + 1]);

// Where the name of a field record (CDFIELD) of `length` bytes lies: its
// offset and length; false when the record is shorter than its fixed part or
// its formulas and name run past `length`.
bool FieldNameSpan(const uint8_t *field, size_t length, size_t *at, uint16_t *nameLength);

// The name a field record holds, at most 63 characters: false when the
// record's parts run past its length.
bool FieldRecordName(const uint8_t *field, char (&name)[kFieldNameLimit + 1]);

}  // namespace corvel

// The option record of SetupFieldData: its second field switches the size
// keys of a native control on.
struct FieldSetupOptions {
  uint32_t reserved = 0;
  uint32_t sizeKeys = 0;
};

// Prepares a field's records in the chunk's engine cache blocks (taken when
// the chunk has none): a new field (`newField` non-zero) or the field the
// blocks hold, changed by the arguments and the property string (Multiple=,
// OSStyle=, FieldHTML...=, Width=, NumberFormat=, DateFormat=, ChoiceStyle=
// and the rest). 0; the status of a formula that does not compile (at
// once); 3108 for prepared records whose parts run past them; or the status
// of a font string that does not parse, unless a ComputedHTML= formula is
// compiled after it.
ZarnoStatus SetupFieldData(int newField, ZarnoRTItem *item, const char *name, const char *type, const char *kind,
                           const char *defaultFormula, uint16_t defaultLength, const char *translationFormula,
                           uint16_t translationLength, const char *validationFormula, uint16_t validationLength,
                           const char *font, const char *choices, uint16_t choicesFormulaLength,
                           const char *description, const char *properties, const FieldSetupOptions *options,
                           ZarnoRTChunk *chunk);

// Writes the prepared field group into the operation's output. `name` NULL:
// the prepared record's name; `fontSwitch` non-NULL: the field takes the
// item's text font (and, when not empty, the font string in the state's
// second text); `bracket` non-zero: the group is framed by begin and end
// records and followed by an empty text; `mode` "Modify" keeps the name, any
// other value makes it unique in the note and registers it in $Fields.
// 0, or the status of the first step that failed (1028 for event code that
// does not fit its area, 257 for an unknown JavaScript event or no free name).
ZarnoStatus GenerateField(const char *name, const char *fontSwitch, int bracket, const char *mode,
                          ChunkProcessState *state);
