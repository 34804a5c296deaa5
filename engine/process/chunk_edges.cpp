// The steps at a chunk's first record and at the record that closes it, and
// the copy-through of the records a modifying walk leaves outside chunks.
#include <algorithm>
#include <cinttypes>
#include <iterator>

#include "corvel/body_context.h"
#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/xml_generation.h"
#include "corvel/xml_writers.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

namespace {

BodyContext *CachedBody(const ChunkProcessState *state) {
  if (state->chunk == nullptr || state->chunk->item == nullptr || state->chunk->item->context == nullptr) {
    return nullptr;
  }
  return state->chunk->item->context->cachedBody;
}

// Actions with a step of their own at a chunk's first record and at the
// record that closes it (inserts, appends, imports, closing and rendering
// steps); sorted. This build has none of those steps.
constexpr uint16_t kCodesWithStartStep[] = {
    2,    25,   42,   47,   48,   54,   2330, 2351, 2352, 2353, 2354, 2355, 2356, 2357,
    2358, 2359, 2360, 2361, 2364, 2387, 2388, 2394, 2396, 2404, 2409, 2411, 2417, 2422,
    2423, 2424, 2438, 2442, 2443, 2448, 2601, 2602, 2603, 2615, 2808, 2809, 2812,
};
static_assert(std::is_sorted(std::begin(kCodesWithStartStep), std::end(kCodesWithStartStep)));
constexpr uint16_t kCodesWithEndStep[] = {
    2,    36,   42,   48,   2351, 2352, 2353, 2354, 2355, 2356, 2357, 2358, 2359, 2360, 2361, 2366, 2387, 2388,
    2394, 2404, 2409, 2411, 2417, 2419, 2422, 2423, 2424, 2437, 2438, 2442, 2443, 2447, 2448, 2808, 2809, 2812,
};
static_assert(std::is_sorted(std::begin(kCodesWithEndStep), std::end(kCodesWithEndStep)));

// The end of a chunk of a generation: its records, from the first the walk
// met in it to the last, are rendered into the generation's output.
ZarnoStatus RenderChunk(ChunkProcessState *state) {
  ZarnoRTChunk *chunk = state->chunk;
  XMLGenerationContext *context =
      chunk != nullptr && chunk->state != nullptr ? chunk->state->generationContext : nullptr;
  if (context == nullptr || state->firstGenerationNode == nullptr) return corvel::kOk;
  context->currentRecord = state->firstGenerationNode;
  state->firstGenerationNode = nullptr;
  ZarnoStatus status = corvel::kOk;
  if ((context->layoutOptions & corvel::kLayoutConsolidatePABIDs) != 0)
    status = ConsolidateParagraphForXML(state, context);
  if (status != corvel::kOk) return status;
  if (chunk->item != nullptr && chunk->item->databaseHandle != 0)
    NotesGetReplicaId(chunk->item->databaseHandle, &context->replicaId);
  return ProcessXMLStream(context, 0, 0, context->subDefinition ? 1 : 0);
}

template <size_t N>
bool Listed(const uint16_t (&codes)[N], uint16_t action) {
  return std::binary_search(std::begin(codes), std::end(codes), action);
}

}  // namespace

namespace corvel {

ZarnoStatus ActionNotBuilt(const ChunkProcessState *state, const char *step) {
  NotesLogMessage("Corvel: action %" PRIu16 " (%s) is not available in this build", kStatusNotBuilt,
                  state != nullptr ? state->action : static_cast<uint16_t>(0), step != nullptr ? step : "");
  return kStatusNotBuilt;
}

ZarnoStatus CopyPendingRecords(ChunkProcessState *state) {
  if (state->modifying == 0 || state->pendingCopyFrom == 0 || state->pendingCopyFrom >= state->recordNumber) {
    return kOk;
  }
  BodyContext *body = CachedBody(state);
  if (body == nullptr) return kOk;
  const uint16_t resumeAt = state->recordNumber;
  CDRecordNode *const resumeNode = state->currentNode;
  const uint16_t resumePrevious = state->previousSignature;

  CDRecordNode *node = body->firstNode;
  uint16_t number = 1;
  uint16_t previous = 0;
  while (node != nullptr && number < resumeAt) {
    if (number >= state->pendingCopyFrom) {
      ZarnoStatus status = CopyCDUpdated(node->data, node->signature, node->length, &state->writer);
      if (status != kOk) {
        // The walk stops here; it keeps its own position.
        state->currentNode = resumeNode;
        state->recordNumber = resumeAt;
        state->previousSignature = resumePrevious;
        return status;
      }
    }
    previous = node->signature;
    node = node->next;
    ++number;
  }
  state->currentNode = node;
  state->recordNumber = number;
  state->previousSignature = previous;
  state->pendingCopyFrom = 0;
  return kOk;
}

}  // namespace corvel

ZarnoStatus ProcessStartChunk(const char * /*record*/, uint16_t /*signature*/, uint32_t /*length*/,
                              ChunkProcessState *state) {
  if (state == nullptr) return corvel::kStatusArgument;
  state->chunkStarted = 1;
  ZarnoStatus status = corvel::CopyPendingRecords(state);
  if (status != corvel::kOk) return status;
  // An action whose work lies in a step missing here would otherwise
  // rewrite the item unchanged and report success.
  if (Listed(kCodesWithStartStep, state->action)) return corvel::ActionNotBuilt(state, "chunk start step");
  return corvel::kOk;
}

ZarnoStatus ProcessStopChunk(const char * /*record*/, uint16_t /*signature*/, uint32_t /*length*/,
                             ChunkProcessState *state) {
  if (state == nullptr) return corvel::kStatusArgument;
  if (state->action == kActionGenerateXML) return RenderChunk(state);
  if (Listed(kCodesWithEndStep, state->action)) return corvel::ActionNotBuilt(state, "chunk end step");
  return corvel::kOk;
}
