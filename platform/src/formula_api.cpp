// The exported formula operations: compile, decompile, start, evaluate and
// stop, over the language core of formula.h.
#include "formula_api.h"

#include "store.h"

#include <cstring>
#include <new>

namespace standin {
namespace {

using formula::CompileError;

// Owns the parsed program for the lifetime of its handle; NotesStopFormula releases it.
struct Computation : HandleObject {
  formula::ProgramPtr program;
};

// Clamps to the 16-bit range and ignores a null output: 70000 is stored as 65535.
void Put(uint16_t *out, uint32_t value) {
  if (out != nullptr) *out = static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value);
}

// "SELECT" as the first word of a source (after blanks), in any case.
bool StartsWithSelect(std::string_view source) {
  size_t i = 0;
  while (i < source.size() && (source[i] == ' ' || source[i] == '\t' || source[i] == '\r' || source[i] == '\n')) ++i;
  // i never exceeds the size, so this subtraction cannot wrap.
  if (source.size() - i < 6) return false;
  for (size_t k = 0; k < 6; ++k) {
    char c = source[i + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != "SELECT"[k]) return false;
  }
  // The word must stand alone: "SELECT" at the very end counts, but "SELECTED" or "SELECT_1" does
  // not.
  if (source.size() - i == 6) return true;
  char next = source[i + 6];
  return !((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9') ||
           next == '_' || next == '$');
}

}  // namespace

NotesTime StandInEnvironment::Now() {
  NotesTime now{};
  // The status is ignored; on failure the zero-initialised time is returned.
  NotesGetCurrentTime(&now);
  return now;
}

std::string StandInEnvironment::UserName() {
  std::string name;
  if (!IniLookup("StandInUserName", &name)) name = "Stand-in User";
  return name;
}

bool StandInEnvironment::IsWebTask() {
  char name[256];
  // Compares the returned length of bytes exactly, case and trailing dot included.
  uint16_t length = NotesStandInGetExecutableName(name, sizeof name);
  return std::string_view(name, length) == "HTTP.";
}

std::string StandInEnvironment::TimeToText(const NotesTime &time) {
  char buffer[80];
  uint16_t length = 0;
  // An empty text is returned only when the conversion fails and writes nothing; a failed
  // conversion that wrote some bytes still returns them.
  if (NotesTimeToText(nullptr, nullptr, &time, buffer, sizeof buffer, &length) != 0 && length == 0) return std::string();
  return std::string(buffer, length);
}

std::string StandInEnvironment::RangeToText(const NotesTimePair &range) {
  char buffer[163];
  uint16_t length = 0;
  if (NotesTimeRangeToText(nullptr, nullptr, &range, buffer, sizeof buffer, &length) != 0 && length == 0)
    return std::string();
  return std::string(buffer, length);
}

NoteItemSource::NoteItemSource(NotesHandle note) : note_(note) {
  facts_.present = true;
  NotesNoteId id = 0;
  // The statuses of these info queries are ignored; the zero-initialised locals leave facts at 0
  // when a query fails.
  NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  facts_.noteId = id;
  NotesOid oid{};
  NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
  facts_.unid = oid.unid;
  facts_.modified = oid.sequenceTime;
  NoteCreatedTime(note, &facts_.created);
  NotesHandle db = 0;
  NotesGetNoteInfo(note, NOTES_INFO_DB, &db);
  char canonical[257] = {0};
  // The 257-byte buffer matches the path capacity NotesGetDatabasePath writes. The expanded path
  // is not requested, and the path is kept only on success.
  if (db != 0 && NotesGetDatabasePath(db, canonical, nullptr) == 0) facts_.databasePath = canonical;
  if (db != 0) NotesGetReplicaId(db, &facts_.replica);
}

bool NoteItemSource::FindItem(std::string_view name, uint16_t *type, std::string *value) {
  // Empty names and names over 255 bytes report no item, which also keeps the 16-bit length cast
  // in range.
  if (name.empty() || name.size() > 255) return false;
  NotesBlockRef ref{};
  uint32_t length = 0;
  if (NotesFindItem(note_, name.data(), static_cast<uint16_t>(name.size()), nullptr, type, &ref, &length) != 0)
    return false;
  const char *bytes = static_cast<const char *>(NotesLockMemory(ref.pool));
  if (bytes == nullptr) return false;
  // The item's block starts with its 2-byte data-type word, which is skipped; a length under 2
  // gives an empty value.
  value->assign(length >= 2 ? bytes + ref.block + 2 : bytes, length >= 2 ? length - 2 : 0);
  // The bytes were copied into value before unlocking, so nothing points into the pool afterwards.
  NotesUnlockMemory(ref.pool);
  return true;
}

std::string NoteItemSource::ItemAsText(std::string_view name) {
  std::string key(name);
  // One byte more than the length handed to NotesGetItemAsText; the result is cut back to the
  // returned length.
  std::string buffer(formula::kMaxValueBytes + 1, '\0');
  uint16_t length = NotesGetItemAsText(note_, key.c_str(), buffer.data(), static_cast<uint16_t>(formula::kMaxValueBytes), ',');
  buffer.resize(length);
  return buffer;
}

// Both undecodable bytes and a source that fails to parse report FORMULA_DATA; the parse error
// position is discarded.
NotesStatus StartComputation(const void *compiled, NotesHandle *computation) {
  std::string_view source;
  if (!formula::DecodeSource(compiled, &source)) return NOTES_ERR_FORMULA_DATA;
  CompileError error;
  auto object = std::make_unique<Computation>();
  object->program = formula::Parse(source, &error);
  if (!object->program) return NOTES_ERR_FORMULA_DATA;
  NotesHandle handle = NewHandle(HandleKind::Computation, std::move(object));
  if (handle == 0) return NOTES_ERR_NO_MEMORY;
  *computation = handle;
  return 0;
}

NotesStatus RunComputation(NotesHandle computation, NotesHandle note, formula::Outcome *outcome) {
  // Fails for a handle of any other kind, not only for a closed one.
  auto *object = Lookup<Computation>(computation, HandleKind::Computation);
  if (object == nullptr) return NOTES_ERR_INVALID_HANDLE;
  StandInEnvironment env;
  // Note 0 runs against NoNote, so item references give ""; any other value must be an open note
  // handle.
  if (note == 0) {
    formula::NoNote none;
    *outcome = formula::Evaluate(*object->program, none, env);
  } else {
    if (LookupHandle(note, HandleKind::Note) == nullptr) return NOTES_ERR_INVALID_HANDLE;
    NoteItemSource source(note);
    *outcome = formula::Evaluate(*object->program, source, env);
  }
  // On a non-zero status the caller must not use outcome->value.
  return outcome->status;
}

}  // namespace standin

