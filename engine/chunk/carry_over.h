// Records that refer to things kept beside the records in their note (an
// entry of the link table, an embedded object's storage, a file attachment)
// and the steps that take those things along when the records are written
// into another note. The item copy and the append share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corvel/chunk_process.h"
#include "corvel/status.h"
#include "notes_standin.h"

class LSXLsiSession;
struct ChunkProcessState;
struct WriterContext;

namespace corvel {

// The link table a link record is looked up in.
enum class LinkTableChoice {
  kLinksFirst,  // "$Links", or "$FormLinks" when the note has no "$Links"
  kFormLinks,   // "$FormLinks" only (bodies of forms, subforms and pages)
};

// A link by index (0xFF91), or a resource or cell image (0xFFF6, 0xFF78) of
// type 2 that still names its target by index instead of holding it.
bool RefersToLinkTable(const char *record, uint16_t signature, uint32_t length);

// Writes the embedded form of a link record through the writer, the link
// table entry read from `sourceNote`. kOk when written; kStatusItemNotFound
// for a broken reference (no table, an index outside it, a record whose own
// lengths pass its end or whose embedded form would pass the record limit):
// the message is shown and nothing is written. A failed allocation shows its
// message, sets the writer's error code 20024 and returns its status.
ZarnoStatus WriteEmbeddedLink(NotesHandle sourceNote, LinkTableChoice table, const char *record, uint16_t signature,
                              uint32_t length, WriterContext *writer);

// The face a text record of a foreign source takes in the target: the
// session's font remap table (filled by the font-table merge) searched over
// the positions below its indicator. False when the face keeps its id.
bool RemappedFace(const LSXLsiSession *session, uint8_t face, uint8_t *targetFace);

// A text record (0xFF85) whose face the remap table moves: a copy with the new
// face in *copy. False when the record is written as it is.
bool RemapTextRecord(const LSXLsiSession *session, const char *record, uint16_t signature, uint32_t length,
                     std::vector<char> *copy);

// Every item of one name in a note as it was (each value with its type and
// flags), put back by Restore when the copy or append that changed it fails:
// the items of the name are then removed, and the old ones appended again.
class ItemSnapshot {
 public:
  ItemSnapshot(NotesHandle note, std::string name);
  void Restore() const;

 private:
  struct Value {
    uint16_t type = 0;
    uint16_t flags = 0;
    std::string bytes;  // as stored, its type word included
    bool operator==(const Value &other) const {
      return type == other.type && flags == other.flags && bytes == other.bytes;
    }
  };
  static std::vector<Value> Read(NotesHandle note, const std::string &name);

  NotesHandle note_;
  std::string name_;
  std::vector<Value> values_;
};

// A note's font table as it was before a merge (the merge writes "$Fonts" at
// once).
class FontTableSnapshot : public ItemSnapshot {
 public:
  explicit FontTableSnapshot(NotesHandle note) : ItemSnapshot(note, "$Fonts") {}
};

// What one copy added to its target note, so that a copy given up can take
// it out again, and what it may put in the place of what was there.
struct CarryOver {
  NotesHandle sourceNote = 0;
  NotesHandle targetNote = 0;
  const char *targetItemName = nullptr;
  std::vector<std::string> attachmentsAdded;
  std::vector<std::string> objectsAdded;
  // Attachments and objects of the target note that only the records the
  // copy replaces show (see AllowReplacing).
  std::vector<AttachmentReference> replaceable;
  // Each name of the source carried so far and the name it got in the
  // target: a further record naming it names the same copy.
  std::vector<std::pair<AttachmentReference, std::string>> carried;
  // The target's attachment and object items as they were before the copy,
  // taken when it may replace any; put back when the copy fails.
  std::vector<ItemSnapshot> targetFiles;
};

// Lets the copy take the place of the target's attachments and objects in
// `names` (those only the records it replaces show): a copied one of the same
// name is put in place of the old one instead of under a free name. The
// target's attachment and object items are kept aside first for a copy that
// fails.
void AllowReplacing(CarryOver *carry, std::vector<AttachmentReference> names);

// Whether two attachment or object names are one: whole names, ASCII case
// ignored.
bool SameFileName(const std::string &a, const std::string &b);

// What a record shows of its note: the name of an embedded object (0xFFA7),
// of the attachment of a file hotspot (0xFFA9, 0xFFAD of hotspot type 4) or
// of the attachment holding a picture (a storage link, 0xFFC4 of storage type
// 1). False for every other record and for an empty name.
bool ShownFile(const char *record, uint16_t signature, uint32_t length, AttachmentReference *reference);

// Takes along what a record of another note shows (see ShownFile). The object's
// storage or the attachment goes through a temporary file of the process's
// private folder; an object keeps the source's object information when it has
// information of that exact name. Each is made in the target note under its
// own name when that is free there (or replaceable), else under a free one; a
// name the source already carried in this copy is not made twice. *out
// receives the record to write: the record itself, or a copy naming the name
// taken. An attachment the source lacks is passed over (0, the record
// unchanged). Otherwise 0 or the platform's status of the save, extraction,
// creation or attachment.
ZarnoStatus CarryNoteFiles(CarryOver *carry, const char *record, uint16_t signature, uint32_t length,
                           std::vector<char> *out);

// Removes from the target note what the carry-over added, and puts back what
// it replaced (a copy that failed).
void UndoCarryOver(CarryOver *carry);

// A field of a foreign source being gathered into the chunk state's five
// field slots, to be written again by GenerateField under a name of its own
// in the target note (listed in "$Fields").
struct FieldCapture {
  bool inGroup = false;  // between the begin and end records of a field group
  bool pending = false;  // records of a field without a group kept, not yet written
  // The items of the target note the fields written so far change, as they
  // were before: "$Fields", then for each field the item of its name and its
  // script items.
  std::vector<ItemSnapshot> noteItems;
};

// One record of a foreign source (the state's chunk holds the slots; its
// writer is the output). A group's records are kept until its end record,
// where the field is written framed; a field without a group is written at
// the first record that is not one of its records. The group's begin and end
// records give way to GenerateField's. *taken tells that the record was kept
// or written here; otherwise the caller writes it, after any field it ended.
ZarnoStatus CaptureFieldRecord(ChunkProcessState *state, FieldCapture *capture, const char *record,
                               uint16_t signature, uint32_t length, bool *taken);

// Writes a field still kept at the end of the source.
ZarnoStatus EndFieldCapture(ChunkProcessState *state, FieldCapture *capture);

// Puts back the items of the target note the written fields changed (a copy
// or append that failed).
void UndoFieldCapture(FieldCapture *capture);

}  // namespace corvel
