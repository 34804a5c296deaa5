// Appended objects that need preparation before their action: pictures and
// picture links, hotspots with their code, layers, links described by event
// strings and areas of an image map. Each method checks its arguments,
// chooses kind numbers, compiles or wraps code into the session's text area
// 0 and hands the rest to the engine through AlterRichText.
#include <cstring>
#include <string>

#include "chunk/work_area.h"
#include "corvel/bounded.h"
#include "corvel/chunk_actions.h"
#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/field_generation.h"
#include "corvel/memory_tracker.h"
#include "corvel/messages.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/text_match.h"
#include "foundation/format_text.h"

using namespace corvel;

namespace {

// Where a hotspot's code starts in text area 0: the hotspot generator builds
// its header in front of it.
constexpr size_t kHotspotCodeOffset = 12;
// Code kinds stored in the work area's hotspotCodeKind. kCodeComputedText carries the 0x10 bit of
// kCodeFormula, so AppendHotspot's formula test compiles computed text too: 0x40010 & 0x10 = 0x10.
constexpr uint32_t kCodeFormula = 0x10;
constexpr uint32_t kCodeScript = 0x100;
constexpr uint32_t kCodeJavaScript = 0x200000;
constexpr uint32_t kCodeComputedText = 0x40010;
// Hotspot types that AppendHotspot checks by number; kTypes writes the same numbers 22 and 24 as
// literals for mouse-over and file upload.
constexpr uint16_t kHotspotPopup = 1;
constexpr uint16_t kHotspotMouseOver = 22;
constexpr uint16_t kHotspotSubform = 14;
constexpr uint16_t kHotspotFileUpload = 24;
// Code kinds of image-map areas.
constexpr uint32_t kAreaFormula = 1;
constexpr uint32_t kAreaScript = 3;
constexpr uint32_t kAreaJavaScript = 4;

// The LotusScript of a button's Click event as the script editor stores it.
std::string ClickScript(const char *code, size_t length) {
  // The header declares Click and binds it to the button's Click event, so the body that follows
  // must define Sub Click.
  std::string script =
      "'++LotusScript Development Environment:2:5:(Options):0:66\n\n"
      "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
      "Declare Sub Click(Source As Button)\n\n"
      "'++LotusScript Development Environment:2:5:(Declarations):0:2\n\n"
      "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
      "Private Sub BindEvents(Byval Objectname_ As String)\n"
      "  Static Source As BUTTON\n"
      "  Set Source = Bind(Objectname_)\n"
      "  On Event Click From Source Call Click\n"
      "End Sub\n\n"
      "'++LotusScript Development Environment:2:2:Click:1:12\n";
  const std::string body(code, length);
  // A body that names Sub Click anywhere, case ignored, is appended as it is; any other body is
  // wrapped, so "Print 1" becomes "Sub Click(Source As Button)\nPrint 1\nEnd Sub". No NUL is added
  // here, unlike raw JavaScript.
  if (stristr(body.c_str(), "Sub Click") != nullptr) return script + body;
  return script + "Sub Click(Source As Button)\n" + body + "\nEnd Sub";
}

// Places code in text area 0 at `offset`, its length in the area's length
// word; false (nothing placed) when it does not fit.
bool PlaceCode(LSXLsiSession *session, size_t offset, const std::string &code) {
  // The +1 leaves room for the NUL written after the code, and the length word is 16 bits wide.
  // Example: offset 12 and 100 bytes of code need 113 bytes; the length word then holds 100,
  // counting neither offset nor NUL.
  if (offset + code.size() + 1 > kTextArea0Size || code.size() > UINT16_MAX) return false;
  std::memcpy(session->textArea0 + offset, code.data(), code.size());
  session->textArea0[offset + code.size()] = '\0';
  session->textArea0Length = static_cast<uint16_t>(code.size());
  return true;
}

// Shows "Corvel: " and the platform's text of the status.
void ShowStatus(LSXLsiSession *session, ZarnoStatus status) {
  ShowUserMessage(FormatStatusMessage(session, "Corvel: ", status));
}

// Pairs the message with a bad-argument secondary status and returns kStatusBadDefinition; the
// status member is left as it was.
ZarnoStatus Refuse(ZarnoRTChunk *chunk, const char *message) {
  ShowUserMessage(message);
  chunk->secondaryStatus = kErrorBadArgument;
  return kStatusBadDefinition;
}

// The reference of the note's last "$FILE" item (the one an attachment just
// added), or {0, 0}.
NotesBlockRef LastFileItem(NotesHandle note) {
  // found lags one step behind item, so when the search ends it holds the last item found; with no
  // $FILE item both stay {0, 0} and the pool is 0.
  NotesBlockRef found = {0, 0};
  NotesBlockRef item = {0, 0};
  NotesStatus status = NotesFindItem(note, "$FILE", 5, &item, nullptr, nullptr, nullptr);
  while (status == 0) {
    found = item;
    status = NotesFindNextItem(note, found, "$FILE", 5, &item, nullptr, nullptr, nullptr);
  }
  return found;
}

// Null text has neither. AppendLayer joins its positions with ';', so a space or semicolon in one
// would shift the others.
bool HasSpaceOrSemicolon(const char *text) {
  return text != nullptr && (std::strchr(text, ' ') != nullptr || std::strchr(text, ';') != nullptr);
}

}  // namespace

