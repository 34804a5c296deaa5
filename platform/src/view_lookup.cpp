// Directory look-ups: a name found through a view of the names database.
//
// Result block (first family): WORD number of matching rows, then for each
// requested item of the first match WORD data type, WORD value length
// (without the type word) and the value; an absent item is type 0, length 0.
#include "view.h"

#include <cstring>

namespace standin {
namespace {

// Little-endian read of two bytes.
uint16_t GetU16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void PutU16(std::string *out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

// The n-th text of a list of NUL-terminated texts back to back.
std::vector<std::string> SplitTexts(const char *texts, uint16_t count) {
  std::vector<std::string> out;
  const char *p = texts;
  // Takes the first count texts, each ending at its NUL; texts must hold that many. A count of 0
  // reads nothing, so texts may then be null.
  for (uint16_t i = 0; i < count; ++i) {
    out.emplace_back(p);
    p += out.back().size() + 1;
  }
  return out;
}

// Its destructor closes the note, then the view, then the database, each before what it came from;
// members left 0 are skipped.
class Closer {
 public:
  NotesHandle db = 0;
  NotesCollection collection = 0;
  NotesHandle note = 0;
  ~Closer() {
    if (note != 0) NotesCloseNote(note);
    if (collection != 0) NotesCloseView(collection);
    if (db != 0) NotesCloseDatabase(db);
  }
};

NotesStatus LookupName(const std::string &view, const std::string &name, const std::vector<std::string> &items,
                   NotesHandle *result) {
  std::string path;
  // An unset or empty StandInNamesDatabase setting falls back to names.nsf.
  if (!IniLookup("StandInNamesDatabase", &path) || path.empty()) path = "names.nsf";
  Closer open;
  NotesStatus status = NotesOpenDatabase(path.c_str(), &open.db);
  if (status != 0) return status;
  NotesNoteId viewId = 0;
  status = NotesFindDesignNoteByTitle(open.db, view.c_str(), NOTES_CLASS_VIEW, &viewId);
  if (status != 0) return status;
  // The names database serves as both view and data database.
  status = NotesOpenView(open.db, open.db, viewId, 0, 0, &open.collection, nullptr, nullptr, nullptr, nullptr);
  if (status != 0) return status;
  NotesCollectionPosition position{0, 0};
  uint32_t matches = 0;
  // Exact match only (flags 0); any failure, or no matches, becomes NOTES_ERR_NAME_NOT_FOUND.
  if (NotesFindViewKey(open.collection, name.c_str(), 0, &position, &matches) != 0 || matches == 0)
    return NOTES_ERR_NAME_NOT_FOUND;
  const auto *collection = standin::Lookup<Collection>(open.collection, HandleKind::Collection);
  status = NotesStandInOpenNoteQuiet(open.db, collection->rows[position.index].id, &open.note);
  if (status != 0) return status;
  std::string block;
  // The match count is clipped to 0xFFFF to fit its WORD.
  PutU16(&block, static_cast<uint16_t>(std::min<uint32_t>(matches, 0xFFFF)));
  for (const std::string &item : items) {
    uint16_t type = 0;
    NotesBlockRef value{};
    uint32_t length = 0;
    const char *bytes = nullptr;
    // The name must be 1 to 255 bytes and the value must be at least 2 bytes long to hold its type
    // word; anything else is written as absent.
    if (!item.empty() && item.size() <= 255 &&
        NotesFindItem(open.note, item.data(), static_cast<uint16_t>(item.size()), nullptr, &type, &value, &length) == 0 &&
        length >= 2)
      bytes = static_cast<const char *>(NotesLockMemory(value.pool));
    if (bytes == nullptr) {
      PutU16(&block, 0);
      PutU16(&block, 0);
      continue;
    }
    // The stored value begins with its own type word, written separately here, so the copy skips
    // those 2 bytes.
    PutU16(&block, type);
    PutU16(&block, static_cast<uint16_t>(length - 2));
    block.append(bytes + 2, length - 2);
    NotesUnlockMemory(value.pool);
  }
  return AllocateMemoryCopy(block.data(), block.size(), result);
}

// An item value as text by the rules of NotesGetItemAsText, separator ','.
std::string ValueText(uint16_t type, std::string_view value) {
  formula::Value decoded;
  // A value type DecodeItemValue knows wins; compiled formulas and RFC822 text come next, and any
  // other type gives "".
  if (formula::DecodeItemValue(type, value, &decoded)) {
    StandInEnvironment env;
    return formula::ValueToText(decoded, env, ",");
  }
  if (type == NOTES_TYPE_FORMULA) {
    std::string_view source;
    if (formula::DecodeSource(value, &source)) return std::string(source);
  }
  if (type == NOTES_TYPE_RFC822_TEXT && value.size() >= 14) {
    // 14-byte descriptor; its native length (WORD at 6) counts the native part after it.
    size_t native = static_cast<unsigned char>(value[6]) | (static_cast<unsigned char>(value[7]) << 8);
    // substr clips to the bytes present, so an oversized native length cannot read past the value.
    return std::string(value.substr(14, native));
  }
  return std::string();
}

}  // namespace
}  // namespace standin

using namespace standin;

NOTES_API NotesStatus NotesLookupNames(const char *, uint16_t, uint16_t viewCount, const char *views,
                                       uint16_t nameCount, const char *names, uint16_t itemCount, const char *items,
                                       NotesHandle *result) {
  Guard guard(GlobalMutex());
  if (result == nullptr) return Trace("NotesLookupNames", NOTES_ERR_ARGUMENT);
  *result = 0;
  // items may be null only when itemCount is 0.
  if (viewCount == 0 || views == nullptr || nameCount == 0 || names == nullptr || (itemCount > 0 && items == nullptr))
    return Trace("NotesLookupNames", NOTES_ERR_ARGUMENT);
  NotesStatus status;
  try {
    // Only the first view and the first name are used; every requested item name is split out.
    status = LookupName(SplitTexts(views, 1)[0], SplitTexts(names, 1)[0], SplitTexts(items, itemCount), result);
  } catch (const std::bad_alloc &) {
    status = NOTES_ERR_NO_MEMORY;
  }
  return Trace("NotesLookupNames", status);
}

NOTES_API uint16_t NotesGetLookupValue(NotesHandle result, uint16_t itemIndex, char *buffer, uint16_t size) {
  Guard guard(GlobalMutex());
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  MemoryBlock *block = FindMemory(result);
  // The block must hold at least its match count.
  if (block == nullptr || block->size < 2) return 0;
  const auto *bytes = reinterpret_cast<const unsigned char *>(block->data);
  // No matches means no values, even where item entries follow.
  if (GetU16(bytes) == 0) return 0;
  size_t at = 2;
  for (uint16_t i = 0;; ++i) {
    // Each entry needs a 4-byte header and its full length inside the block; an index past the
    // last entry runs into this check and gives 0.
    if (block->size - at < 4) return 0;
    const uint16_t type = GetU16(bytes + at);
    const size_t length = GetU16(bytes + at + 2);
    if (block->size - at - 4 < length) return 0;
    // Skipping entries: with item 0 of length 6, index 1 starts at 2 + 4 + 6 = 12.
    if (i == itemIndex) {
      // An absent item (type 0) gives 0 and an empty buffer.
      if (type == 0) return 0;
      std::string text = ValueText(type, std::string_view(block->data + at + 4, length));
      return CopyTextOut(text.data(), text.size(), buffer, size);
    }
    at += 4 + length;
  }
}
