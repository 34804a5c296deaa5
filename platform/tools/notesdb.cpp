// notesdb: creates databases and documents, prints items and records, and
// opens or saves a note as a given task with the task's add-ins and hook
// drivers loaded, so that the host libraries run as the platform runs them.
//
// Texts on the command line and in the output are UTF-8; the stand-in keeps
// LMBCS, so every text crosses NotesTranslateToNative on the way in and out.
// Exit status: 0 success, 1 a failure ("notesdb: <step>: status <n>: <text>"),
// 2 a usage error.
#include "notes_standin.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The formula compiler belongs to the stand-in's formula language. It is
// linked weakly, so that every other command works with a stand-in built
// without it; new-view then fails with status 3095.
#pragma weak NotesCompileFormula

namespace {

// ---- Failures ----

struct UsageError {
  // Runs one command-line command against a database through the Notes C API. Run reads the global
  // options, sets the environment and ini overlays, then hands the rest of argv to one Cmd
  // function; each Cmd parses its own options with ParseCommand and checks its positional count
  // with ExpectPositional. Failures are exceptions: Usage throws UsageError and Check throws
  // ToolError, and main turns them into exit status 2 or 1. Database, Note and Task release what
  // they opened in their destructors, so unwinding from a throw closes the note, then stops the
  // task, then closes the database, in reverse order of declaration.
  std::string message;
};

// step names what was being done; status is printed as a number and, when detail is empty, also as
// the text NotesGetStatusText gives for it.
struct ToolError {
  std::string step;
  NotesStatus status;
  std::string detail;  // used instead of the status text when not empty
};

// Any nonzero status aborts the command by throwing; the destructors of the command's Database,
// Note and Task objects then close what was opened.
void Check(const std::string &step, NotesStatus status) {
  if (status != 0) throw ToolError{step, status, {}};
}

// Marked noreturn so that callers such as Run can end on it without returning a value.
[[noreturn]] void Usage(const std::string &message) { throw UsageError{message}; }

std::string StatusText(NotesStatus status) {
  char text[256];
  // The returned length, not a terminator, sizes the result.
  uint16_t length = NotesGetStatusText(nullptr, status, text, sizeof text);
  return std::string(text, length);
}

// ---- Little-endian fields of the values the tool reads and builds ----

uint16_t GetU16(const void *p, size_t offset = 0) {
  // Reads byte by byte, so it works at any alignment and on any host byte order.
  const auto *b = static_cast<const uint8_t *>(p) + offset;
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t GetU32(const void *p, size_t offset = 0) {
  const auto *b = static_cast<const uint8_t *>(p) + offset;
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

// ---- Character sets ----

// Translation goes in pieces that end on character boundaries, small enough
// that each translated piece fits the 16-bit sizes of NotesTranslateToNative.
constexpr size_t kPiece = 16384;

// How many bytes the LMBCS character opened by lead takes, as Translate uses it to avoid cutting a
// character: the listed lead bytes open 2- or 3-byte characters, any other byte stands alone.
size_t LmbcsCharLength(uint8_t lead) {
  if ((lead >= 0x01 && lead <= 0x06) || lead == 0x08 || lead == 0x0B || lead == 0x0F) return 2;
  if (lead >= 0x10 && lead <= 0x14) return 3;
  return 1;
}

// Translates piece by piece and joins the outputs; each piece holds at most kPiece input bytes and
// ends on a character boundary of the source set. Example: in a 20,000-byte UTF-8 text where a
// 3-byte character starts at byte 16,383, byte 16,384 is a continuation byte, so the first piece
// is cut back to 16,383 bytes and the character starts the second piece.
std::string Translate(uint16_t mode, const std::string &text) {
  std::string out;
  std::vector<char> buffer(65536);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = std::min(text.size(), pos + kPiece);
    if (end < text.size()) {
      if (mode == NOTES_NATIVE_TO_LMBCS) {
        while (end > pos && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
      } else {
        // Walks whole LMBCS characters from pos and stops before one that would cross end.
        size_t cut = pos;
        while (cut < end) {
          size_t step = LmbcsCharLength(static_cast<uint8_t>(text[cut]));
          if (cut + step > end) break;
          cut += step;
        }
        end = cut;
      }
      // No boundary was found inside the piece: cut at the full piece length rather than loop
      // without progress.
      if (end == pos) end = std::min(text.size(), pos + kPiece);
    }
    uint16_t written = NotesTranslateToNative(mode, text.data() + pos, static_cast<uint16_t>(end - pos),
                                              buffer.data(), static_cast<uint16_t>(buffer.size() - 1));
    // written is the number of bytes the translation put into the buffer.
    out.append(buffer.data(), written);
    pos = end;
  }
  return out;
}

std::string ToLmbcs(const std::string &utf8) { return Translate(NOTES_NATIVE_TO_LMBCS, utf8); }
std::string ToUtf8(const std::string &lmbcs) { return Translate(NOTES_NATIVE_FROM_LMBCS, lmbcs); }

// ---- Output ----

void Print(const std::string &line) {
  // fwrite keeps any NUL bytes in the line; the newline is added here.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// Uppercase hexadecimal, zero-padded to at least digits: Hex(0x1F, 4) gives "001F", and Hex(0x1A2,
// 1) gives "1A2".
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*" PRIX32, digits, value);
  return text;
}

std::string NoteIdText(NotesNoteId id) { return "0x" + Hex(id, 1); }

// Always 32 digits, in the same word order that ParseNoteRef reads back.
std::string UnidText(const NotesUnid &u) {
  return Hex(u.fileHigh, 8) + Hex(u.fileLow, 8) + Hex(u.noteHigh, 8) + Hex(u.noteLow, 8);
}

const char *TypeName(uint16_t type) {
  switch (type) {
    case NOTES_TYPE_NONE: return "none";
    case NOTES_TYPE_COMPOSITE: return "composite";
    case NOTES_TYPE_OBJECT: return "object";
    case NOTES_TYPE_MIME_PART: return "mime-part";
    case NOTES_TYPE_NUMBER: return "number";
    case NOTES_TYPE_NUMBER_LIST: return "number-list";
    case NOTES_TYPE_TIME: return "time";
    case NOTES_TYPE_TIME_LIST: return "time-list";
    case NOTES_TYPE_TEXT: return "text";
    case NOTES_TYPE_TEXT_LIST: return "text-list";
    case NOTES_TYPE_RFC822_TEXT: return "rfc822-text";
    case NOTES_TYPE_FORMULA: return "formula";
    default: return "unknown";
  }
}

// ---- Parsing ----

bool ParseUnsigned(const std::string &text, uint64_t max, uint64_t *value) {
  // Decimal, or hexadecimal after a 0x prefix; every character must be a digit and the value at
  // most max. "0x" alone is only 2 characters, so it stays base 10 and fails at the x; from_chars
  // refuses a sign for an unsigned type.
  const char *begin = text.data();
  const char *end = text.data() + text.size();
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    begin += 2;
    base = 16;
  }
  uint64_t v = 0;
  auto result = std::from_chars(begin, end, v, base);
  if (result.ec != std::errc() || result.ptr != end || begin == end || v > max) return false;
  *value = v;
  return true;
}

// Plain hexadecimal without prefix; the whole text must parse, and an overflow of 32 bits fails.
bool ParseHex32(const std::string &text, uint32_t *value) {
  uint32_t v = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
  *value = v;
  return true;
}

// A NOTE argument: a note id (decimal or 0x-hexadecimal) or a UNID of 32 hexadecimal digits.
struct NoteRef {
  bool byUnid = false;
  NotesNoteId id = 0;
  NotesUnid unid{};
};

// Exactly 32 hexadecimal digits count as a UNID, so a 32-digit decimal number is also read as a
// UNID; anything else must be a note id up to 32 bits.
NoteRef ParseNoteRef(const std::string &text) {
  NoteRef ref;
  if (text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
    ref.byUnid = true;
    // The digits were checked above, so each 8-digit piece parses and fits 32 bits.
    ParseHex32(text.substr(0, 8), &ref.unid.fileHigh);
    ParseHex32(text.substr(8, 8), &ref.unid.fileLow);
    ParseHex32(text.substr(16, 8), &ref.unid.noteHigh);
    ParseHex32(text.substr(24, 8), &ref.unid.noteLow);
    return ref;
  }
  uint64_t id = 0;
  if (!ParseUnsigned(text, 0xFFFFFFFFu, &id)) Usage("not a note id or UNID: " + text);
  ref.id = static_cast<NotesNoteId>(id);
  return ref;
}

double ParseNumber(const std::string &text) {
  double value = 0;
  // from_chars reads the number independently of the locale and accepts exponents; trailing text
  // such as "3 kg" makes a usage error.
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    Usage("not a number: " + text);
  return value;
}

// "YYYY-MM-DD HH:MM:SS" in local time, stamped with the local zone.
NotesTime ParseLocalTime(const std::string &text) {
  int year, month, day, hour, minute, second;
  char tail;
  // Exactly six fields must match; %c catches any trailing character, which makes the count 7.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &tail) != 6)
    Usage("not a time \"YYYY-MM-DD HH:MM:SS\": " + text);
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::tm given = tm;
  // mktime normalizes out-of-range fields and fills in weekday and DST. Day 31 in a 30-day month
  // rolls into the next month, and the comparison with the given fields catches that; seconds
  // above 59 are refused separately.
  std::time_t when = std::mktime(&tm);
  if (when == static_cast<std::time_t>(-1) || tm.tm_year != given.tm_year || tm.tm_mon != given.tm_mon ||
      tm.tm_mday != given.tm_mday || second > 59)
    Usage("not a valid time: " + text);
  NotesTimeParts parts{};
  parts.year = year;
  parts.month = month;
  parts.day = day;
  // tm_wday counts from 0 for Sunday, so Sunday becomes 1.
  parts.weekday = tm.tm_wday + 1;
  parts.hour = tm.tm_hour;
  parts.minute = tm.tm_min;
  parts.second = tm.tm_sec;
  parts.dst = tm.tm_isdst > 0 ? 1 : 0;
  // tm_gmtoff is seconds east of UTC including any DST hour; removing that hour gives the standard
  // offset, negated to count west.
  long west = -(tm.tm_gmtoff - (tm.tm_isdst > 0 ? 3600 : 0));
  long magnitude = west < 0 ? -west : west;
  // Packs the zone as minutes * 100 + hours. Example: standard offset UTC+05:30 gives west =
  // -19800 and magnitude 19800; 1800 s is 30 minutes, so 3000, plus 5 hours gives 3005, and the
  // sign makes it -3005.
  int32_t zone = static_cast<int32_t>((magnitude % 3600) / 60 * 100 + magnitude / 3600);
  parts.zone = west < 0 ? -zone : zone;
  NotesTime stamp{};
  Check("time " + text, NotesTimeFromParts(&parts, &stamp));
  return stamp;
}

// Adds 6 bits per character and emits a byte whenever 8 or more are held; whitespace is skipped,
// and leftover bits below 8 are dropped. Example: "TWE=" gives T=19 and W=22, 12 bits, which emit
// 0x4D ("M"); E=4 brings 10 bits and emits 0x61 ("a"); "=" ends the data, so the result is "Ma".
bool DecodeBase64(const std::string &text, std::string *out) {
  out->clear();
  uint32_t bits = 0;
  int count = 0;
  bool padding = false;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') {
      padding = true;
      continue;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    else return false;
    // After a padding character, any further data character makes the text invalid; more '=' or
    // whitespace is still accepted.
    if (padding) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return true;
}

// Reads the whole file as binary; a file that cannot be opened and a read failure give different
// statuses.
std::string ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError{"read " + path, NOTES_ERR_FILE_OPEN, {}};
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw ToolError{"read " + path, NOTES_ERR_FILE_IO, {}};
  return s.str();
}

// ---- Handles that close themselves ----

struct Database {
  NotesHandle handle = 0;
  // The constructor throws when the open fails, so the destructor only ever runs for a database
  // that was opened.
  explicit Database(const std::string &path) { Check("open database " + path, NotesOpenDatabase(path.c_str(), &handle)); }
  ~Database() {
    if (handle != 0) NotesCloseDatabase(handle);
  }
};

struct Note {
  NotesHandle handle = 0;
  Note() = default;
  // Copying is deleted so that exactly one object closes a handle; Close may be called early, and
  // the destructor then does nothing.
  Note(const Note &) = delete;
  ~Note() { Close(); }
  void Close() {
    if (handle != 0) NotesCloseNote(handle);
    handle = 0;
  }
};

struct Task {
  bool started = false;
  // started is set before the task is started, so a failed start is still followed by a stop.
  ~Task() {
    if (started) NotesStandInStopTask();
  }
};

// ---- Command line ----

struct FileSource {
  std::string path;
  // One of text, rich, records, raw or mime; ParseCommand refuses anything else.
  std::string as = "text";
  bool base64 = false;
};

struct ItemAction {
  enum Kind { Text, List, Readers, Number, Time, File, Remove } kind;
  std::string name;   // UTF-8 as given
  // The UTF-8 value of Text, List, Readers, Number and Time actions; File actions use file
  // instead.
  std::string value;
  FileSource file;
};

struct Args {
  std::vector<std::string> positional;
  std::vector<ItemAction> items;
  // Every option name given, so a command can tell an option given with an empty value from one
  // left out.
  std::set<std::string> seen;
  std::string title;
  std::string noteClass;
  std::string profile;
  std::string task;
  bool extended = false;
  std::vector<std::string> prints;
  std::vector<std::string> mimePrints;
  std::string flags;
  std::string event;
  std::string name;
  std::string select;
  std::vector<std::string> keys;
  std::string viewFlags;
  bool itemsOption = false;
  FileSource file;   // set-item's --as and --base64
};

// Accepted by any command whose allowed set holds the pseudo-name "items".
const std::set<std::string> kItemOptions = {"--text", "--list", "--readers", "--number",
                                            "--time", "--file", "--remove"};

// Reads the options of one command; allowed names the options it accepts.
Args ParseCommand(const std::vector<std::string> &argv, size_t start, const std::set<std::string> &allowed) {
  // Any argument not starting with "--" is positional wherever it stands, so options and
  // positionals may be mixed. An option's values are taken as they come, even when they start with
  // "--". A single-valued option given twice keeps its last value, while --print, --print-mime and
  // --key collect every value.
  Args args;
  auto need = [&](size_t i, size_t count) {
    // count more arguments must follow argv[i].
    if (i + count >= argv.size()) Usage(argv[i] + " needs " + std::to_string(count) + " argument(s)");
  };
  for (size_t i = start; i < argv.size(); ++i) {
    const std::string &a = argv[i];
    if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
      args.positional.push_back(a);
      continue;
    }
    bool itemOption = kItemOptions.count(a) > 0;
    if (allowed.count(a) == 0 && !(itemOption && allowed.count("items") > 0)) Usage("unknown option " + a);
    args.seen.insert(a);
    if (a == "--text" || a == "--list" || a == "--readers" || a == "--number" || a == "--time") {
      need(i, 2);
      ItemAction::Kind kind = a == "--text" ? ItemAction::Text
                              : a == "--list" ? ItemAction::List
                              : a == "--readers" ? ItemAction::Readers
                              : a == "--number" ? ItemAction::Number
                                                : ItemAction::Time;
      args.items.push_back(ItemAction{kind, argv[i + 1], argv[i + 2], {}});
      i += 2;
    } else if (a == "--file") {
      need(i, 2);
      ItemAction action{ItemAction::File, argv[i + 1], {}, {}};
      action.file.path = argv[i + 2];
      i += 2;
      // --as and --base64 right after --file belong to it.
      while (i + 1 < argv.size() && (argv[i + 1] == "--as" || argv[i + 1] == "--base64")) {
        if (argv[i + 1] == "--base64") {
          action.file.base64 = true;
          ++i;
        } else {
          // Needs the value that follows --as.
          need(i + 1, 1);
          action.file.as = argv[i + 2];
          i += 2;
        }
      }
      args.items.push_back(action);
    } else if (a == "--remove") {
      need(i, 1);
      args.items.push_back(ItemAction{ItemAction::Remove, argv[i + 1], {}, {}});
      ++i;
    } else if (a == "--extended" || a == "--items" || a == "--base64") {
      if (a == "--extended") args.extended = true;
      if (a == "--items") args.itemsOption = true;
      if (a == "--base64") args.file.base64 = true;
    } else {
      need(i, 1);
      const std::string &v = argv[++i];
      if (a == "--title") args.title = v;
      else if (a == "--class") args.noteClass = v;
      else if (a == "--profile") args.profile = v;
      else if (a == "--task") args.task = v;
      else if (a == "--print") args.prints.push_back(v);
      else if (a == "--print-mime") args.mimePrints.push_back(v);
      else if (a == "--flags") args.flags = v;
      else if (a == "--event") args.event = v;
      else if (a == "--name") args.name = v;
      else if (a == "--select") args.select = v;
      else if (a == "--key") args.keys.push_back(v);
      else if (a == "--as") args.file.as = v;
    }
  }
  // Checks the --as of every file action, and set-item's own --as, which keeps "text" when it is
  // not given.
  for (const ItemAction &action : args.items)
    if (action.kind == ItemAction::File && action.file.as != "text" && action.file.as != "rich" &&
        action.file.as != "records" && action.file.as != "raw" && action.file.as != "mime")
      Usage("--as must be text, rich, records, raw or mime");
  if (args.file.as != "text" && args.file.as != "rich" && args.file.as != "records" && args.file.as != "raw" &&
      args.file.as != "mime")
    Usage("--as must be text, rich, records, raw or mime");
  return args;
}