// A null or empty kind means FILE. Any kind other than FILE, URL or ATTACHMENT returns
// kStatusBadDefinition before the status member is touched.
ZarnoStatus ZarnoRTChunk::AppendGraphic(const char *kind, const char *source, const char *options) {
  uint16_t kindNumber = 0;
  if (kind == nullptr || kind[0] == '\0' || AsciiCompareNoCase(kind, "FILE") == 0) {
    kindNumber = 1;
  } else if (AsciiCompareNoCase(kind, "URL") == 0) {
    kindNumber = 2;
  } else if (AsciiCompareNoCase(kind, "ATTACHMENT") == 0) {
    kindNumber = 4;
  } else {
    return kStatusBadDefinition;
  }
  // AlterRichText reports through the status member, which this method returns afterwards, so it
  // starts at kOk.
  status = kOk;
  SessionData *data = WorkAreaOf(this);
  if (data == nullptr) return status = kStatusNoMemory;
  char attach[kTextAreaSize] = {};
  // Only a FILE picture whose Attach= property is something other than "no" (case ignored) is
  // attached: "Attach=yes" attaches, while "Attach=NO" imports the file.
  const bool attached = kindNumber == 1 && options != nullptr &&
                        ExtractProperty(options, "Attach=", attach, sizeof attach) != 0 &&
                        AsciiCompareNoCase(attach, "no") != 0;
  if (kindNumber == 1 && !attached) {
    // The picture file is imported with the options as the current
    // property string of the call.
    data->operationResults[0] = 0;
    // The options act as the property string only for this call and are cleared after it, so later
    // calls do not see them.
    data->currentProperties = options;
    AlterRichText(kActionAppendImportFile, 1, 0, 0, 1, source, nullptr, nullptr, nullptr);
    data->currentProperties = nullptr;
    return status;
  }
  if (kindNumber == 1) {
    if (item == nullptr || source == nullptr) return status = kStatusArgument;
    char name[kAttachmentNameSize];
    char shown[kAttachmentNameSize];
    // name is the name chosen in the note; it, not source, is what the appended graphic refers to.
    status = ChooseAttachmentName(item->noteHandle, source, nullptr, name, shown);
    if (status != kOk) return status;
    status = NotesAttachFile(item->noteHandle, "$FILE", 5, source, name, 0);
    if (status != kOk) return status;
    // Taken right after attaching, so that attachment can be detached if the append fails.
    const NotesBlockRef attachment = LastFileItem(item->noteHandle);
    AlterRichText(kActionAppendGraphic, 1, 0, 0, 0, name, options, nullptr, nullptr);
    // No link to it: the attachment goes again, so the note is as it was.
    if (status != kOk && attachment.pool != 0) NotesDetachFile(item->noteHandle, attachment);
    return status;
  }
  if (kindNumber == 2) {
    AlterRichText(kActionAppendGraphic, 2, 0, 0, 0, source, options, nullptr, nullptr);
    return status;
  }
  // An attachment already in the note: nothing is appended.
  return status;
}

