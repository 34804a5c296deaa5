// The attachment writer of the record walk.
#pragma once

#include "corvel/status.h"
#include "corvel/xml_generation.h"

class CDRecordNode;

namespace corvel {

// A hotspot begin (0xFFA9) of a file attachment (type 4).
bool IsAttachmentHotspot(const CDRecordNode *record);

// Writes the link or anchor of the attachment hotspot at `currentRecord` as
// AttachmentHandling= asks (extracting the file for the disk form) and moves
// `currentRecord` on: to the record after the begin record, whose icon and
// caption the walk writes next, or past the hotspot when attachments are
// left out. Stored and display names are percent-encoded in URLs and
// escaped in text. The output's status.
ZarnoStatus ProcessXMLAttachmentHotspot(XMLGenerationContext *context);

// At the hotspot's end: closes the link an attachment hotspot opened.
void CloseAttachmentLink(XMLGenerationContext *context);

}  // namespace corvel