// The positional count must match exactly; form is the usage text shown when it does not.
void ExpectPositional(const Args &args, size_t count, const char *form) {
  if (args.positional.size() != count) Usage(std::string("expected: ") + form);
}

// ---- Items ----

// Largest run of records one rich-text item receives, as the engine saves rich text.
constexpr size_t kRichItemBytes = 49022;

// Splits records (item form, each padded to even length) at record boundaries
// into item values of at most kRichItemBytes (a longer record gets an item
// of its own).
std::vector<std::string> SplitRecords(const std::string &records, const std::string &step) {
  // The high byte of a record's first word chooses its header: 0x00 gives a 6-byte header with a
  // 32-bit length, 0xFF a 4-byte header with a 16-bit length, and any other value a 2-byte header
  // whose high byte is the length and whose low byte is the signature. Example: word 0x0885 is
  // signature 0x85, length 8.
  std::vector<std::string> values;
  std::string held;
  size_t pos = 0;
  while (pos < records.size()) {
    size_t remaining = records.size() - pos;
    size_t header = 2, length = 0;
    uint16_t signature = 0;
    if (remaining >= 2) {
      uint16_t word = GetU16(records.data(), pos);
      uint8_t high = static_cast<uint8_t>(word >> 8);
      signature = high == 0x00 || high == 0xFF ? word : (word & 0xFF);
      if (high == 0x00) header = 6;
      else if (high == 0xFF) header = 4;
      if (remaining >= header) length = high == 0x00 ? GetU32(records.data(), pos + 2)
                                        : high == 0xFF ? GetU16(records.data(), pos + 2)
                                                       : high;
    }
    // The record is damaged if its header is cut short, its signature is zero, its length is
    // shorter than its header, or it runs past the end.
    if (remaining < header || signature == 0 || length < header || length > remaining)
      throw ToolError{step, NOTES_ERR_RECORD_DAMAGED, "damaged record at offset " + std::to_string(pos)};
    // The items built so far are handed off before a record would push them over the limit. A
    // record larger than the limit still goes alone into an empty item. Example: records of 30,000
    // and 20,000 bytes make two values, since 50,000 exceeds 49,022.
    if (held.size() > 0 && held.size() + length > kRichItemBytes) {
      values.push_back(held);
      held.clear();
    }
    held.append(records, pos, length);
    // An odd-length record is padded to even in the item, and the input is stepped past its pad
    // byte as well.
    if (length & 1) held.push_back('\0');
    pos += length + (length & 1);
  }
  if (!held.empty()) values.push_back(held);
  return values;
}