ZarnoStatus ZarnoRTChunk::AppendHotspot(const char *kind, const char *code, uint16_t codeLength,
                                        const char *properties, const char *label, uint16_t labelLength) {
  SessionData *data = WorkAreaOf(this);
  if (data == nullptr) return kStatusNoMemory;
  // Reset so no color or event kind from an earlier call carries into this hotspot.
  data->overrideColor = 0;
  eventKind = 0;
  const char *text = kind != nullptr ? kind : "";
  struct Word {
    const char *word;
    uint16_t type;
  };
  // Matched as substrings, case ignored, in table order; the first hit wins. "Button JavaScript"
  // gives 3, and "Popup Mouseover" gives 1 because POPUP comes first. A kind matching none gives 0
  // and is refused.
  static constexpr Word kTypes[] = {{"ACTION", 2},       {"BUTTON", 3},        {"POPUP", kHotspotPopup},
                                    {"MOUSEOVER", 22},   {"COMPUTEDTEXT", 1},  {"SUBFORM", kHotspotSubform},
                                    {"FILEUPLOAD", 24},  {"FILE UPLOAD", 24}};
  uint16_t type = 0;
  for (const Word &entry : kTypes) {
    if (stristr(text, entry.word) != nullptr) {
      type = entry.type;
      break;
    }
  }
  if (type == 0) return kStatusBadDefinition;
  struct Kind {
    const char *word;
    uint32_t kind;
  };
  // Also substrings in table order with the first hit winning, and formula as the default: "Action
  // LotusScript" gives kCodeScript, "Button" alone kCodeFormula. COMPUTEDTEXT comes before TEXT,
  // which it contains; kinds mapped to 0 place their code unchanged with a NUL.
  static constexpr Kind kKinds[] = {{"COMPUTEDTEXT", kCodeComputedText}, {"FORMULA", kCodeFormula},
                                    {"LOTUSSCRIPT", kCodeScript},        {"LOTUSCRIPT", kCodeScript},
                                    {"JAVASCRIPT", kCodeJavaScript},     {"FILEUPLOAD", 0},
                                    {"FILE UPLOAD", 0},                  {"SUBFORM", 0},
                                    {"TEXT", 0}};
  uint32_t codeKind = kCodeFormula;
  for (const Kind &entry : kKinds) {
    if (stristr(text, entry.word) != nullptr) {
      codeKind = entry.kind;
      break;
    }
  }
  const bool script = codeKind == kCodeScript || codeKind == kCodeJavaScript;
  // Subforms and file uploads need a design note: an item whose context has designElementMode set.
  const bool designNote = item != nullptr && item->context != nullptr && item->context->designElementMode != 0;
  if ((type == kHotspotPopup || type == kHotspotMouseOver) && script) {
    return Refuse(this, "Corvel: Error in argument #1");
  }
  if (type == kHotspotSubform && !designNote) {
    return Refuse(this, "Corvel: Attempt to add subform to data document failed");
  }
  if (type == kHotspotFileUpload && !designNote) {
    return Refuse(this, "Corvel: Attempt to add file upload to data document failed");
  }
  if (type == kHotspotSubform && script) {
    return Refuse(this, "Corvel: Subform specified by other than simple name or formula");
  }
  data->operationResults[3] = type;
  data->hotspotCodeKind = codeKind;

  // Cleared so a hotspot without code does not pick up code an earlier call left in area 0.
  session->textArea0Length = 0;
  if (code != nullptr) {
    // A zero codeLength means the code runs to its NUL.
    const size_t length = codeLength != 0 ? codeLength : std::strlen(code);
    std::string placed;
    // Formula and computed text both carry the formula bit, so both are compiled; a compile error
    // shows its text and marks a bad argument.
    if ((codeKind & kCodeFormula) != 0) {
      const ZarnoStatus compiled = CompileFormula(code, static_cast<uint16_t>(length), &placed);
      if (compiled != kOk) {
        ShowStatus(session, compiled);
        secondaryStatus = kErrorBadArgument;
        return kStatusBadDefinition;
      }
      // A formula that compiles to nothing is refused without a message.
      if (placed.empty()) return kStatusBadDefinition;
    } else if (codeKind == kCodeScript) {
      placed = ClickScript(code, length);
    } else {
      placed.assign(code, length);
      placed.push_back('\0');  // counted in the length
    }
    // Code that does not fit the area is refused, never cut.
    if (!PlaceCode(session, kHotspotCodeOffset, placed)) return kStatusBadDefinition;
  }
  // The default replaces any label whose length is 0, even a non-null one; 14 is the length of
  // "Action Hotspot".
  if (labelLength == 0) {
    label = "Action Hotspot";
    labelLength = 14;
  }
  status = kOk;
  AlterRichText(kActionAppendHotspot, 0, 0, codeLength, labelLength, properties, label, nullptr, nullptr);
  return status;
}

