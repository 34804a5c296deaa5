// The row sort of a stored table beside std::stable_sort of the same keys:
// SortByRow of a two-column table whose first column holds scrambled keys,
// 1,250 to 10,000 rows. The table is stored again before every sort (not
// timed), as the sort rewrites the item; the peer sorts the key strings
// alone, the least any row sort has to do.
#include <notes_standin.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../tests/process/engine_records.h"
#include "bench_support.h"
#include "corvel/body_context.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"

namespace {

std::vector<std::string> ScrambledKeys(int rows) {
  std::vector<std::string> keys;
  for (int i = 0; i < rows; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "k%05d", (i * 7919) % rows);
    keys.emplace_back(text);
  }
  return keys;
}

std::vector<engine_test::Bytes> TableRecords(const std::vector<std::string> &keys) {
  std::vector<engine_test::Bytes> records = {engine_test::TableBegin()};
  for (size_t r = 0; r < keys.size(); ++r) {
    records.push_back(engine_test::Cell(static_cast<uint8_t>(r), 0));
    records.push_back(engine_test::Text(keys[r]));
    records.push_back(engine_test::Cell(static_cast<uint8_t>(r), 1));
    records.push_back(engine_test::Text("v" + keys[r]));
  }
  records.push_back(engine_test::TableEnd());
  return records;
}

void BM_VortanSortByRow(benchmark::State &state) {
  const std::vector<engine_test::Bytes> records = TableRecords(ScrambledKeys(static_cast<int>(state.range(0))));
  vortan_test::ScratchNote note;
  LSXLsiSession session;
  for (auto _ : state) {
    state.PauseTiming();
    engine_test::RecordList list(records);
    BodyContext *body = list.body();
    body->note = note.note();
    body->itemName = "Body";
    auto item = std::make_unique<ZarnoRTItem>(&session);
    std::unique_ptr<ZarnoRTChunk> chunk;
    if (corvel::ReplaceBodyItems(body, 0) == 0 && item->ConnectBackend(note.note(), "Body", 0) == 0)
      chunk.reset(item->DefineChunk("Table 1"));
    if (chunk == nullptr) {
      state.SkipWithError("cannot store the table");
      break;
    }
    state.ResumeTiming();
    if (chunk->SortByRow(1, 0, 0, 0, nullptr) != 0) {
      state.SkipWithError("the sort failed");
      break;
    }
    state.PauseTiming();
    chunk.reset();
    item.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}

void BM_StdStableSortOfTheKeys(benchmark::State &state) {
  const std::vector<std::string> keys = ScrambledKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> sorted = keys;
    std::stable_sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(sorted.data());
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_VortanSortByRow)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdStableSortOfTheKeys)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

VORTAN_BENCHMARK_MAIN();