using namespace standin;

// The first two arguments are ignored, and every output is cleared before any check.
NOTES_API NotesStatus NotesCompileFormula(const char *, uint16_t, const char *text, uint16_t textLength,
                                          NotesHandle *formulaOut, uint16_t *formulaLength, NotesStatus *compileError,
                                          uint16_t *errorLine, uint16_t *errorColumn, uint16_t *errorOffset,
                                          uint16_t *errorLength) {
  Guard guard(GlobalMutex());
  if (formulaOut != nullptr) *formulaOut = 0;
  Put(formulaLength, 0);
  CompileError error;
  // A null text with length 0 is treated as the empty source and compiles to nothing.
  if (text == nullptr && textLength > 0) {
    error.status = NOTES_ERR_ARGUMENT;
  } else {
    std::string_view source(text == nullptr ? "" : text, textLength);
    // A source of blanks compiles to nothing: the engine treats length 0 as
    // "no formula".
    if (!formula::IsBlank(source)) {
      try {
        formula::ProgramPtr program = formula::Parse(source, &error);
        // With no formulaOut the source is only checked and the error fields are reported. The
        // compiled form stores the source, which NotesStartFormula parses again.
        if (program && formulaOut != nullptr) {
          std::string compiled = formula::Encode(source);
          error.status = AllocateMemoryCopy(compiled.data(), compiled.size(), formulaOut);
          if (error.status == 0) Put(formulaLength, static_cast<uint32_t>(compiled.size()));
        }
      } catch (const std::bad_alloc &) {
        // The error is reset so that no line or offset from a partial parse is reported alongside
        // the memory failure.
        error = CompileError();
        error.status = NOTES_ERR_NO_MEMORY;
      }
    }
  }
  if (compileError != nullptr) *compileError = error.status;
  Put(errorLine, error.line);
  Put(errorColumn, error.column);
  Put(errorOffset, error.offset);
  Put(errorLength, error.length);
  return Trace("NotesCompileFormula", error.status);
}