ZarnoStatus ZarnoRTChunk::AppendLayer(const char *top, const char *left, const char *height, const char *width,
                                      uint16_t zIndex, const char *properties, const char *paragraphProperties,
                                      const char *hideFormula, uint16_t formulaLength) {
  const struct {
    const char *value;
    const char *name;
  } positions[] = {{top, "top"}, {left, "left"}, {height, "height"}, {width, "width"}};
  for (const auto &position : positions) {
    // Null or empty positions are skipped and take defaults later. "10px; 20px" is refused, with
    // kErrorBadArgument both returned and kept as the secondary status.
    if (position.value != nullptr && position.value[0] != '\0' && HasSpaceOrSemicolon(position.value)) {
      ShowUserMessageFormat(session, "CORVEL: Invalid '%s' for AppendLayer. No spaces or semicolons!",
                            position.name);
      secondaryStatus = kErrorBadArgument;
      return kErrorBadArgument;
    }
  }
  auto given = [](const char *value, const char *fallback) {
    return value != nullptr && value[0] != '\0' ? value : fallback;
  };
  if (session == nullptr) return kStatusNoMemory;
  // Cleared so a layer without a usable hide formula carries none from earlier.
  session->textArea0[0] = '\0';
  session->textArea0Length = 0;
  status = kOk;
  if (formulaLength != 0 && hideFormula != nullptr) {
    std::string compiled;
    // Failing to compile and not fitting both leave the area empty and mark secondaryStatus;
    // status itself stays kOk.
    if (CompileFormula(hideFormula, formulaLength, &compiled) != kOk || !PlaceCode(session, 0, compiled)) {
      // The layer is appended without its hide formula.
      secondaryStatus = kErrorBadArgument;
      session->textArea0[0] = '\0';
      session->textArea0Length = 0;
    }
  }
  // The order is top;left;width;height;paragraph properties, width before height unlike the
  // parameters. With only top "10px" given: "10px;auto;250px;150px;".
  const std::string position = std::string(given(top, "auto")) + ";" + given(left, "auto") + ";" +
                               given(width, "250px") + ";" + given(height, "150px") + ";" +
                               (paragraphProperties != nullptr ? paragraphProperties : "");
  // The joined text is copied into session memory for AlterRichText and freed right after it.
  char *text = ZARNO_ALLOCATE_STRING(session, position.c_str(), 0);
  if (text == nullptr) return status = kStatusNoMemory;
  status = kOk;
  AlterRichText(kActionAppendLayer, zIndex, 0, 0, 0, properties, text, nullptr, nullptr);
  ZarnoDeallocate(session, text);
  return status;
}