void RemoveItems(NotesHandle note, const std::string &name) {
  // A missing item is not an error; any other failed status is.
  NotesStatus status = NotesDeleteItem(note, name.data(), static_cast<uint16_t>(name.size()));
  if (status != NOTES_ERR_ITEM_NOT_FOUND) Check("remove " + ToUtf8(name), status);
}

void CheckName(const std::string &name) {
  // After translation the name must be 1 to 255 bytes; an empty name is reported with the same
  // status.
  if (name.empty() || name.size() > 255) throw ToolError{"item " + ToUtf8(name), NOTES_ERR_NAME_TOO_LONG, {}};
}

// ---- A message as MIME part items ----

// One part item: the fixed part (version 2, flags, part type, the three
// lengths), then boundary line, header lines and body.
struct MimePartItem {
  // 1 for a multipart prolog, 2 for a leaf, 3 for an epilog, as SplitEntity assigns them.
  uint8_t type;
  std::string boundary, headers, body;
};

// Makes every line end CR LF: a lone CR, a lone LF and CR LF each become CR LF, so "a\nb\r" gives
// "a\r\nb\r\n".
std::string WithCrLf(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// The boundary parameter of a multipart Content-Type in the header lines, or
// empty for a leaf part.
std::string MultipartBoundary(const std::string &headers) {
  // A lowercased copy is searched so that the match ignores case; the boundary value is taken from
  // the original text, which keeps its case at the same offsets.
  std::string lower = headers;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t type = lower.find("content-type:");
  while (type != std::string::npos && type != 0 && lower[type - 1] != '\n') type = lower.find("content-type:", type + 1);
  if (type == std::string::npos) return {};
  size_t end = type;
  // The header with its folded continuation lines.
  while ((end = lower.find("\r\n", end)) != std::string::npos && end + 2 < lower.size() &&
         (lower[end + 2] == ' ' || lower[end + 2] == '\t'))
    end += 2;
  std::string field = lower.substr(type, end == std::string::npos ? std::string::npos : end - type);
  if (field.find("multipart/") == std::string::npos) return {};
  size_t at = field.find("boundary=");
  if (at == std::string::npos) return {};
  at += 9;
  std::string original = headers.substr(type, field.size());
  std::string boundary;
  // A quoted boundary runs to the closing quote; an unquoted one ends at ';', CR, space or tab.
  if (at < original.size() && original[at] == '"') {
    for (++at; at < original.size() && original[at] != '"'; ++at) boundary += original[at];
  } else {
    for (; at < original.size() && original[at] != ';' && original[at] != '\r' && original[at] != ' ' &&
           original[at] != '\t';
         ++at)
      boundary += original[at];
  }
  return boundary;
}

// Splits an entity (header lines, empty line, body) into part items: a leaf
// is one item; a multipart entity a prolog (its headers and preamble), the
// items of each of its parts, and an epilog (closing line and epilogue).
void SplitEntity(const std::string &boundaryLine, const std::string &entity, std::vector<MimePartItem> *items) {
  // headers keep the empty line that ends them. Without an empty line, the whole entity counts as
  // headers with an empty body; an entity that starts with CR LF has no headers and is all body.
  size_t split = entity.find("\r\n\r\n");
  std::string headers = split == std::string::npos ? entity : entity.substr(0, split + 4);
  std::string body = split == std::string::npos ? std::string() : entity.substr(split + 4);
  if (entity.compare(0, 2, "\r\n") == 0) {
    headers.clear();
    body = entity;
  }
  std::string boundary = MultipartBoundary(headers);
  if (boundary.empty()) {
    items->push_back({2, boundaryLine, headers, body});
    return;
  }
  const std::string delimiter = "--" + boundary;
  // Delimiter lines start a line: at the body's start or after CR LF.
  std::vector<size_t> starts;
  size_t closing = std::string::npos;
  // Only line starts are tested; a delimiter followed by "--" is the closing line and ends the
  // scan.
  for (size_t at = 0; at < body.size();) {
    if (body.compare(at, delimiter.size(), delimiter) == 0) {
      if (body.compare(at + delimiter.size(), 2, "--") == 0) {
        closing = at;
        break;
      }
      starts.push_back(at);
    }
    size_t next = body.find("\r\n", at);
    if (next == std::string::npos) break;
    at = next + 2;
  }
  // The prolog's body is the preamble before the first delimiter, or the whole body when no part
  // follows.
  items->push_back({1, boundaryLine, headers, starts.empty() ? body : body.substr(0, starts[0])});
  // A delimiter or closing line at the very end of the message may lack its
  // line end: it is kept as it stands, so that the items give the message
  // back byte for byte.
  for (size_t i = 0; i < starts.size(); ++i) {
    // The last delimiter has no line end: that line becomes the boundary of an empty leaf.
    size_t lineEnd = body.find("\r\n", starts[i]);
    if (lineEnd == std::string::npos) {
      SplitEntity(body.substr(starts[i]), std::string(), items);
      break;
    }
    size_t end = i + 1 < starts.size() ? starts[i + 1] : (closing != std::string::npos ? closing : body.size());
    // Each part gets its delimiter line with its CR LF and runs up to the next delimiter. The CR
    // LF before that delimiter stays at the end of this part's body, so the items joined in order
    // give the body back byte for byte. Example: body "p\r\n--b\r\nX\r\n--b--" gives a prolog
    // "p\r\n", a part "--b\r\n" + "X\r\n", and an epilog "--b--".
    SplitEntity(body.substr(starts[i], lineEnd + 2 - starts[i]), body.substr(lineEnd + 2, end - lineEnd - 2), items);
  }
  if (closing != std::string::npos) {
    size_t lineEnd = body.find("\r\n", closing);
    std::string line = lineEnd == std::string::npos ? body.substr(closing) : body.substr(closing, lineEnd + 2 - closing);
    // The epilog has no headers; its body is whatever follows the closing line.
    items->push_back({3, line, "", lineEnd == std::string::npos ? std::string() : body.substr(lineEnd + 2)});
  }
}

// Each part item value is the 20-byte fixed part followed by boundary, headers and body. The fixed
// part holds version 2 at offset 0, the 32-bit flags as two words at 2 and 4, the part type at 6,
// and the lengths of everything, of the boundary and of the headers at 8, 10 and 12. Flag 1 means
// a boundary is present, flag 2 headers, and flag 4 a body moved out to an attachment.
void SetMimeItems(NotesHandle note, const std::string &name, const std::string &message, const std::string &step) {
  constexpr size_t kFixed = 20;
  constexpr size_t kRoom = 65374;
  std::vector<MimePartItem> items;
  SplitEntity("", WithCrLf(message), &items);
  int parked = 0;
  for (MimePartItem &item : items) {
    uint32_t flags = (item.boundary.empty() ? 0 : 1) | (item.headers.empty() ? 0 : 2);
    // Only the body can move out to a file, so boundary and headers together must fit one item.
    if (item.boundary.size() + item.headers.size() > kRoom) Check(step, NOTES_ERR_ITEM_TOO_BIG);
    if (item.boundary.size() + item.headers.size() + item.body.size() > kRoom) {
      // A body too large for one item goes into an attached file.
      char folder[] = "/tmp/notesdb-mime-XXXXXX";
      // The body is written to a file in a fresh temporary directory, attached under the name
      // $MIME_PART_n, and removed from disk whether or not the attach succeeded. The item then
      // keeps only that name as its body, which AttachmentBytes later uses to find the bytes.
      if (mkdtemp(folder) == nullptr) Check(step, NOTES_ERR_FILE_IO);
      std::string file = "$MIME_PART_" + std::to_string(++parked);
      std::string path = std::string(folder) + "/" + file;
      FILE *out = std::fopen(path.c_str(), "wb");
      bool ok = out != nullptr && std::fwrite(item.body.data(), 1, item.body.size(), out) == item.body.size();
      if (out != nullptr) ok = std::fclose(out) == 0 && ok;
      NotesStatus status = ok ? NotesAttachFile(note, "$FILE", 5, path.c_str(), file.c_str(), 0) : NOTES_ERR_FILE_IO;
      std::remove(path.c_str());
      rmdir(folder);
      Check(step, status);
      item.body = file;
      flags |= 4;
    }
    std::string value(kFixed, '\0');
    auto put16 = [&](size_t at, size_t v) {
      value[at] = static_cast<char>(v & 0xFF);
      value[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    put16(0, 2);
    put16(2, flags & 0xFFFF);
    put16(4, flags >> 16);
    value[6] = static_cast<char>(item.type);
    // Counts the body as it is stored, so for a body in an attachment it is the length of the file
    // name.
    put16(8, item.boundary.size() + item.headers.size() + item.body.size());
    put16(10, item.boundary.size());
    put16(12, item.headers.size());
    value += item.boundary + item.headers + item.body;
    Check(step, NotesAppendItem(note, 3, name.data(), static_cast<uint16_t>(name.size()), NOTES_TYPE_MIME_PART,
                                value.data(), static_cast<uint32_t>(value.size())));
  }
}

// Any items of the name are removed before the new value is written, so the value replaces the old
// one and is not added to it.
void SetFromFile(NotesHandle note, const std::string &name, const FileSource &file) {
  std::string step = "set " + ToUtf8(name) + " from " + file.path;
  std::string bytes = ReadFileBytes(file.path);
  if (file.base64) {
    std::string decoded;
    if (!DecodeBase64(bytes, &decoded)) throw ToolError{step, NOTES_ERR_ARGUMENT, "not base64 text"};
    bytes.swap(decoded);
  }
  RemoveItems(note, name);
  uint16_t nameLength = static_cast<uint16_t>(name.size());
  if (file.as == "text") {
    std::string text = ToLmbcs(bytes);
    // A text up to 65,534 bytes becomes one text item; a longer one goes out in 60,000-byte items,
    // so 150,000 bytes give items of 60,000, 60,000 and 30,000.
    if (text.size() < 0xFFFF) {
      Check(step, NotesSetTextItem(note, name.c_str(), text.data(), static_cast<uint16_t>(text.size())));
      return;
    }
    // A text longer than one item holds is stored as the platform stores a
    // long field: text items of 60,000 bytes, cut wherever that falls.
    constexpr size_t kTextItemBytes = 60000;
    for (size_t at = 0; at < text.size(); at += kTextItemBytes) {
      const size_t length = std::min(kTextItemBytes, text.size() - at);
      Check(step, NotesAppendItem(note, 0, name.data(), nameLength, NOTES_TYPE_TEXT, text.data() + at,
                                  static_cast<uint32_t>(length)));
    }
  } else if (file.as == "mime") {
    SetMimeItems(note, name, bytes, step);
  } else if (file.as == "raw") {
    // The file's first two bytes are the item type, little-endian; the rest is the value.
    if (bytes.size() < 2) throw ToolError{step, NOTES_ERR_ARGUMENT, "a raw value needs its type word"};
    if (bytes.size() - 2 > 0xFFFFFFFFu) Check(step, NOTES_ERR_ITEM_TOO_BIG);
    Check(step, NotesAppendItem(note, 0, name.data(), nameLength, GetU16(bytes.data()), bytes.data() + 2,
                                static_cast<uint32_t>(bytes.size() - 2)));
  } else {
    if (file.as == "rich") {
      // A rich file starts with the composite type word, which is dropped; a records file has no
      // type word. Both are then split at record boundaries.
      if (bytes.size() < 2 || GetU16(bytes.data()) != NOTES_TYPE_COMPOSITE) Check(step, NOTES_ERR_CDFILE_FORMAT);
      bytes.erase(0, 2);
    }
    for (const std::string &value : SplitRecords(bytes, step))
      Check(step, NotesAppendItem(note, 0, name.data(), nameLength, NOTES_TYPE_COMPOSITE, value.data(),
                                  static_cast<uint32_t>(value.size())));
  }
}

// Declared ahead because SetReaders reads the current entries before the reading helpers are
// defined.
std::vector<std::string> TextListEntries(NotesHandle note, const std::string &name);

// Appends an entry to the text list NAME and makes it a Readers item: the
// list is written again whole, flagged summary and readers, as no operation
// sets the flags of an item that stands.
void SetReaders(NotesHandle note, const std::string &name, const std::string &entry, const std::string &step) {
  std::vector<std::string> entries = TextListEntries(note, name);
  entries.push_back(entry);
  if (entries.size() > 0xFFFF) Check(step, NOTES_ERR_ITEM_TOO_BIG);
  std::string value;
  auto put16 = [&](size_t v) {
    value.push_back(static_cast<char>(v & 0xFF));
    value.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  put16(entries.size());
  for (const std::string &text : entries) {
    if (text.size() > 0xFFFF) Check(step, NOTES_ERR_ITEM_TOO_BIG);
    put16(text.size());
  }
  for (const std::string &text : entries) value += text;
  if (value.size() > 0xFFFF) Check(step, NOTES_ERR_ITEM_TOO_BIG);
  RemoveItems(note, name);
  Check(step, NotesAppendItem(note, NOTES_ITEM_SUMMARY | NOTES_ITEM_READERS, name.data(),
                              static_cast<uint16_t>(name.size()), NOTES_TYPE_TEXT_LIST, value.data(),
                              static_cast<uint32_t>(value.size())));
}

// Actions run in command-line order, so later ones see the effect of earlier ones: two --list
// actions add two entries, and --remove after --text removes that text again. A text must stay
// under 0xFFFF bytes, while a list entry may reach it.
void ApplyItems(NotesHandle note, const std::vector<ItemAction> &actions) {
  for (const ItemAction &action : actions) {
    std::string name = ToLmbcs(action.name);
    CheckName(name);
    std::string step = "set " + action.name;
    switch (action.kind) {
      case ItemAction::Text: {
        std::string text = ToLmbcs(action.value);
        if (text.size() >= 0xFFFF) Check(step, NOTES_ERR_ITEM_TOO_BIG);
        Check(step, NotesSetTextItem(note, name.c_str(), text.data(), static_cast<uint16_t>(text.size())));
        break;
      }
      case ItemAction::List: {
        std::string text = ToLmbcs(action.value);
        if (text.size() > 0xFFFF) Check(step, NOTES_ERR_ITEM_TOO_BIG);
        Check(step, NotesAppendTextListEntry(note, name.c_str(), text.data(), static_cast<uint16_t>(text.size()), 1));
        break;
      }
      case ItemAction::Readers: SetReaders(note, name, ToLmbcs(action.value), step); break;
      case ItemAction::Number:
        Check(step, NotesSetNumberItem(note, name.c_str(), ParseNumber(action.value)));
        break;
      case ItemAction::Time: {
        NotesTime time = ParseLocalTime(action.value);
        Check(step, NotesSetTimeItem(note, name.c_str(), &time));
        break;
      }
      case ItemAction::File: SetFromFile(note, name, action.file); break;
      case ItemAction::Remove: RemoveItems(note, name); break;
    }
  }
}

// ---- Reading items back ----

struct FoundItem {
  // As the readers below use it, value covers the item's value starting with its 2-byte type word,
  // and length counts those bytes.
  NotesBlockRef item{};
  uint16_t type = 0;
  NotesBlockRef value{};
  uint32_t length = 0;
};

// Every item of the name, in order.
std::vector<FoundItem> ItemsNamed(NotesHandle note, const std::string &name) {
  std::vector<FoundItem> found;
  FoundItem f;
  uint16_t nameLength = static_cast<uint16_t>(name.size());
  NotesStatus status = NotesFindItem(note, name.data(), nameLength, &f.item, &f.type, &f.value, &f.length);
  while (status == 0) {
    found.push_back(f);
    NotesBlockRef previous = f.item;
    status = NotesFindNextItem(note, previous, name.data(), nameLength, &f.item, &f.type, &f.value, &f.length);
  }
  if (status != NOTES_ERR_ITEM_NOT_FOUND) Check("find " + ToUtf8(name), status);
  return found;
}

std::string ValueBytes(const FoundItem &item) {
  // The bytes are copied out before the block is unlocked, so the returned string stays valid.
  const char *data = static_cast<const char *>(NotesLockMemory(item.value.pool));
  if (data == nullptr) Check("read value", NOTES_ERR_INVALID_HANDLE);
  std::string bytes(data + item.value.block, item.length);
  NotesUnlockMemory(item.value.pool);
  return bytes;
}

// Each entry is read into one reused 65,536-byte buffer, limited to 65,535 bytes.
std::vector<std::string> TextListEntries(NotesHandle note, const std::string &name) {
  std::vector<std::string> entries;
  uint16_t count = NotesCountTextListItem(note, name.c_str());
  std::vector<char> buffer(65536);
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t length = NotesGetTextListItemEntry(note, name.c_str(), i, buffer.data(), static_cast<uint16_t>(65535));
    entries.emplace_back(buffer.data(), length);
  }
  return entries;
}

// A value as text by NotesGetItemAsText, list entries joined by joiner.
std::string ItemAsText(NotesHandle note, const std::string &name, const std::string &joiner) {
  // List entries come back separated by the 0x1F character and are then rejoined with joiner; a
  // 0x1F already inside a text is replaced the same way.
  constexpr char kUnitSeparator = 0x1F;
  std::vector<char> buffer(65536);
  uint16_t length = NotesGetItemAsText(note, name.c_str(), buffer.data(), 65535, kUnitSeparator);
  std::string text(buffer.data(), length), out;
  for (char c : text) {
    if (c == kUnitSeparator) out += joiner;
    else out.push_back(c);
  }
  return out;
}

struct RecordPrinter {
  std::string indent;
};

// One line per record: its signature as 4 hexadecimal digits and its length.
NotesStatus PrintRecord(const char *, uint16_t signature, uint32_t length, void *context) {
  auto *printer = static_cast<RecordPrinter *>(context);
  Print(printer->indent + "0x" + Hex(signature, 4) + " " + std::to_string(length));
  return 0;
}

// The text of a text record: after its 4-byte header and 4-byte font id.
NotesStatus CollectText(const char *record, uint16_t signature, uint32_t length, void *context) {
  constexpr uint16_t kTextSignature = 0xFF85;
  constexpr uint32_t kTextStart = 8;
  // The text runs to its first NUL inside the record or to the record's end, and is appended to
  // text already collected from earlier records and items.
  if (signature == kTextSignature && record != nullptr && length > kTextStart) {
    std::string *text = static_cast<std::string *>(context);
    const char *start = record + kTextStart;
    text->append(start, strnlen(start, length - kTextStart));
  }
  return 0;
}

void PrintRecords(const FoundItem &item, const std::string &indent, const std::string &step) {
  RecordPrinter printer{indent};
  Check(step, NotesEnumerateRecords(item.value, item.length, PrintRecord, &printer));
}

// The first item's type chooses the printing. For rich text, every composite item prints its
// records and adds its text to one line; a text list is joined with "; "; any other type goes
// through ItemAsText.
void PrintChosen(NotesHandle note, const std::string &utf8Name) {
  std::string name = ToLmbcs(utf8Name);
  std::vector<FoundItem> items = ItemsNamed(note, name);
  if (items.empty()) {
    Print(utf8Name + ": (absent)");
    return;
  }
  uint16_t type = items[0].type;
  if (type == NOTES_TYPE_COMPOSITE) {
    Print(utf8Name + ": rich text, " + std::to_string(items.size()) + " items");
    std::string text;
    for (const FoundItem &item : items) {
      if (item.type != NOTES_TYPE_COMPOSITE) continue;
      PrintRecords(item, "  ", "records of " + utf8Name);
      Check("text of " + utf8Name, NotesEnumerateRecords(item.value, item.length, CollectText, &text));
    }
    Print(utf8Name + " text: " + ToUtf8(text));
    return;
  }
  std::string text;
  if (type == NOTES_TYPE_TEXT_LIST) {
    std::vector<std::string> entries = TextListEntries(note, name);
    for (size_t i = 0; i < entries.size(); ++i) text += (i > 0 ? "; " : "") + entries[i];
  } else {
    text = ItemAsText(note, name, "; ");
  }
  Print(utf8Name + ": " + ToUtf8(text));
}

// ---- MIME part items ----

// The bytes of the note's attachment of that name ("$FILE" items), or an
// empty text when there is none.
NotesStatus CollectFileData(const void *data, uint32_t length, void *context) {
  // Called for each piece of the file's data; the pieces are appended in order.
  static_cast<std::string *>(context)->append(static_cast<const char *>(data), length);
  return 0;
}

// A $FILE value is read as a type word, a 36-byte fixed part with the file name's length at bytes
// 6 and 7, and then the name. A match needs the stored name to equal name in length and in every
// byte; the first match is read out with NotesReadFileData.
bool AttachmentBytes(NotesHandle note, const std::string &name, std::string *bytes) {
  constexpr size_t kFileObjectSize = 36;
  constexpr size_t kNameLength = 2 + 6;  // after the type word: the file object's name length
  for (const FoundItem &file : ItemsNamed(note, "$FILE")) {
    std::string value = ValueBytes(file);
    if (value.size() < 2 + kFileObjectSize) continue;
    size_t length = static_cast<uint8_t>(value[kNameLength]) | static_cast<uint8_t>(value[kNameLength + 1]) << 8;
    if (value.compare(2 + kFileObjectSize, std::string::npos, name, 0, length) != 0 ||
        value.size() - 2 - kFileObjectSize != name.size() || length != name.size())
      continue;
    bytes->clear();
    Check("read attachment " + ToUtf8(name), NotesReadFileData(note, file.item, nullptr, 0, CollectFileData, bytes));
    return true;
  }
  return false;
}

// The field's MIME part items as one message: each part's boundary, headers
// and body in order; a body that names an attached file (flag 4) is the
// file's bytes.
std::string MimeMessage(NotesHandle note, const std::string &name) {
  std::string message;
  for (const FoundItem &item : ItemsNamed(note, name)) {
    if (item.type != NOTES_TYPE_MIME_PART) continue;
    std::string value = ValueBytes(item);
    if (value.size() < 2 + 20) Check("MIME part of " + ToUtf8(name), NOTES_ERR_ARGUMENT);
    auto word = [&](size_t offset) {
      return static_cast<size_t>(static_cast<uint8_t>(value[2 + offset]) | static_cast<uint8_t>(value[3 + offset]) << 8);
    };
    uint32_t flags = static_cast<uint32_t>(word(2) | word(4) << 16);
    size_t count = word(8), boundary = word(10), headers = word(12);
    if (boundary + headers > count || 2 + 20 + count > value.size())
      Check("MIME part of " + ToUtf8(name), NOTES_ERR_ARGUMENT);
    std::string body = value.substr(2 + 20 + boundary + headers, count - boundary - headers);
    message += value.substr(2 + 20, boundary + headers);
    // With flag 4 the stored body is the name of an attachment whose bytes take its place.
    if ((flags & 4) != 0) {
      std::string bytes;
      if (!AttachmentBytes(note, body, &bytes)) Check("attachment " + ToUtf8(body), NOTES_ERR_ITEM_NOT_FOUND);
      body = bytes;
    }
    message += body;
  }
  return message;
}

// The message is written as raw bytes, without translation and without an added line end.
void PrintMime(NotesHandle note, const std::string &utf8Name) {
  std::string message = MimeMessage(note, ToLmbcs(utf8Name));
  std::fwrite(message.data(), 1, message.size(), stdout);
}

// ---- Commands ----

NotesNoteId ResolveNoteId(NotesHandle db, const NoteRef &ref, const std::string &text) {
  // A UNID is turned into a note id by opening the note once; the note closes again when note goes
  // out of scope on return.
  if (!ref.byUnid) return ref.id;
  // Before any task starts: no add-in is loaded, so no hook sees this open.
  Note note;
  Check("open note " + text, NotesOpenNoteByUnid(db, &ref.unid, 0, &note.handle));
  NotesNoteId id = 0;
  NotesGetNoteInfo(note.handle, NOTES_INFO_ID, &id);
  return id;
}

// Prints the note id and the UNID from the note's OID, as "0x1A2" followed by 32 hexadecimal
// digits.
void PrintIdentity(NotesHandle note) {
  NotesNoteId id = 0;
  NotesOid oid{};
  NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
  Print(NoteIdText(id) + " " + UnidText(oid.unid));
}

NotesStatus ShowMessage(const char *text, uint16_t) {
  // Messages go to stderr so that stdout holds only the command's own output.
  std::string line = "message: " + ToUtf8(text != nullptr ? text : "") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 0;
}

// The task name is compared case-insensitively, so "notes" also installs the message routine,
// before the task starts.
void StartTask(Task *task, const std::string &name) {
  if (name.empty()) Usage("--task TASK is required");
  std::string upper = name;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "NOTES") NotesStandInSetMessageRoutine(ShowMessage);
  task->started = true;
  Check("start task " + name, NotesStandInStartTask(name.c_str()));
}

// Creates the database, then opens it to print its replica id as 16 hexadecimal digits.
int CmdCreate(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {"--title"});
  ExpectPositional(args, 1, "create DB [--title TEXT]");
  const std::string &path = args.positional[0];
  std::string title = ToLmbcs(args.title);
  Check("create database " + path, NotesStandInCreateDatabase(path.c_str(), title.c_str()));
  Database db(path);
  NotesReplicaId replica{};
  Check("replica id", NotesGetReplicaId(db.handle, &replica));
  Print(Hex(replica.high, 8) + Hex(replica.low, 8));
  return 0;
}

// The steps run in order: task, new note, class (0 to 0xFFFF), profile (NAME/USER split at the
// first slash), items, update, and finally the printed identity. The note object is declared after
// the task, so it closes before the task stops.
int CmdNew(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {"--class", "--profile", "--task", "items"});
  ExpectPositional(args, 1, "new DB [--class N] [--profile NAME[/USER]] [--task TASK] [item options]");
  Database db(args.positional[0]);
  // With a task, its add-ins see the note's first write, as a document a
  // browser or a client creates.
  Task task;
  if (args.seen.count("--task")) StartTask(&task, args.task);
  Note note;
  Check("create note", NotesCreateNote(db.handle, &note.handle));
  if (!args.noteClass.empty()) {
    uint64_t value = 0;
    if (!ParseUnsigned(args.noteClass, 0xFFFF, &value)) Usage("not a note class: " + args.noteClass);
    uint16_t noteClass = static_cast<uint16_t>(value);
    NotesSetNoteInfo(note.handle, NOTES_INFO_CLASS, &noteClass);
  }
  if (args.seen.count("--profile")) {
    size_t slash = args.profile.find('/');
    std::string profile = ToLmbcs(args.profile.substr(0, slash));
    std::string user = slash == std::string::npos ? std::string() : ToLmbcs(args.profile.substr(slash + 1));
    Check("profile " + args.profile, NotesStandInSetProfile(note.handle, profile.c_str(), user.c_str()));
  }
  ApplyItems(note.handle, args.items);
  Check("update note", NotesUpdateNote(note.handle, 0));
  PrintIdentity(note.handle);
  return 0;
}