NOTES_API NotesStatus NotesDecompileFormula(const void *compiled, NotesBool selectionPrefix, NotesHandle *text,
                                            uint16_t *textLength) {
  Guard guard(GlobalMutex());
  if (text != nullptr) *text = 0;
  Put(textLength, 0);
  std::string_view source;
  // The compiled bytes are checked before the output pointer, so damaged data is reported even
  // when text is null.
  if (!formula::DecodeSource(compiled, &source)) return Trace("NotesDecompileFormula", NOTES_ERR_FORMULA_DATA);
  if (text == nullptr) return Trace("NotesDecompileFormula", NOTES_ERR_ARGUMENT);
  std::string out;
  // With the prefix requested, "Form = 1" becomes "SELECT Form = 1", while "select Form = 1" is
  // returned unchanged.
  if (selectionPrefix != 0 && !StartsWithSelect(source)) out = "SELECT ";
  out.append(source);
  const size_t length = out.size();
  out.push_back('\0');  // follows the text, not counted
  NotesStatus status = AllocateMemoryCopy(out.data(), out.size(), text);
  if (status == 0) Put(textLength, static_cast<uint32_t>(length));
  return Trace("NotesDecompileFormula", status);
}

// The first argument is ignored.
NOTES_API NotesStatus NotesStartFormula(uint16_t, const void *compiled, NotesHandle *computation) {
  Guard guard(GlobalMutex());
  if (computation == nullptr) return Trace("NotesStartFormula", NOTES_ERR_ARGUMENT);
  *computation = 0;
  NotesStatus status;
  try {
    status = StartComputation(compiled, computation);
  } catch (const std::bad_alloc &) {
    status = NOTES_ERR_NO_MEMORY;
  }
  return Trace("NotesStartFormula", status);
}

NOTES_API NotesStatus NotesEvaluateFormula(NotesHandle computation, NotesHandle note, NotesHandle *result,
                                           uint16_t *resultLength, NotesBool *noteMatches, NotesBool *shouldDelete,
                                           NotesBool *noteModified) {
  Guard guard(GlobalMutex());
  if (result != nullptr) *result = 0;
  Put(resultLength, 0);
  if (noteMatches != nullptr) *noteMatches = 0;
  if (shouldDelete != nullptr) *shouldDelete = 0;
  if (noteModified != nullptr) *noteModified = 0;
  NotesStatus status;
  try {
    formula::Outcome outcome;
    status = RunComputation(computation, note, &outcome);
    // With no result pointer nothing is serialised, but noteMatches is still filled.
    if (status == 0 && result != nullptr) {
      std::string bytes = formula::Serialize(outcome.value);
      status = AllocateMemoryCopy(bytes.data(), bytes.size(), result);
      if (status == 0) Put(resultLength, static_cast<uint32_t>(bytes.size()));
    }
    // Left at 0 on any failure, including a failed result allocation.
    if (status == 0 && noteMatches != nullptr) *noteMatches = outcome.matches ? 1 : 0;
  } catch (const std::bad_alloc &) {
    status = NOTES_ERR_NO_MEMORY;
  }
  return Trace("NotesEvaluateFormula", status);
}

NOTES_API NotesStatus NotesStopFormula(NotesHandle computation) {
  Guard guard(GlobalMutex());
  // Fails for a handle of any other kind as well as for one already released.
  if (!ReleaseHandle(computation, HandleKind::Computation)) return Trace("NotesStopFormula", NOTES_ERR_INVALID_HANDLE);
  return 0;
}