ZarnoStatus ZarnoRTChunk::AppendLink(const char *visibleText, uint16_t visibleLength, const char *target,
                                     const char *view, const char *note, const char *linkText,
                                     uint16_t linkTextLength, const char *hintServer, uint16_t hintServerLength,
                                     const char *anchor, uint16_t anchorLength) {
  // All six event strings are cleared first, so a refused call leaves none set.
  for (uint16_t slot = 1; slot <= 6; ++slot) CleanupEventRetString(slot);
  if (SessionData *data = WorkAreaOf(this)) data->currentProperties = nullptr;
  // eventKind is 3 with visible text and 1 without, set before the target check, so a refused call
  // leaves that value.
  eventKind = visibleText != nullptr && visibleText[0] != '\0' ? 3 : 1;
  // A target without a colon, or none at all, is refused.
  if (target == nullptr || std::strchr(target, ':') == nullptr) return kStatusBadDefinition;
  // Every accepted target is written as a URL link; the link generator reads
  // the target and its companions from the event strings.
  eventKind = 4;
  // Slots 1 to 6 take target, view, note, link text, hint server and anchor, in that order.
  const char *const texts[6] = {target, view, note, linkText, hintServer, anchor};
  for (uint16_t slot = 1; slot <= 6; ++slot) SetEventRetString(slot, texts[slot - 1], UINT16_MAX);
  status = kOk;
  AlterRichText(kActionAppendLink, visibleLength, linkTextLength, hintServerLength, anchorLength, visibleText,
                nullptr, nullptr, nullptr);
  return status;
}

ZarnoStatus ZarnoRTChunk::SetImageHotspot(const char *codeKind, const char *code, uint16_t codeLength,
                                          const char *properties, const char *areaName, uint16_t areaNameLength) {
  SessionData *data = WorkAreaOf(this);
  if (data == nullptr || session == nullptr) return kStatusNoMemory;
  data->overrideColor = 0;
  const char *kindText = codeKind != nullptr ? codeKind : "";
  uint32_t kind = 0;
  // Kind names are compared whole, unlike AppendHotspot's substring search: "LotusScript button"
  // is refused with kStatusArgument. LOTUSCRIPT is accepted as well.
  if (AsciiCompareNoCase(kindText, "FORMULA") == 0) {
    kind = kAreaFormula;
  } else if (AsciiCompareNoCase(kindText, "LOTUSSCRIPT") == 0 || AsciiCompareNoCase(kindText, "LOTUSCRIPT") == 0) {
    kind = kAreaScript;
  } else if (AsciiCompareNoCase(kindText, "JAVASCRIPT") == 0) {
    kind = kAreaJavaScript;
  } else {
    return kStatusArgument;
  }
  data->hotspotCodeKind = kind;
  session->textArea0Length = 0;
  if (code != nullptr) {
    const size_t length = codeLength != 0 ? codeLength : std::strlen(code);
    std::string placed;
    // A compile error shows its text and returns kErrorBadArgument, without setting
    // secondaryStatus as AppendHotspot does.
    if (kind == kAreaFormula) {
      const ZarnoStatus compiled = CompileFormula(code, static_cast<uint16_t>(length), &placed);
      if (compiled != kOk) {
        ShowStatus(session, compiled);
        return kErrorBadArgument;
      }
      // A formula compiling to nothing clears the code kind and returns kOk with no area appended.
      if (placed.empty()) {
        data->hotspotCodeKind = 0;
        return kOk;
      }
    } else if (kind == kAreaScript) {
      placed = ClickScript(code, length);
    } else {
      placed.assign(code, length);
      placed.push_back('\0');
    }
    // Image-map code goes at offset 0; only hotspots leave room for a header.
    if (!PlaceCode(session, 0, placed)) return kStatusBadDefinition;
  }
  // Here a null or empty name takes "Default" (7 characters), whatever areaNameLength said.
  if (areaName == nullptr || areaName[0] == '\0') {
    areaName = "Default";
    areaNameLength = 7;
  }
  status = kOk;
  AlterRichText(kActionSetImageHotspot, 0, 0, codeLength, areaNameLength, properties, areaName, nullptr, nullptr);
  return status;
}