// Writes one item from a file with no task running, so no add-in is loaded to see the open or the
// update.
int CmdSetItem(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {"--as", "--base64"});
  ExpectPositional(args, 4, "set-item DB NOTE NAME PATH [--as text|rich|records|raw|mime] [--base64]");
  Database db(args.positional[0]);
  NotesNoteId id = ResolveNoteId(db.handle, ParseNoteRef(args.positional[1]), args.positional[1]);
  Note note;
  Check("open note " + args.positional[1], NotesStandInOpenNoteQuiet(db.handle, id, &note.handle));
  std::string name = ToLmbcs(args.positional[2]);
  CheckName(name);
  FileSource file = args.file;
  file.path = args.positional[3];
  SetFromFile(note.handle, name, file);
  Check("update note", NotesUpdateNote(note.handle, 0));
  return 0;
}

int CmdItems(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {});
  ExpectPositional(args, 2, "items DB NOTE");
  Database db(args.positional[0]);
  NotesNoteId id = ResolveNoteId(db.handle, ParseNoteRef(args.positional[1]), args.positional[1]);
  Note note;
  Check("open note " + args.positional[1], NotesStandInOpenNoteQuiet(db.handle, id, &note.handle));
  NotesBlockRef item{0, 0};
  char name[256];
  uint16_t type = 0, flags = 0;
  uint32_t length = 0;
  NotesStatus status;
  // Walks the items from the empty block reference, numbering them from 1; the walk ends when no
  // item remains, and any other status is an error.
  for (int n = 1; (status = NotesStandInNextItem(note.handle, item, &item, name, sizeof name, &type, &flags, nullptr,
                                                 &length)) == 0;
       ++n) {
    Print(std::to_string(n) + " " + ToUtf8(name) + " type=0x" + Hex(type, 4) + " " + TypeName(type) + " flags=0x" +
          Hex(flags, 4) + " length=" + std::to_string(length));
  }
  if (status != NOTES_ERR_ITEM_NOT_FOUND) Check("items", status);
  return 0;
}

