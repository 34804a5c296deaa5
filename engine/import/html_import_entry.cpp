// The exported import entry points: each takes the running rewrite from the
// chunk engine's state and hands it to the import behind it.
#include "corvel/chunk_process.h"
#include "corvel/html_import.h"
#include "import/html_import_internal.h"

namespace {

// A null engine state gives a target whose fields are all null. The writer and paragraph counter
// are addresses inside the engine state, and item is read from that writer, so the target is only
// valid while the engine state lives.
corvel::HTMLImportTarget TargetOf(ChunkProcessState *state) {
  corvel::HTMLImportTarget target;
  if (state == nullptr) return target;
  target.session = state->session;
  target.writer = &state->writer;
  target.item = state->writer.item;
  target.chunk = state->chunk;
  target.definitionCounter = &state->writer.lastParagraphId;
  target.engine = state;
  return target;
}

}  // namespace

// Each entry point refuses a null engine state with kStatusArgument before it builds a target. The
// import behind it creates its own import state and releases it before it returns.
HTMLImportStatus GenerateCDRecordsFromHTMLFile(const char *fileName, const char *options, ChunkProcessState *state) {
  if (state == nullptr) return corvel::kStatusArgument;
  return corvel::ImportHTMLFileInto(TargetOf(state), fileName, options);
}

HTMLImportStatus GenerateCDRecordsFromHTMLInline(const char *text, size_t length, const char *options,
                                                 ChunkProcessState *state) {
  if (state == nullptr) return corvel::kStatusArgument;
  return corvel::ImportHTMLInlineInto(TargetOf(state), text, length, options);
}

HTMLImportStatus GenerateCDRecordsFromHTMLBodyContext(BodyContext *source, BodyContext *second, const char *options,
                                                      ChunkProcessState *state) {
  if (state == nullptr) return corvel::kStatusArgument;
  return corvel::ImportHTMLBodyInto(TargetOf(state), source, second, options);
}

// Unlike the HTML imports, the text import needs a writer in the target and writes its records
// straight through it.
HTMLImportStatus GenerateCDRecordsFromTextFile(const char *fileName, uint16_t lineLength, ChunkProcessState *state) {
  if (state == nullptr) return corvel::kStatusArgument;
  return corvel::ImportTextFileInto(TargetOf(state), fileName, lineLength);
}
