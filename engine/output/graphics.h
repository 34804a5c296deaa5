// The picture writer of the record walk.
#pragma once

#include <cstdint>

#include "corvel/status.h"
#include "corvel/xml_generation.h"

namespace corvel {

// Writes the picture whose graphic record (0x99) is `currentRecord` as one
// img element (image in the XML vocabulary) with its source, size, alternate
// text, border and alignment, writing its file first when the generation puts
// pictures on disk. `currentRecord` is left on the record after the
// picture's records. 0, 263 when memory runs out, or the status of a picture
// file that could not be written (the element is complete all the same).
ZarnoStatus ProcessXMLGraphic(XMLGenerationContext *context, uint16_t nestedDataType, uint16_t nestingLevel);

}  // namespace corvel