int CmdText(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {});
  ExpectPositional(args, 3, "text DB NOTE NAME");
  Database db(args.positional[0]);
  NotesNoteId id = ResolveNoteId(db.handle, ParseNoteRef(args.positional[1]), args.positional[1]);
  Note note;
  Check("open note " + args.positional[1], NotesStandInOpenNoteQuiet(db.handle, id, &note.handle));
  std::string name = ToLmbcs(args.positional[2]);
  std::vector<FoundItem> items = ItemsNamed(note.handle, name);
  // Check throws here, so items[0] below always exists.
  if (items.empty()) Check("text " + args.positional[2], NOTES_ERR_ITEM_NOT_FOUND);
  if (items[0].type == NOTES_TYPE_TEXT) {
    // A text value follows its 2-byte type word; a list prints one entry per line, and any other
    // type gets one line per entry through ItemAsText.
    Print(ToUtf8(ValueBytes(items[0]).substr(2)));
  } else if (items[0].type == NOTES_TYPE_TEXT_LIST) {
    for (const std::string &entry : TextListEntries(note.handle, name)) Print(ToUtf8(entry));
  } else {
    Print(ToUtf8(ItemAsText(note.handle, name, "\n")));
  }
  return 0;
}

int CmdRecords(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {"--items"});
  ExpectPositional(args, 3, "records DB NOTE NAME [--items]");
  Database db(args.positional[0]);
  NotesNoteId id = ResolveNoteId(db.handle, ParseNoteRef(args.positional[1]), args.positional[1]);
  Note note;
  Check("open note " + args.positional[1], NotesStandInOpenNoteQuiet(db.handle, id, &note.handle));
  std::string step = "records " + args.positional[2];
  std::vector<FoundItem> items = ItemsNamed(note.handle, ToLmbcs(args.positional[2]));
  if (items.empty()) Check(step, NOTES_ERR_ITEM_NOT_FOUND);
  for (size_t i = 0; i < items.size(); ++i) {
    // Every item of the name must be rich text, not only the first.
    if (items[i].type != NOTES_TYPE_COMPOSITE) Check(step, NOTES_ERR_NOT_RICH_TEXT);
    if (args.itemsOption) Print("# item " + std::to_string(i + 1) + " length " + std::to_string(items[i].length));
    PrintRecords(items[i], "", step);
  }
  return 0;
}

