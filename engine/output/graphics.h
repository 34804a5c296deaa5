// The picture writer of the record walk.
#pragma once

#include <cstdint>
#include <string>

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

// Shared with the attachment links.
// A name from records (LMBCS) as a URL path piece: UTF-8, characters that
// would change the URL's meaning percent-encoded (PercentEncodedPathPiece).
// A file written for such a URL is named by the name's UTF-8 form.
std::string EncodeURLPiece(const std::string &text);
// The name (LMBCS) of a file written for a URL piece of EncodeURLPiece, as
// the file is named on disk: its UTF-8 form, which the address names.
std::string DiskFileName(const std::string &name);
// The last path level of a name taken from records; empty when nothing
// usable remains (".", "..", control characters, a drive colon).
std::string BaseNameOf(const std::string &name);
// The note's universal id as 32 lower-case hexadecimal digits (the
// override when the generation uses one).
std::string NoteIdentifier(const XMLGenerationContext *context);
// The item's database path as the web server addresses it.
std::string DatabaseWebPath(const XMLGenerationContext *context);

}  // namespace corvel
