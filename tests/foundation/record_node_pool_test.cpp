// labels: records
// Pooled record nodes: each keeps its own record bytes whatever the order in
// which nodes of a shared block are made, given other data and released, on
// whichever thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/cd_records.h"
#include "record_builders.h"

using namespace record_test;

namespace {

struct Made {
  CDRecordNode *node;
  Bytes record;
};

// The node holds exactly the record, and a zero after an odd one.
void ExpectHolds(const Made &made) {
  const CDRecordNode *node = made.node;
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->length, made.record.size());
  EXPECT_EQ(std::memcmp(node->data, made.record.data(), made.record.size()), 0) << "length " << node->length;
  if (made.record.size() & 1) {
    EXPECT_EQ(node->data[made.record.size()], 0);
  }
}

Made MakeOne(uint32_t length, uint8_t seed) {
  Bytes record = Word(CDTEXT, length, seed);
  return Made{corvel::MakePooledRecordNode(record.data(), CDTEXT, length, corvel::kNodeNewRecord), record};
}

TEST(PooledRecordNodes, KeepTheirBytesAcrossBlocksAndReleaseOrders) {
  // Lengths from the smallest record to the largest a block takes, and one
  // beyond it that gets a node of the heap; enough nodes to fill many blocks.
  const uint32_t lengths[] = {4, 5, 6, 11, 90, 255, 1023, corvel::kLargestPooledRecord - 1,
                              corvel::kLargestPooledRecord, corvel::kLargestPooledRecord + 1, 5000};
  std::vector<Made> made;
  for (int round = 0; round < 400; ++round) {
    for (uint32_t length : lengths) made.push_back(MakeOne(length, static_cast<uint8_t>(round + length)));
  }
  for (const Made &m : made) {
    ExpectHolds(m);
    EXPECT_TRUE(m.node->flags & corvel::kNodeNewRecord);
    EXPECT_EQ(m.node->signature, CDTEXT);
    EXPECT_EQ(m.node->next, nullptr);
    EXPECT_EQ(m.node->payload, nullptr);
    EXPECT_EQ(m.node->length > corvel::kLargestPooledRecord, (m.node->flags & corvel::kNodeOwnsData) != 0)
        << m.node->length;
    EXPECT_EQ(m.node->length <= corvel::kLargestPooledRecord, (m.node->flags & corvel::kNodePooled) != 0)
        << m.node->length;
  }
  // Release every other node, then make new ones in the freed room: the
  // survivors keep their bytes.
  std::vector<Made> kept;
  for (size_t i = 0; i < made.size(); ++i) {
    if (i % 2 == 0) {
      corvel::FreeRecordNode(made[i].node);
    } else {
      kept.push_back(made[i]);
    }
  }
  for (int round = 0; round < 400; ++round) kept.push_back(MakeOne(90, static_cast<uint8_t>(round)));
  std::shuffle(kept.begin(), kept.end(), std::mt19937(7));
  for (const Made &m : kept) {
    ExpectHolds(m);
    corvel::FreeRecordNode(m.node);
  }
}

TEST(PooledRecordNodes, OtherDataAndPayloadsGoWithTheNode) {
  // A reader gives a node converted text or a longer record of the heap:
  // FreeRecordNode frees them and the node (run under the leak checker).
  Made replaced = MakeOne(12, 3);
  char *longer = new char[40]();
  replaced.node->data = longer;
  replaced.node->length = 40;
  replaced.node->flags |= corvel::kNodeOwnsData;
  Made text = MakeOne(14, 4);
  auto *payload = new corvel::TextPayload;
  payload->text = new char[9];
  payload->length = 9;
  text.node->payload = payload;
  text.node->flags |= corvel::kNodePayloadOwnsText;
  Made untouched = MakeOne(16, 5);
  corvel::FreeRecordNode(replaced.node);
  corvel::FreeRecordNode(text.node);
  ExpectHolds(untouched);
  corvel::FreeRecordNode(untouched.node);
}

TEST(PooledRecordNodes, ReleasedOnOtherThreadsThanTheirMaker) {
  // Nodes made on one thread go on another, and a thread's nodes outlive it.
  std::vector<Made> fromThread;
  std::thread maker([&fromThread] {
    for (int i = 0; i < 3000; ++i) fromThread.push_back(MakeOne(6 + i % 200, static_cast<uint8_t>(i)));
  });
  maker.join();
  std::vector<Made> here;
  for (int i = 0; i < 3000; ++i) here.push_back(MakeOne(6 + i % 200, static_cast<uint8_t>(i + 1)));
  std::thread releaser([&here] {
    for (const Made &m : here) {
      ExpectHolds(m);
      corvel::FreeRecordNode(m.node);
    }
  });
  for (const Made &m : fromThread) {
    ExpectHolds(m);
    corvel::FreeRecordNode(m.node);
  }
  releaser.join();
}

}  // namespace
