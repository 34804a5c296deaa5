// The engine's 16-bit results. 0 is success; platform statuses pass through
// unchanged. Name every result here; never scatter bare numbers.
#pragma once

#include <cstdint>

using ZarnoStatus = uint16_t;

namespace corvel {

constexpr ZarnoStatus kOk = 0;
// An argument or allocation error recorded in the item. Inside record walks a
// callback also answers it when it found what the walk looks for.
constexpr ZarnoStatus kStatusArgument = 257;
// No such item or design element; a file that cannot be opened.
constexpr ZarnoStatus kStatusNotFound = 259;
// A rendering into an item that is there, with Overwrite= not "Yes".
constexpr ZarnoStatus kStatusItemExists = 260;
constexpr ZarnoStatus kStatusNoMemory = 263;
// File times that cannot be read (zip archives).
constexpr ZarnoStatus kStatusFileTime = 269;
constexpr ZarnoStatus kStatusNothingToSort = 1026;
// A record refused by the record writer because it breaks table or hotspot nesting.
constexpr ZarnoStatus kStatusNesting = 1027;
// Bad argument or chunk definition.
constexpr ZarnoStatus kStatusBadDefinition = 1028;
constexpr ZarnoStatus kStatusNothingDone = 1298;
// A regular expression (they come from documents) reached its match, depth or
// heap limit: the operation stops and the item keeps its records.
constexpr ZarnoStatus kStatusMatchLimit = 1300;
// The platform's "no such item": ends item walks and counts as success.
constexpr ZarnoStatus kStatusItemNotFound = 546;
// A platform status that ends a record walk and counts as success.
constexpr ZarnoStatus kStatusRecordsEnd = 1540;
// The platform's statuses for an item value that is not rich text and for a
// damaged record (zero length or signature, past the end of its value); the
// engine reports its own findings of either under the same numbers.
constexpr ZarnoStatus kStatusNotRichText = 3107;
constexpr ZarnoStatus kStatusRecordDamaged = 3108;
// The platform's statuses for files, under which the engine reports the files
// and folders it writes itself (pictures, attachments and icons beside a
// page, picture files). 3084 ("File cannot be opened or created"): a file or
// folder that cannot be made or opened, whatever the system's reason. 3085
// ("File read or write error"): a read, write or close of a file already
// open that fails.
constexpr ZarnoStatus kStatusFileNotCreated = 3084;
constexpr ZarnoStatus kStatusFileWrite = 3085;
// The platform's status for a library that cannot be loaded ("Library or
// entry point cannot be loaded"), under which the engine reports a library
// it opens on first use (the HTML parser) that cannot be loaded.
constexpr ZarnoStatus kStatusLibrary = 3095;

// Internal error codes kept in an item's or the writer's error field and
// copied into a chunk's secondary status.
constexpr uint16_t kErrorNameMissingOrTooLong = 20013;
constexpr uint16_t kErrorNotConverted = 20014;
constexpr uint16_t kErrorRowAppendNotTable = 20016;
constexpr uint16_t kErrorBadArgument = 20017;
constexpr uint16_t kErrorSortNotTable = 20023;
constexpr uint16_t kErrorLinkMemory = 20024;
constexpr uint16_t kErrorNesting = 20025;
constexpr uint16_t kErrorNotRichText = 20029;
constexpr uint16_t kErrorFileRead = 20032;

}  // namespace corvel
