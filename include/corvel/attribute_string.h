// Attribute strings: the properties of a table, layer, horizontal rule, image
// map, area, graphic or HTML-attributed element rendered from the record that
// holds them as property-string text ("TableWidth=FIXED RowDisplay=BASIC "),
// in the keys and value forms that the appliers read back.
//
// Every renderer appends pairs of key, '=', value and a blank to `output`
// (never clearing it, never writing past `capacity`, cutting at a character
// boundary), for the attribute code asked: the property's index in its target
// type's TargetPropertyNames row, or that row's count for "all". Record
// renderers take the record with its length, header included, and write no
// field that the length does not cover. Free texts are quoted with
// ChooseDelimiter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"

class CDRecordNode;
class ZarnoRTItem;

namespace corvel {

// "All properties" codes: the counts of the target types' property rows.
constexpr uint16_t kLayerAttributesAll = 17;
constexpr uint16_t kGraphicAttributesAll = 17;
constexpr uint16_t kTableAttributesAll = 29;
constexpr uint16_t kHRuleAttributesAll = 12;
constexpr uint16_t kAreaAttributesAll = 8;
constexpr uint16_t kMapAttributesAll = 1;

constexpr size_t kAttributeDoneFlags = 32;

}  // namespace corvel

// One flag per attribute code: a key whose flag is set is not written again
// and writing a key sets it, so that a property spread over several records
// is written once per read. Zero-filled for each read.
struct AttributeDoneRecord {
  uint32_t done[corvel::kAttributeDoneFlags] = {};
};

// Layer records (target type Layer).
ZarnoStatus CalculateLayerAttributesPOSITIONINGString(const uint8_t *record, uint32_t recordLength, char *output,
                                                      size_t capacity, uint16_t code, AttributeDoneRecord *done);
ZarnoStatus CalculateLayerAttributesBOXSIZEString(const uint8_t *record, uint32_t recordLength, char *output,
                                                  size_t capacity, uint16_t code, AttributeDoneRecord *done);
// Writes nothing.
ZarnoStatus CalculateLayerAttributesBACKGROUNDPROPERTIESString(const uint8_t *record, uint32_t recordLength,
                                                               char *output, size_t capacity, uint16_t code,
                                                               AttributeDoneRecord *done);

// Node renderers: nothing is written for a NULL node or a node of another
// signature. The rule's colour comes from a CDTEXTCOLOR right after it.
ZarnoStatus CalculateHRuleAttributesString(const CDRecordNode *node, char *output, size_t capacity, uint16_t code,
                                           AttributeDoneRecord *done);
ZarnoStatus CalculateMapElementAttributesString(const CDRecordNode *node, char *output, size_t capacity,
                                                uint16_t code, AttributeDoneRecord *done);
ZarnoStatus CalculateAreaElementAttributesString(const CDRecordNode *node, char *output, size_t capacity,
                                                 uint16_t code, AttributeDoneRecord *done);

// Table records (target type Table).
ZarnoStatus CalculateTableAttributesPRETABLEString(const uint8_t *record, uint32_t recordLength, char *output,
                                                   size_t capacity, uint16_t code, AttributeDoneRecord *done);
// The tab font is rendered with the item's face table (item may be NULL).
ZarnoStatus CalculateTableAttributesTABLEDATAEXTENSIONString(const uint8_t *record, uint32_t recordLength,
                                                             ZarnoRTItem *item, char *output, size_t capacity,
                                                             uint16_t code, AttributeDoneRecord *done);
ZarnoStatus CalculateTableAttributesTABLEBEGINString(const uint8_t *record, uint32_t recordLength, char *output,
                                                     size_t capacity, uint16_t code, AttributeDoneRecord *done);
ZarnoStatus CalculateTableAttributesTIMERINFOString(const uint8_t *record, uint32_t recordLength, char *output,
                                                    size_t capacity, uint16_t code, AttributeDoneRecord *done);

// Graphic records (target type Graphic).
ZarnoStatus CalculateGraphicAttributesALTTEXTString(const uint8_t *record, uint32_t recordLength, char *output,
                                                    size_t capacity, uint16_t code, AttributeDoneRecord *done);
ZarnoStatus CalculateGraphicAttributesCAPTIONString(const uint8_t *record, uint32_t recordLength, char *output,
                                                    size_t capacity, uint16_t code, AttributeDoneRecord *done);
// Writes the caption text for code 8, sharing the caption's done flag.
ZarnoStatus CalculateGraphicAttributesBORDERString(const uint8_t *record, uint32_t recordLength, char *output,
                                                   size_t capacity, uint16_t code, AttributeDoneRecord *done);

// The six HTML texts of a CDIDNAME record as "<prefix>HTMLId=...", Class,
// Style, Title, Other and Name, using the done flags baseCode to baseCode + 5.
// Nothing is written when any of the six is already done. 0, or 3108 (nothing
// written) when the record's text lengths run past its end.
ZarnoStatus CalculateAttributesIDNAMEString(const uint8_t *record, uint32_t recordLength, char *output,
                                            size_t capacity, uint16_t code, AttributeDoneRecord *done,
                                            const char *keyPrefix, uint16_t baseCode, uint16_t allCode);
