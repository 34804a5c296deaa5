// The log, the user-message routine and status texts.
#include "standin_internal.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

using namespace standin;

namespace {

// Pairs a status code with the fallback text that StatusTextOf gives for it.
struct StatusText {
  NotesStatus status;
  const char *text;
};

// Searched in order by StatusTextOf, and only after a module's own texts; codes not listed here
// come out as "Status " followed by the number.
const StatusText kStatusTexts[] = {
    {546, "Note item not found"},
    {725, "Continue with the operation"},
    {772, "No more items"},
    {1028, "Entry not found in index"},
    {1173, "Bitmap record ignored"},
    {1540, "End of records"},
    {3073, "Invalid or wrong kind of handle"},
    {3074, "Insufficient memory"},
    {3075, "Memory belongs to a note and cannot be freed"},
    {3076, "Invalid argument"},
    {3077, "File does not exist"},
    {3078, "Database file error"},
    {3079, "Path name too long"},
    {3080, "Note not found"},
    {3081, "Item value larger than 65,535 bytes"},
    {3082, "Item name longer than 255 bytes"},
    {3083, "Object or attachment not found"},
    {3084, "File cannot be opened or created"},
    {3085, "File read or write error"},
    {3086, "Not a composite-data file"},
    {3087, "Formula syntax error"},
    {3088, "Unknown or unsupported @function"},
    {3089, "Not a compiled formula"},
    {3090, "Formula evaluation error"},
    {3091, "Text list cannot grow"},
    {3092, "No such list entry"},
    {3093, "Character set not supported"},
    {3094, "Translated text does not fit"},
    {3095, "Library or entry point cannot be loaded"},
    {3096, "Time stamp cannot be split"},
    {3097, "Text does not fit the buffer"},
    {3098, "Bitmap records are invalid or unsupported"},
    {3099, "Image conversion failed"},
    {3100, "Data cannot be signed"},
    {3101, "Note is not a design note"},
    {3102, "Hook registration failed"},
    {3103, "Name not found in the directory"},
    {3104, "Item is not an attachment"},
    {3105, "Note has been deleted"},
    {3106, "Another note has this universal id"},
    {3107, "Item value is not rich text"},
    {3108, "Damaged record: zero length or past the end of its value"},
    {3109, "Task is stopping"},
};

// The registered routine that NotesGetMessageRoutine hands out; this file reads and writes it only
// under the global mutex.
NotesMessageRoutine g_messageRoutine = nullptr;
// When set, NotesLogMessage gives each finished line to this sink, with g_logSinkContext, instead
// of writing to a file or stderr.
NotesLogSink g_logSink = nullptr;
void *g_logSinkContext = nullptr;

// A loaded module is asked first through its exported NotesModuleStatusText, which can return null
// to pass. Then the table is searched, and any other code becomes "Status N". For example, 9999
// gives "Status 9999".
std::string StatusTextOf(void *module, NotesStatus status) {
  if (module != nullptr) {
    using ModuleText = const char *(*)(uint16_t);
    auto fn = reinterpret_cast<ModuleText>(dlsym(module, "NotesModuleStatusText"));
    if (fn != nullptr) {
      const char *text = fn(status);
      if (text != nullptr) return text;
    }
  }
  for (const StatusText &entry : kStatusTexts)
    if (entry.status == status) return entry.text;
  return "Status " + std::to_string(status);
}

}  // namespace

extern "C" {

// Formats the message and appends the status text. The line then goes to the sink if one is set,
// and otherwise to the configured log file or stderr, with a local time stamp in front.
NOTES_API void NotesLogMessage(const char *format, NotesStatus status, ...) {
  if (format == nullptr) return;
  char text[4096];
  va_list args;
  // The platform's interface puts a promoted 16-bit status before the
  // arguments; every supported ABI passes it as an int, which va_start
  // expects.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  va_start(args, status);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  // Formatted output longer than the buffer is cut at 4095 characters here.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string line = text;
  // Only the low 14 bits choose the text, so 0x4000 | 3076 still gives "Invalid argument".
  if (status != 0) {
    line += ": ";
    line += StatusTextOf(nullptr, static_cast<NotesStatus>(status & 0x3FFF));
  }
  // The appended status text can take the line past 4095 characters again, so it is cut once more
  // by copying it through CopyTextOut into a 4096-byte buffer.
  if (line.size() > 4095) {
    char cut[4096];
    line.assign(cut, CopyTextOut(line.data(), line.size(), cut, sizeof cut));
  }

  NotesLogSink sink;
  void *context;
  std::string file;
  {
    Guard guard(GlobalMutex());
    sink = g_logSink;
    context = g_logSinkContext;
    if (sink == nullptr) IniLookup("StandInLogFile", &file);
  }
  // The sink is called after the lock has been released, with the copies taken above.
  if (sink != nullptr) {
    sink(context, line.c_str());
    return;
  }
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm;
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  // The lock is held while the file is opened, written and closed, so the lines of concurrent
  // calls do not interleave.
  Guard guard(GlobalMutex());
  FILE *out = nullptr;
  // The file is opened for append once per message. If StandInLogFile is unset or the open fails,
  // the line goes to stderr.
  if (!file.empty()) out = std::fopen(ResolvePath(file).c_str(), "ab");
  FILE *target = out != nullptr ? out : stderr;
  std::fprintf(target, "%s %s\n", stamp, line.c_str());
  std::fflush(target);
  if (out != nullptr) std::fclose(out);
}

// Any routine id other than NOTES_MESSAGE_ROUTINE_ID gives null, even when a routine is
// registered.
NOTES_API NotesMessageRoutine NotesGetMessageRoutine(uint16_t routineId) {
  Guard guard(GlobalMutex());
  return routineId == NOTES_MESSAGE_ROUTINE_ID ? g_messageRoutine : nullptr;
}

NOTES_API uint16_t NotesGetStatusText(void *module, NotesStatus status, char *buffer, uint16_t size) {
  std::string text = StatusTextOf(module, status);
  return CopyTextOut(text.data(), text.size(), buffer, size);
}

// Returns the routine it replaces so a caller can put it back; passing null clears it.
NOTES_API NotesMessageRoutine NotesStandInSetMessageRoutine(NotesMessageRoutine routine) {
  Guard guard(GlobalMutex());
  NotesMessageRoutine previous = g_messageRoutine;
  g_messageRoutine = routine;
  return previous;
}

NOTES_API void NotesStandInSetLogSink(NotesLogSink sink, void *context) {
  Guard guard(GlobalMutex());
  g_logSink = sink;
  g_logSinkContext = context;
}

NOTES_API void NotesStandInSetIniText(const char *name, const char *value) { SetIniOverlay(name, value); }

}  // extern "C"
