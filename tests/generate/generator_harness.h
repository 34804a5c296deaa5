// A running chunk operation for the record generators: a session, an item
// with its default text header, a chunk on it and an engine state whose
// writer collects the records; plus expectations of records field by field
// and a walk of the written records as one stored item value.
#pragma once

#include <gtest/gtest.h>
#include <notes_standin.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../foundation/records_fixture.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/chunk_process.h"
#include "corvel/record_writer.h"
#include "corvel/rt_chunk.h"
#include "corvel/session.h"

namespace generator_test {

class Harness {
 public:
  explicit Harness(NotesHandle note = 0) : bound(&session, note, "Body") {
    chunk = std::make_unique<ZarnoRTChunk>(&session, &bound.item);
    state->session = &session;
    state->chunk = chunk.get();
    state->writer.session = &session;
    state->writer.item = &bound.item;
    // The paragraph in force, as the engine keeps it for the writer.
    corvel::WriteU16(state->writer.currentParagraphDefinition, 0, CDPABDEFINITION);
    corvel::WriteU16(state->writer.currentParagraphDefinition, 2, 90);
    corvel::WriteU16(state->writer.currentParagraphDefinition, 4, 1);
    corvel::WriteU16(state->writer.currentParagraphReference, 2, 1);
    state->definitionInUse = 1;
    EXPECT_EQ(CreateBodyItem(&state->writer), 0);
  }
  ~Harness() {
    for (char *&text : chunk->eventStrings) {
      delete[] text;
      text = nullptr;
    }
  }

  // Leaves a text in an event-string slot (0-based), as a chunk method would.
  void Event(size_t slot, const std::string &text) {
    delete[] chunk->eventStrings[slot];
    chunk->eventStrings[slot] = new char[text.size() + 1];
    std::memcpy(chunk->eventStrings[slot], text.c_str(), text.size() + 1);
  }
  // Stages code in text area 0 at the offset the generator reads it from.
  void Code(const std::string &code, size_t offset) {
    std::memcpy(session.textArea0 + offset, code.data(), code.size());
    session.textArea0Length = static_cast<uint16_t>(code.size());
  }
  void Properties(const char *properties) { session.data->currentProperties = properties; }

  std::vector<std::string> Written() const { return record_test::NodeRecords(bound.item.context->outputBody); }
  std::vector<uint16_t> Signatures() const {
    std::vector<uint16_t> signatures;
    for (const CDRecordNode *node = bound.item.context->outputBody->firstNode; node != nullptr; node = node->next) {
      signatures.push_back(node->signature);
    }
    return signatures;
  }

  LSXLsiSession session;
  record_test::BoundItem bound;
  std::unique_ptr<ZarnoRTChunk> chunk;
  std::unique_ptr<ChunkProcessState> state{new ChunkProcessState{}};
};

// One field of an expected record: offset, width in bytes (1, 2 or 4), value.
struct Field {
  size_t offset;
  int width;
  uint32_t value;
};

// An expected record: its signature as written (the node's), its length
// field (0: not checked), its fields and the bytes it ends with.
struct Expect {
  uint16_t signature;
  uint32_t length;
  std::vector<Field> fields;
  std::string tail;
};

inline Expect Begin(uint16_t bracketed) { return {CDBEGIN, 6, {{4, 2, bracketed}}, ""}; }
inline Expect End(uint16_t bracketed) { return {CDEND, 6, {{4, 2, bracketed}}, ""}; }

// One generator call of a table and what it must write (and show the user).
struct Case {
  const char *name;
  std::function<ZarnoStatus(Harness &)> call;
  std::vector<Expect> records;
  std::vector<std::string> messages = {};
};

// The length field of a record of any header form.
inline uint32_t LengthField(const std::string &record) {
  corvel::CDRecordHeader header;
  if (!corvel::ReadCDHeader(record.data(), record.size(), &header)) return 0;
  return header.length;
}

inline void CheckRecords(const Harness &harness, const std::vector<Expect> &expected) {
  const std::vector<std::string> written = harness.Written();
  const std::vector<uint16_t> signatures = harness.Signatures();
  ASSERT_EQ(written.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const Expect &e = expected[i];
    const std::string &record = written[i];
    EXPECT_EQ(signatures[i], e.signature);
    const uint32_t length = LengthField(record);
    if (e.length != 0) {
      EXPECT_EQ(length, e.length);
    }
    // The node holds the record and at most its pad byte.
    EXPECT_TRUE(record.size() == length || record.size() == length + 1) << record.size() << " " << length;
    for (const Field &f : e.fields) {
      ASSERT_LE(f.offset + f.width, record.size());
      uint32_t value = f.width == 1   ? static_cast<uint8_t>(record[f.offset])
                       : f.width == 2 ? corvel::ReadU16(record.data(), f.offset)
                                      : corvel::ReadU32(record.data(), f.offset);
      EXPECT_EQ(value, f.value) << "at offset " << f.offset;
    }
    if (!e.tail.empty()) {
      ASSERT_GE(length, e.tail.size());
      EXPECT_EQ(record.substr(length - e.tail.size(), e.tail.size()), e.tail);
    }
  }
}

// The written records as one stored item value walked by the platform: the
// walk must reach the value's last byte.
inline NotesStatus WalkWritten(const Harness &harness, size_t *records) {
  std::string value(2, '\0');
  corvel::WriteU16(value.data(), 0, 1);
  for (const std::string &record : harness.Written()) {
    const uint32_t length = LengthField(record);
    value.append(record.substr(0, length));
    if (length & 1) value.push_back('\0');
  }
  NotesHandle handle = 0;
  if (NotesAllocateMemory(0, static_cast<uint32_t>(value.size()), &handle) != 0) return 1;
  std::memcpy(NotesLockMemory(handle), value.data(), value.size());
  NotesUnlockMemory(handle);
  *records = 0;
  NotesStatus status = NotesEnumerateRecords(
      NotesBlockRef{static_cast<uint32_t>(handle), 0}, static_cast<uint32_t>(value.size()),
      [](const char *, uint16_t, uint32_t, void *context) -> NotesStatus {
        ++*static_cast<size_t *>(context);
        return 0;
      },
      records);
  NotesFreeMemory(handle);
  return status;
}

// A generator call's status, its records field by field, and the walk of
// them as one stored value.
inline void CheckCall(const Harness &harness, ZarnoStatus status, const std::vector<Expect> &expected) {
  ASSERT_EQ(status, 0);
  CheckRecords(harness, expected);
  size_t walked = 0;
  EXPECT_EQ(WalkWritten(harness, &walked), 0);
  EXPECT_EQ(walked, expected.size());
}

inline std::string Z(const char *text) { return std::string(text, std::strlen(text) + 1); }

}  // namespace generator_test
