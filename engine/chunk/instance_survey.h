// Questions about each instance of the last clause of a chunk's definition,
// answered in a fixed number of walks of the item instead of a walk for
// each instance. They rest on one property of the engine's walk: the walk of
// the chunk with that clause naming one instance is, record for record, the
// walk with the clause naming none, up to the record where that instance
// begins (see corvel::InstanceSurvey).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "corvel/status.h"

class ZarnoRTChunk;
struct chunkdef_info;

namespace corvel {

// The instances one walk of the item reached: for each instance number of
// the chunk's last clause up to the largest reached (65,535 at most), the
// number of the record at which the walk first reached it, 0 when it never
// did. When the clause is a
// Contains clause, the chunk exists for a set of instances the clause names
// exactly when the walk reached one of them, and its first record is where
// the first of those was reached. Leaves the found-record pair cleared, as
// an Exists that finds nothing does. The status of the walk.
ZarnoStatus ReachedInstances(ZarnoRTChunk *chunk, std::vector<uint32_t> *reachedAt);

// The instances the walk reached, for the navigation methods' questions.
class ReachedSet {
 public:
  // False when the walk failed.
  bool Load(ZarnoRTChunk *chunk);
  // Whether the clause's ranges name an instance the walk reached.
  bool Names(const chunkdef_info *clause) const;
  // The record where the first of those was reached (0 when none).
  uint32_t FirstRecordNamed(const chunkdef_info *clause) const;

 private:
  bool AnyBetween(uint32_t first, uint32_t last) const;
  uint32_t FirstRecordBetween(uint32_t first, uint32_t last) const;
  std::vector<uint32_t> reachedAt_;
  std::vector<uint32_t> countBelow_;  // [i]: instances below i reached
  // A tree of the smallest record over spans of instance numbers (leaves
  // from leaves_ on; a record of 0 taken as none).
  std::vector<uint32_t> smallest_;
  size_t leaves_ = 0;
};

// Whether each instance of the chunk's last clause begins once in a walk and
// the instances are counted up one by one: a Contains clause of a target
// other than a row or a column, after Everything clauses only or none. The
// surveys below serve such chunks only.
bool SurveyServes(const ZarnoRTChunk *chunk);

// The number GetHTMLValue asks the engine for by an attribute name (1 to 6),
// 0 for a name it does not know.
uint16_t HTMLAttributeNumber(const char *attribute);

// For each instance from `first` on that the walk reaches, in the order it
// reaches them, the value GetHTMLValue(attribute) gives for the chunk whose
// last clause names that instance alone; `take` returning false ends the
// survey. Two walks of the item and the records of each instance. 0, or 263
// when the survey ran out of memory (instances may then be left out).
ZarnoStatus SurveyHTMLValues(ZarnoRTChunk *chunk, const char *attribute, uint16_t first,
                             const std::function<bool(uint16_t instance, const char *value)> &take);

// The same for a text property, as GetPropertyText(name, a buffer of
// `bufferLength` bytes) places it.
ZarnoStatus SurveyPropertyTexts(ZarnoRTChunk *chunk, const char *name, uint16_t bufferLength, uint16_t first,
                                const std::function<bool(uint16_t instance, const char *text, uint16_t length)> &take);

}  // namespace corvel