int CmdMime(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {});
  ExpectPositional(args, 3, "mime DB NOTE NAME");
  Database db(args.positional[0]);
  NotesNoteId id = ResolveNoteId(db.handle, ParseNoteRef(args.positional[1]), args.positional[1]);
  Note note;
  Check("open note " + args.positional[1], NotesStandInOpenNoteQuiet(db.handle, id, &note.handle));
  std::vector<FoundItem> items = ItemsNamed(note.handle, ToLmbcs(args.positional[2]));
  // The first item of the name must be a MIME part; the message itself is then gathered from all
  // its MIME part items.
  if (items.empty() || items[0].type != NOTES_TYPE_MIME_PART) Check("mime " + args.positional[2], NOTES_ERR_ITEM_NOT_FOUND);
  PrintMime(note.handle, args.positional[2]);
  return 0;
}

int CmdOpen(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {"--task", "--extended", "--print", "--print-mime"});
  ExpectPositional(args, 2, "open DB NOTE --task TASK [--extended] [--print NAME]...");
  if (args.task.empty()) Usage("--task TASK is required");
  // The NOTE argument is parsed before the database opens, so a malformed one is a usage error
  // with nothing opened.
  NoteRef ref = ParseNoteRef(args.positional[1]);
  Database db(args.positional[0]);
  Task task;
  StartTask(&task, args.task);
  Note note;
  std::string step = "open note " + args.positional[1];
  // Each form of open runs with the task running, so its hooks see it: by UNID, with flags when
  // --extended is given, or plain.
  if (ref.byUnid) Check(step, NotesOpenNoteByUnid(db.handle, &ref.unid, 0, &note.handle));
  else if (args.extended) Check(step, NotesOpenNoteWithFlags(db.handle, ref.id, 0, &note.handle));
  else Check(step, NotesOpenNote(db.handle, ref.id, 0, &note.handle));
  for (const std::string &name : args.prints) PrintChosen(note.handle, name);
  for (const std::string &name : args.mimePrints) PrintMime(note.handle, name);
  // The note closes while the task still runs.
  note.Close();
  return 0;
}

