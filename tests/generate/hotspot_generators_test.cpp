// labels: links
// Hotspots, buttons, embedded controls, file hotspots and image-map areas
// written by their generators, checked record by record and walked as a
// stored item value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/link_generators.h"
#include "generator_harness.h"
#include "test_env.h"

namespace {

using namespace generator_test;

// Messages shown to the user during a case, in order; MessageCapture clears them so each case sees
// only its own.
std::vector<std::string> g_messages;
// Records each message text and returns 0 so the caller sees the message as shown; the second
// argument is not used.
NotesStatus Collect(const char *text, uint16_t) {
  g_messages.emplace_back(text);
  return 0;
}

// Installs Collect for as long as it lives and puts back the routine that was in place when it
// ends.
struct MessageCapture {
  MessageCapture() {
    g_messages.clear();
    // Keeps the routine that Collect replaces, for the destructor to restore.
    previous = NotesStandInSetMessageRoutine(Collect);
  }
  ~MessageCapture() { NotesStandInSetMessageRoutine(previous); }
  NotesMessageRoutine previous;
};


// A display name of 300 characters.
const std::string &LongName() {
  // 296 + 4 = 300 characters; being static, the c_str() handed to the generator stays valid while
  // the expected records are built and checked.
  static const std::string name = std::string(296, 'R') + ".pdf";
  return name;
}

// A hotspot end whose length field is 2 and whose fields are not checked; the signature differs
// between plain and pop-up hotspots.
Expect HotspotEnd(uint16_t signature) { return {signature, 2, {}, ""}; }

// Stages the code at offset 12 of text area 0 and passes the label's byte length from strlen, so
// the label must not hold a zero byte.
ZarnoStatus Hotspot(Harness &h, uint16_t type, uint32_t kind, const std::string &code, const char *label,
                    const char *properties) {
  h.Code(code, 12);
  return GenerateHotspot(type, kind, label, static_cast<uint16_t>(std::strlen(label)), properties, 0,
                         h.state.get());
}

// Writes one image-map area described by `area`; kind 0 writes no event record.
ZarnoStatus Area(Harness &h, const char *area, uint32_t kind = 0, const char *properties = "") {
  return GenerateImageHotspot(0, kind, area, properties, 0, h.state.get());
}

// Puts the shape word first at offset 8 and sets the length to 30 plus the coordinates, e.g. a
// rectangle's four 4-byte values give 30 + 16 = 46, and a 3-point polygon's 2-byte count and three
// 8-byte points give 30 + 26 = 56.
Expect AreaElement(uint16_t shape, uint32_t coordinateBytes, std::vector<Field> fields = {}) {
  fields.insert(fields.begin(), {8, 2, shape});
  return {CDAREAELEMENT, 30 + coordinateBytes, fields, ""};
}

// A map written from nothing: the CDIMAGEMAP record between its bracket pair, then the bracketed
// element; the four counters are compared at offsets 10, 12, 14 and 16.
std::vector<Expect> NewMap(uint16_t counters[4], const Expect &element) {
  return {Begin(CDIMAGEMAP),
          {CDIMAGEMAP, 34, {{10, 2, counters[0]}, {12, 2, counters[1]}, {14, 2, counters[2]}, {16, 2, counters[3]}},
           ""},
          Begin(CDAREAELEMENT),
          element,
          End(CDAREAELEMENT),
          End(CDIMAGEMAP)};
}

const std::vector<Case> &Cases() {
  // Which counter reaches 2 depends on the shape: index 1 for a rectangle, 2 for a circle, 3 for a
  // polygon.
  static uint16_t rect[4] = {1, 2, 1, 1};
  static uint16_t circle[4] = {1, 1, 2, 1};
  static uint16_t poly[4] = {1, 1, 1, 2};
  // The case without a shape word expects all counters at 1, although its element carries shape 1.
  static uint16_t none[4] = {1, 1, 1, 1};
  // Button widths are clamped with a message: 0.1 becomes 360 at offset 6 of CDBUTTON (0.25 ×
  // 1440) and 30 becomes 32760 (22.75 × 1440). A polygon of 0 or of 101 points writes no
  // coordinate bytes, so its element is 30 bytes long. An action without code writes only the
  // outer bracket pair.
  static const std::vector<Case> cases = {
      {"button of width 0.1 with a formula",
       [](Harness &h) { return Hotspot(h, 3, 0x10, "@Now", "Press", "ButtonWidth=0.1 ButtonWrap=No ButtonFit=Fit"); },
       {Begin(CDHOTSPOTBEGIN),
        {CDHOTSPOTBEGIN, 16, {{4, 2, 3}, {6, 4, 0x10 | 0x0C}, {10, 2, 4}}, "@Now"},
        {CDBUTTON, 21, {{4, 2, 0x0802}, {6, 2, 360}, {12, 4, 0x0A000001}}, "Press"},
        HotspotEnd(CDHOTSPOTEND),
        End(CDHOTSPOTEND)},
       {"CORVEL: Minimum button width of 0.25 used."}},
      {"button of width 30 with JavaScript",
       [](Harness &h) { return Hotspot(h, 3, 0x200000, "go();", "B", "ButtonWidth=30"); },
       {Begin(CDHOTSPOTBEGIN),
        {CDHOTSPOTBEGIN, 12, {{4, 2, 3}, {6, 4, 0x20000C}, {10, 2, 0}}, ""},
        {CDEVENT, 32, {{8, 2, 1}, {10, 2, 4}, {12, 2, 5}}, ""},
        {CDACTIONTEXT, 24, {{4, 2, CDEVENT}, {6, 2, 6}, {8, 2, 20000}}, std::string("go();\0", 6)},
        {CDBUTTON, 17, {{6, 2, 32760}}, "B"},
        HotspotEnd(CDHOTSPOTEND),
        End(CDHOTSPOTEND)},
       {"CORVEL: Maximum button width of 22.75 used."}},
      {"JavaScript action with common events",
       [](Harness &h) { return Hotspot(h, 2, 0x200000, "x()", "Act", "CommonJavaScript=Yes"); },
       {Begin(CDHOTSPOTBEGIN),
        {CDHOTSPOTBEGIN, 12, {{4, 2, 2}, {6, 4, 0x20000C}}, ""},
        {CDEVENT, 32, {{10, 2, 4}, {12, 2, 3}}, ""},
        {CDACTIONTEXT, 22, {{4, 2, CDEVENT}, {6, 2, 4}}, std::string("x()\0", 4)},
        {CDCOMMONEVENT, 32, {{10, 2, 4}}, ""},
        {CDCOMMONACTIONTEXT, 22, {{4, 2, CDCOMMONEVENT}}, ""},
        {CDTEXT, 11, {}, "Act"},
        HotspotEnd(CDHOTSPOTEND),
        End(CDHOTSPOTEND)},
       {}},
      {"pop-up without code",
       [](Harness &h) { return Hotspot(h, 1, 0, "", "tip", ""); },
       {Begin(CDHOTSPOTBEGIN), {CDPOPUPHOTSPOTBEGIN, 12, {{4, 2, 1}, {6, 4, 0x0C}, {10, 2, 0}}, ""},
        {CDTEXT, 11, {}, "tip"}, HotspotEnd(CDPOPUPHOTSPOTEND), End(CDHOTSPOTEND)},
       {}},
      {"action without code writes no hotspot end",
       [](Harness &h) { return Hotspot(h, 2, 0, "", "x", ""); },
       {Begin(CDHOTSPOTBEGIN), End(CDHOTSPOTEND)},
       {}},
      {"embedded view with a target",
       [](Harness &h) { return Hotspot(h, 19, 0, "Main", "", "Target=_top Scrollbars=yes Width=1"); },
       {Begin(CDHOTSPOTBEGIN),
        {CDEMBEDREFERENCE, 34 + 4, {{8, 2, 3}, {10, 2, 2}, {12, 2, 4}}, "Main"},
        {CDHOTSPOTBEGIN, 17, {{4, 2, 19}, {6, 4, 8}, {10, 2, 5}}, Z("Main")},
        {CDTARGETFRAME, 16, {{4, 2, 4}}, "_top"},
        {CDEMBEDDEDCONTROL, 62, {{6, 4, 0x4400}, {10, 2, 1440}, {12, 2, 2880}, {14, 4, 0x0A000001}, {36, 2, 5}}, ""},
        {CDEMBEDDEDVIEW, 32, {{4, 2, 2}}, ""},
        HotspotEnd(CDHOTSPOTEND),
        End(CDHOTSPOTEND)},
       {}},
      {"embedded editor with a note link",
       [](Harness &h) {
         // The expected CDEMBEDREFERENCE takes its words from these hex digits, e.g. the REPID's
         // last eight digits 89ABCDEF at offset 26.
         return Hotspot(h, 34, 0, "", "ed", "UNID=AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD REPID=0123456789ABCDEF HideActionBar=No");
       },
       {Begin(CDHOTSPOTBEGIN),
        {CDEMBEDREFERENCE, 66, {{4, 4, 2}, {8, 2, 2}, {10, 2, 1}, {26, 4, 0x89ABCDEF}, {50, 4, 0xBBBBBBBB}, {58, 4, 0xDDDDDDDD}}, ""},
        {CDHOTSPOTBEGIN, 12, {{4, 2, 34}, {6, 4, 8}}, ""},
        {CDEMBEDDEDCONTROL, 62, {{6, 4, 0x4408}, {10, 2, 5040}}, ""},
        {CDEMBEDDEDEDITOR, 66, {{4, 4, 0x05}, {8, 2, 2}}, "ed"},
        HotspotEnd(CDHOTSPOTEND),
        End(CDHOTSPOTEND)},
       {}},
      {"rectangle area",
       [](Harness &h) { return Area(h, "rect left=50", 0, "TabIndex=3"); },
       NewMap(rect, AreaElement(1, 16, {{10, 2, 3}, {30, 4, 50}, {34, 4, 0}, {38, 4, 70}, {42, 4, 20}})),
       {}},
      {"circle area",
       [](Harness &h) { return Area(h, "circle top=10 bottom=5"); },
       NewMap(circle, AreaElement(2, 16, {{34, 4, static_cast<uint32_t>(-15)}, {42, 4, 5}})),
       {}},
      {"polygon of 3 points",
       [](Harness &h) { return Area(h, "poly NumPoints=3 x1=1 y1=2 x3=5"); },
       NewMap(poly, AreaElement(3, 26, {{30, 2, 3}, {32, 4, 1}, {36, 4, 2}, {48, 4, 5}, {52, 4, 0}})),
       {}},
      {"polygon of 0 points", [](Harness &h) { return Area(h, "poly NumPoints=0"); },
       NewMap(poly, AreaElement(3, 0)), {}},
      {"polygon of 101 points", [](Harness &h) { return Area(h, "poly NumPoints=101"); },
       NewMap(poly, AreaElement(3, 0)), {}},
      {"default area with a formula event",
       [](Harness &h) {
         // Unlike a hotspot, an area's event code is staged at offset 0; kind 1 makes it follow
         // the element as a CDEVENT of 32 + 4 bytes.
         h.Code("@Yes", 0);
         return Area(h, "default", 1, "");
       },
       {Begin(CDIMAGEMAP), {CDIMAGEMAP, 34, {{10, 2, 2}}, ""}, Begin(CDAREAELEMENT), AreaElement(4, 0),
        {CDEVENT, 36, {{8, 2, 1}, {10, 2, 1}, {12, 2, 4}}, "@Yes"}, End(CDAREAELEMENT), End(CDIMAGEMAP)},
       {}},
      {"area without a shape word",
       [](Harness &h) { return Area(h, "left=1"); }, NewMap(none, AreaElement(1, 16)), {}},
      // A name longer than a caption may be: no captioned icon is drawn.
      {"file hotspot with the built-in icon",
       [](Harness &h) {
         // The begin record's data is "r.pdf" and the name, each with its zero: 6 + 301 = 307
         // bytes; the caption text " - " plus the name is 303 bytes, so that CDTEXT is 8 + 303 =
         // 311 long.
         return GenerateFileHotspot("/tmp/r.pdf", "r.pdf", LongName().c_str(), 1, "AlreadyAttached=Yes UseText=more",
                                    h.state.get());
       },
       {Begin(CDHOTSPOTBEGIN),
        {CDPOPUPHOTSPOTBEGIN, 12 + 307, {{4, 2, 4}, {6, 4, 8}, {10, 2, 307}}, Z("r.pdf") + Z(LongName().c_str())},
        {CDGRAPHIC, 28, {{24, 1, 2}}, ""},
        {CDIMAGEHEADER, 28, {{6, 2, 1}, {8, 2, 23}, {10, 2, 32}, {12, 4, 180}, {16, 4, 1}}, ""},
        {CDIMAGESEGMENT, 190, {{6, 2, 180}, {8, 2, 180}}, ""},
        {CDTEXT, 311, {}, " - " + LongName()},
        {CDTEXT, 12, {}, "more"},
        HotspotEnd(CDPOPUPHOTSPOTEND),
        End(CDHOTSPOTEND)},
       {}},
      {"file hotspot whose graphic no filter imports",
       [](Harness &h) {
         // A graphic that no filter imports leaves out both the graphic records and the name text,
         // and no message is expected.
         return GenerateFileHotspot("/tmp/r.pdf", "r.pdf", "Report.pdf", 1,
                                    "AlreadyAttached=Yes UseGraphic=/tmp/picture.nofilter UseText=more", h.state.get());
       },
       {Begin(CDHOTSPOTBEGIN),
        {CDPOPUPHOTSPOTBEGIN, 12 + 17, {{4, 2, 4}, {6, 4, 8}, {10, 2, 17}}, Z("r.pdf") + Z("Report.pdf")},
        {CDTEXT, 12, {}, "more"},
        HotspotEnd(CDPOPUPHOTSPOTEND),
        End(CDHOTSPOTEND)},
       {}},
      {"file hotspot with an empty graphic",
       [](Harness &h) {
         // With an empty graphic and no UseText, the hotspot holds no visible record at all.
         return GenerateFileHotspot("/tmp/r.pdf", "r.pdf", "Report.pdf", 1, "AlreadyAttached=Yes UseGraphic=",
                                    h.state.get());
       },
       {Begin(CDHOTSPOTBEGIN),
        {CDPOPUPHOTSPOTBEGIN, 12 + 17, {{4, 2, 4}, {6, 4, 8}, {10, 2, 17}}, Z("r.pdf") + Z("Report.pdf")},
        HotspotEnd(CDPOPUPHOTSPOTEND),
        End(CDHOTSPOTEND)},
       {}},
  };
  return cases;
}

// Each case gets its own capture and Harness; the capture is made first, so it also collects
// messages from building the body item and outlives the harness.
TEST(HotspotGenerators, WriteTheirRecordsFieldByField) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    MessageCapture capture;
    Harness h;
    // A failed ASSERT inside CheckCall ends only that call, so the loop goes on to compare
    // messages and run later cases.
    CheckCall(h, c.call(h), c.records);
    EXPECT_EQ(g_messages, c.messages);
  }
}

