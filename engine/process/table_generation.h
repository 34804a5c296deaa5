// The table generator of the append-table actions.
#pragma once

#include <cstdint>
#include <string>

#include "corvel/chunk_process.h"
#include "corvel/status.h"

namespace corvel {

// Tables the appended table may nest in: the writer keeps per-level state
// for levels 0 to kWriterLevels - 1, and the new table takes the next one.
constexpr ZarnoStatus kStatusTableTooDeep = kStatusNesting;

// Writes a new table of `columns` × `rows` cells into the output of the
// running operation, from the table property string (the state's first
// text) and the column widths and property strings of the session. 0, 263
// when a work block cannot be had, 257 for sizes out of range, 1027 when the
// table would nest deeper than the writer's levels (nothing written), or the
// first failing write.
ZarnoStatus GenerateTable(uint16_t columns, uint16_t rows, ChunkProcessState *state);

// A cell's background picture (BackgroundImage= of its column property
// string): the cell image and repeat records of the named image resource.
ZarnoStatus WriteCellBackground(ChunkProcessState *state, const std::string &image, const char *properties);

// The value of a key of a table or column property string, whole (empty
// when absent; `found`, when given, tells which).
std::string TablePropertyValue(const char *properties, const char *key, bool *found = nullptr);
// A number in the C locale, whatever the process's locale says about the
// decimal point; 0 when the text holds none.
double TablePropertyNumber(const std::string &text);

}  // namespace corvel
