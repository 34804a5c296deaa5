// Messages for the user and status texts.
//
// A message meant for the user goes to the platform's message routine, which
// is looked up at every use (it may be installed or removed at any time, and a
// server process has none); it is not also logged. Log lines are written by
// the caller with NotesLogMessage and fixed-width formats.
#pragma once

#include <cstdint>

#include "corvel/status.h"

class LSXLsiSession;

namespace corvel {

// Hands the text to the platform's message routine (id 3, kind 6) when one is
// registered; does nothing otherwise or for a NULL text.
void ShowUserMessage(const char *text);

// Formats the message into the session's text area 0 and shows it. Returns the
// formatted text (text area 0); a NULL session shows nothing and returns "".
const char *ShowUserMessageFormat(LSXLsiSession *session, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Fills the session's 512-byte status-message area with `prefix` (may be NULL)
// followed by the platform's text for `status` (masked by 0x3FFF), the status
// text cut to the room left. Returns the area.
const char *FormatStatusMessage(LSXLsiSession *session, const char *prefix, ZarnoStatus status);

// The calling thread's switch that suppresses the messages of the record
// generators and the design-note look-ups. Each item construction copies its
// SuppressMessages property here, and an HTML import sets it while it runs;
// sessions in other threads keep their own.
void SetMessagesSuppressed(bool suppressed);
bool MessagesSuppressed();

}  // namespace corvel