int CmdUpdate(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {"--task", "--flags", "--event", "--print", "--print-mime", "items"});
  ExpectPositional(args, 2, "update DB NOTE --task TASK [item options] [--flags N] [--event 47|102] [--print NAME]...");
  if (args.task.empty()) Usage("--task TASK is required");
  // Everything is validated before anything opens: event 47 or none uses the 16-bit
  // NotesUpdateNote, while event 102 uses the extended update with 32-bit flags. --flags 0x10000
  // without --event 102 is a usage error.
  uint64_t flags = 0;
  if (!args.flags.empty() && !ParseUnsigned(args.flags, 0xFFFFFFFFu, &flags)) Usage("not a flags value: " + args.flags);
  bool extended = false;
  if (!args.event.empty()) {
    if (args.event == "102") extended = true;
    else if (args.event != "47") Usage("--event must be 47 or 102");
  }
  if (!extended && flags > 0xFFFF) Usage("--flags above 0xFFFF needs --event 102");
  Database db(args.positional[0]);
  // Resolved before the task starts, so that no hook sees the lookup by UNID.
  NotesNoteId id = ResolveNoteId(db.handle, ParseNoteRef(args.positional[1]), args.positional[1]);
  Task task;
  StartTask(&task, args.task);
  Note note;
  Check("open note " + args.positional[1], NotesStandInOpenNoteQuiet(db.handle, id, &note.handle));
  ApplyItems(note.handle, args.items);
  if (extended) Check("update note", NotesStandInUpdateNoteExtended(note.handle, static_cast<uint32_t>(flags)));
  else Check("update note", NotesUpdateNote(note.handle, static_cast<uint16_t>(flags)));
  // The id is read again after the update, and the note is reopened so that --print shows what was
  // stored.
  NotesGetNoteInfo(note.handle, NOTES_INFO_ID, &id);
  note.Close();
  Check("reopen note", NotesStandInOpenNoteQuiet(db.handle, id, &note.handle));
  for (const std::string &name : args.prints) PrintChosen(note.handle, name);
  for (const std::string &name : args.mimePrints) PrintMime(note.handle, name);
  note.Close();
  return 0;
}

int CmdAttach(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {"--name"});
  ExpectPositional(args, 3, "attach DB NOTE PATH [--name NAME]");
  Database db(args.positional[0]);
  NotesNoteId id = ResolveNoteId(db.handle, ParseNoteRef(args.positional[1]), args.positional[1]);
  Note note;
  Check("open note " + args.positional[1], NotesStandInOpenNoteQuiet(db.handle, id, &note.handle));
  const std::string &path = args.positional[2];
  std::string name = args.name;
  // Without --name the attachment is named after the last path component after '/' or '\', so
  // "dir/report.pdf" gives "report.pdf". The path is passed as given; only the name is translated.
  if (name.empty()) {
    size_t cut = path.find_last_of("/\\");
    name = cut == std::string::npos ? path : path.substr(cut + 1);
  }
  Check("attach " + path,
        NotesAttachFile(note.handle, "$FILE", 5, path.c_str(), ToLmbcs(name).c_str(), 0));
  Check("update note", NotesUpdateNote(note.handle, 0));
  return 0;
}

