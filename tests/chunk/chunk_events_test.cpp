// labels: links
// The chunk's events: an event library built beside the platform, loaded by
// name with both callbacks bound; the identities handed to QueryLinkData; the
// event strings.
#include "corvel/chunk_events.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "corvel/rt_chunk.h"
#include "corvel/session.h"

namespace {

// Fixture that loads the test event library before each test and keeps the library's record
// accessor, which reports what the last bound callback received.
class ChunkEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadModuleForLibrary("corvel_test_events", &module), 0);
    // EventLibraryRecord is the library's own export; the tests compare its text after each raise
    // to see which procedure ran and with what arguments.
    record = reinterpret_cast<const char *(*)()>(dlsym(module, "EventLibraryRecord"));
    ASSERT_NE(record, nullptr);
  }

  LSXLsiSession session;
  // The null second argument leaves the chunk unattached; the event tests need no item.
  ZarnoRTChunk chunk{&session, nullptr};
  void *module = nullptr;
  const char *(*record)() = nullptr;
};

TEST_F(ChunkEvents, LibraryCallbacksAreBoundByName) {
  // Event names match in any case, and an empty or null procedure name binds the procedure named
  // after the event.
  LoadRTCHUNKEventFromLibrary(&chunk, module, "actontext", "");
  LoadRTCHUNKEventFromLibrary(&chunk, module, "QUERYLINKDATA", nullptr);
  ASSERT_NE(chunk.state->actOnText, nullptr);
  ASSERT_NE(chunk.state->queryLinkData, nullptr);
  chunk.RaiseActOnText("hello", 4);
  // Only the given length is passed on, so "hello" with length 4 arrives as "hell".
  EXPECT_STREQ(record(), "text chunk hell");

  // A procedure of another name, and one the library does not export.
  LoadRTCHUNKEventFromLibrary(&chunk, module, "ActOnText", "OtherName");
  chunk.RaiseActOnText("x", 1);
  EXPECT_STREQ(record(), "other");
  // Naming a procedure the library does not export unbinds the event, so the raise below calls
  // nothing and the record still says "other".
  LoadRTCHUNKEventFromLibrary(&chunk, module, "ActOnText", "Missing");
  EXPECT_EQ(chunk.state->actOnText, nullptr);
  chunk.RaiseActOnText("y", 1);
  EXPECT_STREQ(record(), "other");

  // Another event name binds nothing; clearing drops both.
  LoadRTCHUNKEventFromLibrary(&chunk, module, "OnSave", "ActOnText");
  EXPECT_EQ(chunk.state->actOnText, nullptr);
  ClearRTCHUNKEventsFromLibrary(&chunk);
  EXPECT_EQ(chunk.state->queryLinkData, nullptr);
  // A null chunk is accepted and does nothing.
  ClearRTCHUNKEventsFromLibrary(nullptr);
}

TEST_F(ChunkEvents, IdentityTextsBecomeIdentities) {
  LoadRTCHUNKEventFromLibrary(&chunk, module, "QueryLinkData", "");
  struct Row {
    const char *replica;
    const char *unid;
    const char *expected;
  };
  // A 5000-character text stands for an identity far longer than any valid one.
  const std::string longText(5000, 'A');
  const Row rows[] = {
      {"0123456789ABCDEF", "11111111222222223333333344444444",
       "link 7 0123456789ABCDEF/16 89abcdef 01234567 22222222 11111111 44444444 00000000 t1 2 0"},
      {"01234567:89ABCDEF", "1111111122222222333333334444444",
       "link 7 01234567:89ABCDEF/17 00000000 00000000 00000000 00000000 00000000 00000000 t1 2 0"},
      {"_X0123456789ABCDEF:x", nullptr,
       "link 7 _X0123456789ABCDEF:x/20 89abcdef 01234567 00000000 00000000 00000000 00000000 t1 2 0"},
      {"0123456789abcdeZ", "1234zzzz",
       "link 7 0123456789abcdeZ/16 089abcde 01234567 00000000 00000000 00000000 00000000 t1 2 0"},
      {nullptr, longText.c_str(),
       "link 7 /0 00000000 00000000 00000000 00000000 00000000 00000000 t1 2 0"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.replica != nullptr ? row.replica : "null");
    chunk.RaiseQueryLinkData("x", 1, 7, row.replica, row.unid, "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD", "t1", "t2", nullptr);
    // The second identity is always the 32-digit text above.
    std::string expected = row.expected;
    // Each template has zeros where the fixed second identity's word "cccccccc" belongs, just
    // before "t1", so that word is spliced in here.
    expected.replace(expected.find("00000000 t1"), 8, "cccccccc");
    EXPECT_EQ(std::string(record()), expected);
  }
}

TEST_F(ChunkEvents, EventStrings) {
  // Slots are numbered from 1, so slot 1 is eventStrings[0]; at most 3 characters of "target" are
  // kept.
  chunk.SetEventRetString(1, "target", 3);
  EXPECT_STREQ(chunk.eventStrings[0], "tar");
  chunk.SetEventRetString(6, "ab", 100);  // never past the text's end
  EXPECT_STREQ(chunk.eventStrings[5], "ab");
  // A slot outside 1–6 stores nothing and sets eventKind to 0.
  chunk.eventKind = 1;
  chunk.SetEventRetString(7, "x", 1);
  EXPECT_EQ(chunk.eventKind, 0);
  chunk.SetEventRetString(0, "x", 1);
  EXPECT_EQ(chunk.eventKind, 0);  // never below 0
  EXPECT_STREQ(chunk.eventStrings[0], "tar");
  chunk.CleanupEventRetString(1);
  EXPECT_EQ(chunk.eventStrings[0], nullptr);
  // An out-of-range slot is ignored.
  chunk.CleanupEventRetString(9);
}

TEST(ChunkEventLibraries, Refusals) {
  void *module = nullptr;
  // An empty or null name, or a null out pointer, gives 1028; an unknown library fails with some
  // other nonzero status.
  EXPECT_EQ(LoadModuleForLibrary("", &module), 1028);
  EXPECT_EQ(LoadModuleForLibrary(nullptr, &module), 1028);
  EXPECT_EQ(LoadModuleForLibrary("corvel_test_events", nullptr), 1028);
  EXPECT_NE(LoadModuleForLibrary("no_such_event_library", &module), 0);
}

}  // namespace