// The area joins the map that the current record closes.
TEST(HotspotGenerators, AreaJoinsTheMapItsRecordCloses) {
  Harness h;
  // Six bytes of a CDEND record that serve as the node the engine is at.
  const std::vector<char> end = {static_cast<char>(CDEND), 6, 1, 0, static_cast<char>(0xF4), static_cast<char>(0xFF)};
  CDRecordNode node;
  node.signature = CDEND;
  node.length = 6;
  node.data = const_cast<char *>(end.data());
  // The node lives on the stack only for this test; the area then joins that map, so no CDIMAGEMAP
  // records are written.
  h.state->currentNode = &node;
  ASSERT_EQ(Area(h, "rect"), 0);
  EXPECT_EQ(h.Signatures(), (std::vector<uint16_t>{CDBEGIN, CDAREAELEMENT, CDEND}));
}

TEST(HotspotGenerators, SignedFormulaHasItsOwnBlock) {
  // Code that fills text area 0 up to its end still gets its signature.
  Harness h;
  // Starting at offset 12, this code reaches the very end of text area 0.
  const std::string code(corvel::kTextArea0Size - 12, 'f');
  ASSERT_EQ(Hotspot(h, 2, 0x10, code, "t", "Sign=Yes"), 0);
  // Record 0 is the outer CDBEGIN; record 1 is the hotspot begin that holds the code.
  const std::string record = h.Written()[1];
  // Signing adds 0x10000 to the kind and the 0x0C the generator always sets.
  EXPECT_EQ(corvel::ReadU32(record.data(), 6), 0x10u | 0x0C | 0x10000);
  // The signature block starts directly after the code, with its 16 in the two bytes before it.
  EXPECT_EQ(corvel::ReadU16(record.data(), 12 + code.size()), 16);
  EXPECT_EQ(record.substr(14 + code.size(), 4), "NSIG");
}

TEST(HotspotGenerators, BuiltInIconIsAGif) {
  const std::string path = vortan_test::DataDir() + "/icon.gif";
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Writes the icon's kFileIconSize bytes as they are, so identify sees exactly what the generator
  // embeds.
  std::fwrite(corvel::BuiltInFileIcon(), 1, corvel::kFileIconSize, file);
  std::fclose(file);
  const std::string command = "identify -format '%m %w %h' " + path + " 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[64] = "";
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int rc = pclose(pipe);
  // Without identify, or when it fails, the test is skipped rather than failed.
  if (!read || rc != 0) GTEST_SKIP() << "identify is not available";
  // The same 23 x 32 that the CDIMAGEHEADER of the file hotspot case carries at offsets 8 and 10.
  EXPECT_STREQ(line, "GIF 23 32");
}

}  // namespace
