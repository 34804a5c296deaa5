// Hotspots around text or a button: pop-ups, action hotspots, buttons
// (CDBUTTON), subforms, file uploads, embedded views and editors with their
// references and control records, and the JavaScript events (CDEVENT with
// CDACTIONTEXT) of actions and buttons.
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <string>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/font_string.h"
#include "corvel/link_generators.h"
#include "corvel/record_primitives.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "generate/link_records.h"

using namespace corvel;

namespace {

constexpr size_t kCodeOffset = 12;  // the code sits behind room for the hotspot header
// GenerateHotspot cuts any code past this length.
constexpr size_t kMaxCode = kTextArea0Size - kCodeOffset;
// OR'd into the code kind as the hotspot flags: 0x0C for types 2 and 3, 0x08 for the others.
constexpr uint32_t kActionFlags = 0x0C;
constexpr uint32_t kOtherFlags = 0x08;

// CDBUTTON.
constexpr size_t kButtonSize = 16;
constexpr size_t kButtonFlags = 4;
constexpr size_t kButtonWidth = 6;
constexpr size_t kButtonFont = 12;
// Set when ButtonWrap= is present and not "YES".
constexpr uint16_t kButtonWrapOff = 0x0002;
// Cleared before the ButtonFit= choice; the prefixes Min, Fit and Fix set 0x0400, 0x0800 and
// 0x0200.
constexpr uint16_t kButtonFitBits = 0x4E00;
// Two inches, at 1440 twips to the inch.
constexpr uint16_t kDefaultButtonTwips = 2880;

// CDEVENT and CDACTIONTEXT.
constexpr size_t kEventSize = 32;
constexpr size_t kEventType = 8;
constexpr size_t kEventActionType = 10;
constexpr size_t kEventActionLength = 12;
// The event is a click that runs JavaScript; the event keeps the code's unpadded length.
constexpr uint16_t kEventClick = 1;
constexpr uint16_t kActionJavaScript = 4;
constexpr size_t kActionTextSize = 18;
// The action text names its owning event's signature and holds the padded length and a fixed
// marker.
constexpr size_t kActionOwner = 4;
constexpr size_t kActionLength = 6;
constexpr size_t kActionMarker = 8;
constexpr uint16_t kActionMarkerValue = 20000;

// CDEMBEDDEDCONTROL.
constexpr size_t kControlSize = 62;
constexpr size_t kControlFlags = 6;
constexpr size_t kControlWidth = 10;
constexpr size_t kControlHeight = 12;
// Offsets of three font ids; each later one starts as a copy of the one before it.
constexpr size_t kControlFonts[3] = {14, 26, 30};
constexpr uint32_t kControlDefaultFlags = 0x4408;
constexpr uint32_t kControlScrollbarsOff = 0x08;
// Defaults of 3.5 by 2 inches.
constexpr uint16_t kControlDefaultWidth = 5040;
constexpr uint16_t kControlDefaultHeight = 2880;

// CDEMBEDDEDEDITOR and CDEMBEDDEDVIEW.
constexpr size_t kEditorSize = 64;
// Set when the editor carries text, and when HideActionBar= holds anything other than Yes.
constexpr uint32_t kEditorHasText = 0x01;
constexpr uint32_t kEditorActionBar = 0x04;
constexpr size_t kViewSize = 32;

constexpr size_t kTargetFrameSize = 12;
constexpr size_t kNamedElementStamp = 8;  // zero time stamp of a named-element reference

constexpr double kMinWidth = 0.25;
// Bounds in inches; the top bound, 22.75 in, is 32760 twips and so fits a uint16_t.
constexpr double kMaxSize = 22.75;
constexpr double kMinHeight = 0.167;
constexpr double kTwipsPerInch = 1440.0;

bool OneOf(uint16_t type, std::initializer_list<uint16_t> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Inches from a property clamped into [low, high] with a message at either
// bound; twips of the result, or `fallback` twips without the key.
uint16_t ClampedTwips(const char *properties, const char *key, const char *alternative, double low, double high,
                      const char *lowMessage, const char *highMessage, uint16_t fallback) {
  std::string value;
  if (!PropertyValue(properties, key, &value) && (alternative == nullptr || !PropertyValue(properties, alternative, &value))) {
    return fallback;
  }
  double inches = LeadingReal(value.c_str());
  if (inches < low) {
    inches = low;
    ShowGeneratorMessage(lowMessage, nullptr);
  } else if (inches > high) {
    inches = high;
    ShowGeneratorMessage(highMessage, nullptr);
  }
  return static_cast<uint16_t>(inches * kTwipsPerInch);
}

// Applies only the first parsed override to the font id; an absent key or a failed parse leaves
// the id as it was.
void ApplyFontKey(ChunkProcessState *state, const char *properties, const char *key, uint8_t *fontId) {
  std::string font;
  if (!PropertyValue(properties, key, &font)) return;
  FontOverride overrides[2];
  FontOverrideMask masks[2];
  if (ParseFontString(font.c_str(), nullptr, GeneratorItem(state), overrides, masks) == kOk) {
    ApplyFontOverride(fontId, nullptr, nullptr, &overrides[0], &masks[0]);
  }
}

// Text is cut at length or at its first NUL, whichever comes first, and null writes empty text.
// The header is the item's default text header with the state's first font override applied.
ZarnoStatus WriteVisibleText(ChunkProcessState *state, const char *text, uint16_t length) {
  uint8_t header[CDTextLayout::kSize];
  DefaultTextHeader(state, header);
  ApplyFontOverride(header + CDTextLayout::kFontId, nullptr, nullptr, &state->fontValues[0], &state->fontFlags[0]);
  const size_t bytes = text != nullptr ? strnlen(text, length) : 0;
  return GenerateCDText(text != nullptr ? text : "", static_cast<uint32_t>(bytes), header, &state->writer);
}

// Writes CDBUTTON with the label after its 16-byte fixed part; a label too long for the record
// fails with kStatusBadDefinition before anything is written.
ZarnoStatus WriteButton(ChunkProcessState *state, const char *label, uint16_t length, const char *properties) {
  const size_t bytes = label != nullptr ? strnlen(label, length) : 0;
  RecordBlock button(CDBUTTON, kButtonSize);
  button.Append(label, bytes);
  if (button.TooLong()) return kStatusBadDefinition;
  // ButtonWidth= wins over Width=; without either, the button is 2 inches wide.
  const uint16_t width = ClampedTwips(properties, "ButtonWidth=", "Width=", kMinWidth, kMaxSize,
                                     "CORVEL: Minimum button width of 0.25 used.",
                                     "CORVEL: Maximum button width of 22.75 used.", kDefaultButtonTwips);
  uint16_t flags = 0;
  std::string value;
  if (PropertyValue(properties, "ButtonWrap=", &value) && !Equals(value, "YES")) flags |= kButtonWrapOff;
  // A ButtonFit= value that does not start with Min, Fit or Fix leaves all fit bits clear.
  if (PropertyValue(properties, "ButtonFit=", &value)) {
    flags &= static_cast<uint16_t>(~kButtonFitBits);
    if (StartsWith(value, "Min")) flags |= 0x0400;
    if (StartsWith(value, "Fit")) flags |= 0x0800;
    if (StartsWith(value, "Fix")) flags |= 0x0200;
  }
  WriteU16(button.data(), kButtonFlags, flags);
  WriteU16(button.data(), kButtonWidth, width);
  // A button without TextFont= shows its label in the item's default text
  // font: a zero font id would be a face of 0 points.
  uint8_t header[CDTextLayout::kSize];
  DefaultTextHeader(state, header);
  std::memcpy(button.data() + kButtonFont, header + CDTextLayout::kFontId, FontIdLayout::kSize);
  // The work area's override colour is cleared before TextFont= is parsed.
  if (SessionData *data = GeneratorWorkArea(state)) data->overrideColor = 0;
  ApplyFontKey(state, properties, "TextFont=", button.data() + kButtonFont);
  return button.Write(&state->writer, CDBUTTON);
}

// The JavaScript of an action or button: the event and its action text, and
// the common pair with CommonJavaScript=Yes.
ZarnoStatus WriteJavaScript(ChunkProcessState *state, const char *code, size_t length, const char *properties) {
  const size_t padded = PaddedRecordLength(length);
  ZarnoStatus status = kOk;
  const bool common = Equals(PropertyOr(properties, "CommonJavaScript="), "Yes");
  for (int pass = 0; pass < (common ? 2 : 1) && status == kOk; ++pass) {
    const uint16_t eventSignature = pass == 0 ? CDEVENT : CDCOMMONEVENT;
    const uint16_t textSignature = pass == 0 ? CDACTIONTEXT : CDCOMMONACTIONTEXT;
    RecordBlock event(eventSignature, kEventSize);
    WriteU16(event.data(), kEventType, kEventClick);
    WriteU16(event.data(), kEventActionType, kActionJavaScript);
    WriteU16(event.data(), kEventActionLength, static_cast<uint16_t>(length));
    status = event.Write(&state->writer, eventSignature);
    if (status != kOk) break;
    RecordBlock text(textSignature, kActionTextSize);
    text.Append(code, length);
    // Zeros pad the code up to PaddedRecordLength; the action text records the padded length and
    // the event the unpadded one.
    text.AppendZeros(padded - length);
    WriteU16(text.data(), kActionOwner, eventSignature);
    WriteU16(text.data(), kActionLength, static_cast<uint16_t>(padded));
    WriteU16(text.data(), kActionMarker, kActionMarkerValue);
    status = text.Write(&state->writer, textSignature);
  }
  return status;
}

// For an embedded view, writes a named-element reference whose name is the code and whose time
// stamp is zero. Otherwise writes a note link built from the REPID=, VIEWID= and UNID= hex
// properties.
ZarnoStatus WriteEmbedReference(ChunkProcessState *state, uint16_t type, const char *code, size_t length,
                                const char *properties) {
  ResourceFields fields;
  fields.signature = CDEMBEDREFERENCE;
  if (type == kHotspotEmbeddedView) {
    const uint8_t stamp[kNamedElementStamp] = {};
    fields.type = kResourceTypeNamedElement;
    fields.resourceClass = 2;
    fields.noteLink = stamp;
    fields.noteLinkSize = sizeof stamp;
    fields.trailing.assign(code, length);
    return WriteResource(state, fields);
  }
  NotesReplicaId replica{};
  NotesUnid view{};
  NotesUnid note{};
  ReplicaFromHex(PropertyOr(properties, "REPID=").c_str(), &replica);
  UnidFromHex(PropertyOr(properties, "VIEWID=").c_str(), &view);
  UnidFromHex(PropertyOr(properties, "UNID=").c_str(), &note);
  uint8_t link[kNoteLinkSize];
  BuildNoteLink(replica, view, note, link);
  fields.flags = kResourceFlagNoteLinkInline;
  fields.type = kResourceTypeNoteLink;
  fields.resourceClass = 1;
  fields.noteLink = link;
  fields.noteLinkSize = sizeof link;
  return WriteResource(state, fields);
}

// Fonts cascade: TextFont= changes the first; the second starts as a copy of the first and takes
// Sub1Font=; the third copies the second and takes Sub2Font=. So an unset key inherits the font
// before it.
ZarnoStatus WriteControl(ChunkProcessState *state, const char *properties) {
  RecordBlock control(CDEMBEDDEDCONTROL, kControlSize);
  uint8_t *record = control.data();
  WriteU16(record, 4, 0);
  uint32_t flags = kControlDefaultFlags;
  // Scrollbars=yes clears the scrollbars-off bit, turning 0x4408 into 0x4400.
  if (Equals(PropertyOr(properties, "Scrollbars="), "yes")) flags &= ~kControlScrollbarsOff;
  WriteU32(record, kControlFlags, flags);
  WriteU16(record, kControlWidth,
           ClampedTwips(properties, "Width=", nullptr, kMinWidth, kMaxSize,
                        "CORVEL: Minimum embedded control width of 0.25 used.",
                        "CORVEL: Maximum embedded control width of 22.75 used.", kControlDefaultWidth));
  WriteU16(record, kControlHeight,
           ClampedTwips(properties, "Height=", nullptr, kMinHeight, kMaxSize,
                        "CORVEL: Minimum embedded control height of 0.167 used.",
                        "CORVEL: Maximum embedded control height of 22.75 used.", kControlDefaultHeight));
  const uint8_t defaultFont[4] = {1, 0, 0, 10};
  std::memcpy(record + kControlFonts[0], defaultFont, sizeof defaultFont);
  ApplyFontKey(state, properties, "TextFont=", record + kControlFonts[0]);
  std::memcpy(record + kControlFonts[1], record + kControlFonts[0], 4);
  ApplyFontKey(state, properties, "Sub1Font=", record + kControlFonts[1]);
  std::memcpy(record + kControlFonts[2], record + kControlFonts[1], 4);
  ApplyFontKey(state, properties, "Sub2Font=", record + kControlFonts[2]);
  WriteU16(record, 36, 5);
  const uint8_t white[4] = {255, 255, 255, 0};
  std::memcpy(record + 38, white, 4);
  WriteU16(record, 42, 5);
  std::memcpy(record + 44, white, 4);
  return control.Write(&state->writer, CDEMBEDDEDCONTROL);
}

// An embedded view gets a fixed record with 2 at offset 4. An editor gets its text appended, the
// text flag when text exists, and a text length capped at 0xFFFF.
ZarnoStatus WriteEditorOrView(ChunkProcessState *state, uint16_t type, const char *text, uint16_t length,
                              const char *properties) {
  if (type == kHotspotEmbeddedView) {
    RecordBlock view(CDEMBEDDEDVIEW, kViewSize);
    WriteU16(view.data(), 4, 2);
    return view.Write(&state->writer, CDEMBEDDEDVIEW);
  }
  const size_t bytes = text != nullptr ? strnlen(text, length) : 0;
  RecordBlock editor(CDEMBEDDEDEDITOR, kEditorSize);
  editor.Append(text, bytes);
  uint32_t flags = bytes > 0 ? kEditorHasText : 0;
  std::string hide;
  // HideActionBar= with any non-empty value other than Yes sets the action-bar flag; an absent or
  // empty value leaves it clear.
  if (PropertyValue(properties, "HideActionBar=", &hide) && !hide.empty() && !Equals(hide, "Yes")) {
    flags |= kEditorActionBar;
  }
  WriteU32(editor.data(), 4, flags);
  WriteU16(editor.data(), 8, static_cast<uint16_t>(std::min<size_t>(bytes, 0xFFFF)));
  return editor.Write(&state->writer, CDEMBEDDEDEDITOR);
}

}  // namespace

// Brackets the hotspot when the type is a known one, Target= is given or the properties hold the
// word HotspotHTML. It writes an embed reference first for views, and for editors with UNID=. It
// then writes one hotspot record chosen by type and code kind, followed by the target frame,
// control records, HTML id and name, the hotspot end and the bracket end.
ZarnoStatus GenerateHotspot(uint16_t type, uint32_t codeKind, const char *text, uint16_t length,
                            const char *properties, uint16_t unused, ChunkProcessState *state) {
  (void)unused;
  if (state == nullptr || state->session == nullptr) return kStatusArgument;
  LSXLsiSession *session = state->session;
  // The code comes from the session's text area, starting 12 bytes in, and is capped at kMaxCode.
  const size_t codeLength = std::min<size_t>(session->textArea0Length, kMaxCode);
  const char *code = session->textArea0 + kCodeOffset;
  std::string target;
  const bool hasTarget = PropertyValue(properties, "Target=", &target);
  const bool html = ContainsWord(properties, "HotspotHTML");
  const bool known = OneOf(type, {1, 2, 3, 14, 19, 22, 24, 34});
  const bool bracket = known || hasTarget || html;
  const bool sign = Equals(PropertyOr(properties, "Sign="), "Yes");
  const bool formula = (codeKind & kCodeFormula) != 0;
  const bool script = (codeKind & kCodeScript) != 0;
  const bool javaScript = (codeKind & kCodeJavaScript) != 0;
  WriterContext *writer = &state->writer;

  ZarnoStatus status = kOk;
  // The bracket opens before any embed reference, so the reference sits inside it.
  if (bracket) GenerateCDBegin(CDHOTSPOTBEGIN, 0, writer);
  if (type == kHotspotEmbeddedView) {
    status = WriteEmbedReference(state, type, code, codeLength, properties);
    if (status != kOk) return status;
  } else if (type == kHotspotEmbeddedEditor && !PropertyOr(properties, "UNID=").empty()) {
    status = WriteEmbedReference(state, type, code, codeLength, properties);
    if (status != kOk) return status;
  }

  // The hotspot record; `end` is the hotspot end it needs (0: none written).
  uint16_t end = 0;
  // Formula or script code goes into the hotspot record itself, and action and button types then
  // get visible text or a button. This branch is checked first, so a type 2 with both formula and
  // JavaScript bits takes it.
  if (OneOf(type, {2, 3, 14, 19, 24, 34}) && (formula || script)) {
    const uint32_t flags = codeKind | (OneOf(type, {2, 3}) ? kActionFlags : kOtherFlags);
    status = WriteHotspotBegin(state, CDHOTSPOTBEGIN, CDHOTSPOTBEGIN, type, flags, code, codeLength, sign);
    end = CDHOTSPOTEND;
    if (status == kOk && type == kHotspotAction) status = WriteVisibleText(state, text, length);
    if (status == kOk && type == kHotspotButton) status = WriteButton(state, text, length, properties);
  } else if (OneOf(type, {2, 3}) && javaScript) {
    status = WriteHotspotBegin(state, CDHOTSPOTBEGIN, CDHOTSPOTBEGIN, type, codeKind | kActionFlags, nullptr, 0,
                               false);
    end = CDHOTSPOTEND;
    if (status == kOk) status = WriteJavaScript(state, code, codeLength, properties);
    if (status == kOk && type == kHotspotAction) status = WriteVisibleText(state, text, length);
    if (status == kOk && type == kHotspotButton) status = WriteButton(state, text, length, properties);
  } else if (OneOf(type, {1, 22})) {
    status = WriteHotspotBegin(state, CDPOPUPHOTSPOTBEGIN, CDPOPUPHOTSPOTBEGIN, type, codeKind | kActionFlags, code,
                               codeLength, sign && formula);
    end = CDPOPUPHOTSPOTEND;
    if (status == kOk) {
      // A computed-text formula pop-up shows empty text; any other pop-up shows the given text.
      status = formula && (codeKind & kCodeComputedText) != 0 ? WriteVisibleText(state, "", 0)
                                                               : WriteVisibleText(state, text, length);
    }
  } else if (OneOf(type, {14, 19, 24, 34})) {
    std::string data;
    if (OneOf(type, {14, 19})) data.assign(code, codeLength), data.push_back('\0');
    status = WriteHotspotBegin(state, CDHOTSPOTBEGIN, CDHOTSPOTBEGIN, type, codeKind | kOtherFlags, data.data(),
                               data.size(), false);
    end = CDHOTSPOTEND;
  }
  // Stops before any end record when the hotspot record or its contents failed.
  if (status != kOk) return status;

  // A target frame is written only for an embedded view with a non-empty Target=; its length field
  // is capped at 0xFFFF.
  if (type == kHotspotEmbeddedView && hasTarget && !target.empty()) {
    RecordBlock frame(CDTARGETFRAME, kTargetFrameSize);
    frame.Append(target.data(), target.size());
    WriteU16(frame.data(), 4, static_cast<uint16_t>(std::min<size_t>(target.size(), 0xFFFF)));
    status = frame.Write(writer, CDTARGETFRAME);
    if (status != kOk) return status;
  }
  // Types 19 and 34 get a control record followed by their editor or view record.
  if (OneOf(type, {19, 34})) {
    status = WriteControl(state, properties);
    if (status != kOk) return status;
    status = WriteEditorOrView(state, type, text, length, properties);
    if (status != kOk) return status;
  }
  // HotspotHTML adds the id and name record from the properties before the end records.
  if (html) {
    status = WriteIdNameFromProperties(state, "Hotspot", properties, nullptr);
    if (status != kOk) return status;
  }
  // A hotspot end only follows a hotspot record: types 2 and 3 without code
  // write none, and their bracket closes alone.
  if (end != 0) status = WriteHotspotEnd(state, end);
  // The bracket closes only when everything before it succeeded.
  if (bracket && status == kOk) status = GenerateCDEnd(CDHOTSPOTEND, 0, writer);
  return status;
}