// Compiles a formula; returns the compiled bytes ("" for a blank formula).
std::string Compile(const std::string &source, const std::string &step) {
  std::string text = ToLmbcs(source);
  if (text.size() > 0xFFFF) Check(step, NOTES_ERR_FORMULA_SYNTAX);
  NotesHandle formula = 0;
  uint16_t length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
  NotesStatus error = 0;
  // The compiler is a weak symbol, so its address is null when it is not linked, and it must not
  // be called then.
  if (NotesCompileFormula == nullptr) throw ToolError{step, NOTES_ERR_LIBRARY, "the formula compiler is not available"};
  NotesStatus status = NotesCompileFormula(nullptr, 0, text.data(), static_cast<uint16_t>(text.size()), &formula,
                                           &length, &error, &line, &column, &offset, &errorLength);
  if (status != 0)
    throw ToolError{step, status,
                    StatusText(status) + " at line " + std::to_string(line) + " column " + std::to_string(column)};
  // A blank formula compiles to no handle and gives an empty result; otherwise the bytes are
  // copied before the handle is unlocked and freed.
  if (formula == 0) return {};
  const char *bytes = static_cast<const char *>(NotesLockMemory(formula));
  std::string compiled = bytes != nullptr ? std::string(bytes, length) : std::string();
  NotesUnlockMemory(formula);
  NotesFreeMemory(formula);
  return compiled;
}

int CmdNewView(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {"--select", "--key", "--flags"});
  ExpectPositional(args, 2, "new-view DB TITLE --select FORMULA [--key FORMULA]... [--flags TEXT]");
  if (!args.seen.count("--select")) Usage("--select FORMULA is required");
  // The selection and every key are compiled before the database opens, so a syntax error leaves
  // the database unchanged. The compiled keys are discarded; only their source texts are stored in
  // $KeyColumns.
  std::string selection = Compile(args.select, "compile selection formula");
  for (const std::string &key : args.keys) Compile(key, "compile key formula");
  Database db(args.positional[0]);
  Note note;
  Check("create note", NotesCreateNote(db.handle, &note.handle));
  uint16_t viewClass = NOTES_CLASS_VIEW;
  NotesSetNoteInfo(note.handle, NOTES_INFO_CLASS, &viewClass);
  std::string title = ToLmbcs(args.positional[1]);
  std::string flags = ToLmbcs(args.flags);
  if (title.size() >= 0xFFFF || flags.size() >= 0xFFFF) Check("view title", NOTES_ERR_ITEM_TOO_BIG);
  Check("set $TITLE", NotesSetTextItem(note.handle, "$TITLE", title.data(), static_cast<uint16_t>(title.size())));
  // $Flags is written even when empty; $Formula only when the selection compiled to some bytes.
  Check("set $Flags", NotesSetTextItem(note.handle, "$Flags", flags.data(), static_cast<uint16_t>(flags.size())));
  if (!selection.empty())
    Check("set $Formula", NotesAppendItem(note.handle, 0, "$Formula", 8, NOTES_TYPE_FORMULA, selection.data(),
                                          static_cast<uint32_t>(selection.size())));
  for (const std::string &key : args.keys) {
    std::string source = ToLmbcs(key);
    Check("set $KeyColumns", NotesAppendTextListEntry(note.handle, "$KeyColumns", source.data(),
                                                      static_cast<uint16_t>(source.size()), 1));
  }
  Check("update note", NotesUpdateNote(note.handle, 0));
  PrintIdentity(note.handle);
  return 0;
}

int CmdList(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {"--class"});
  ExpectPositional(args, 1, "list DB [--class N]");
  uint64_t wanted = 0;
  bool filter = args.seen.count("--class") > 0;
  if (filter && !ParseUnsigned(args.noteClass, 0xFFFF, &wanted)) Usage("not a note class: " + args.noteClass);
  Database db(args.positional[0]);
  NotesNoteId id = 0;
  NotesStatus status;
  // Walks note ids from 0 upward, each call giving the next id; NOTES_ERR_NOTE_NOT_FOUND marks the
  // end, and any other status is an error.
  while ((status = NotesStandInNextNote(db.handle, id, &id)) == 0) {
    Note note;
    Check("open note " + NoteIdText(id), NotesStandInOpenNoteQuiet(db.handle, id, &note.handle));
    uint16_t noteClass = 0;
    NotesOid oid{};
    NotesGetNoteInfo(note.handle, NOTES_INFO_CLASS, &noteClass);
    NotesGetNoteInfo(note.handle, NOTES_INFO_OID, &oid);
    // Notes are opened before the class filter is applied, so a note that fails to open stops the
    // listing even if it would be filtered out.
    if (filter && noteClass != wanted) continue;
    char title[256];
    uint16_t length = NotesGetTextItem(note.handle, "$TITLE", title, sizeof title);
    Print(NoteIdText(id) + " " + UnidText(oid.unid) + " class=0x" + Hex(noteClass, 4) +
          " title=" + ToUtf8(std::string(title, length)));
  }
  if (status != NOTES_ERR_NOTE_NOT_FOUND) Check("list", status);
  return 0;
}

int CmdDelete(const std::vector<std::string> &argv, size_t start) {
  Args args = ParseCommand(argv, start, {});
  ExpectPositional(args, 2, "delete DB NOTE");
  Database db(args.positional[0]);
  // A UNID is resolved to an id first, because deletion is by note id.
  NotesNoteId id = ResolveNoteId(db.handle, ParseNoteRef(args.positional[1]), args.positional[1]);
  Check("delete note " + args.positional[1], NotesDeleteNote(db.handle, id, 0));
  return 0;
}

void LogToStderr(void *, const char *line) {
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
}

int Run(const std::vector<std::string> &argv) {
  size_t i = 1;
  bool log = false;
  std::vector<std::pair<std::string, std::string>> overlay;
  // Global options come before the command and start with "--"; the first argument without that
  // prefix is the command.
  for (; i < argv.size() && argv[i].compare(0, 2, "--") == 0; ++i) {
    const std::string &a = argv[i];
    if (a == "--log") {
      log = true;
      continue;
    }
    if (a != "--data" && a != "--ini" && a != "--set") Usage("unknown option " + a);
    if (i + 1 >= argv.size()) Usage(a + " needs an argument");
    const std::string &v = argv[++i];
    // These set environment variables before any library call is made here, and the library reads
    // them from there.
    if (a == "--data") setenv("NOTES_DATA_DIR", v.c_str(), 1);
    else if (a == "--ini") setenv("NOTES_INI", v.c_str(), 1);
    else {
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) Usage("--set needs NAME=VALUE");
      overlay.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    }
  }
  if (i >= argv.size()) Usage("no command");
  // Overlays are applied only after all global options are parsed, in the order given.
  for (const auto &entry : overlay) NotesStandInSetIniText(entry.first.c_str(), entry.second.c_str());
  if (log) NotesStandInSetLogSink(LogToStderr, nullptr);

  const std::string &command = argv[i];
  ++i;
  if (command == "create") return CmdCreate(argv, i);
  if (command == "new") return CmdNew(argv, i);
  if (command == "set-item") return CmdSetItem(argv, i);
  if (command == "items") return CmdItems(argv, i);
  if (command == "text") return CmdText(argv, i);
  if (command == "records") return CmdRecords(argv, i);
  if (command == "mime") return CmdMime(argv, i);
  if (command == "open") return CmdOpen(argv, i);
  if (command == "update") return CmdUpdate(argv, i);
  if (command == "attach") return CmdAttach(argv, i);
  if (command == "new-view") return CmdNewView(argv, i);
  if (command == "list") return CmdList(argv, i);
  if (command == "delete") return CmdDelete(argv, i);
  Usage("unknown command " + command);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv, argv + argc);
  int code;
  // A throw has already run the destructors of the command's handles before it is caught here.
  try {
    code = Run(args);
  } catch (const UsageError &e) {
    std::fprintf(stderr, "notesdb: %s (usage: notesdb [--data DIR] [--ini FILE] [--set NAME=VALUE]... [--log] COMMAND ...)\n",
                 e.message.c_str());
    return 2;
  } catch (const ToolError &e) {
    std::string text = e.detail.empty() ? StatusText(e.status) : e.detail;
    std::fprintf(stderr, "notesdb: %s: status %u: %s\n", e.step.c_str(), static_cast<unsigned>(e.status), text.c_str());
    return 1;
  }
  // Output errors are only found at the flush, for example a full disk, so they turn a success
  // into status 1.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "notesdb: write output: %s\n", std::strerror(errno));
    return 1;
  }
  return code;
}
