#include "corvel/messages.h"

#include <cstdarg>

#include "corvel/bounded.h"
#include "corvel/session.h"
#include "notes_standin.h"

namespace corvel {
namespace {
// Whether the messages of this thread's engine calls are suppressed: an item
// sets it as it is made, an import while it runs. One session's setting
// never reaches the calls of a session in another thread.
thread_local bool t_messagesSuppressed = false;
}  // namespace

void ShowUserMessage(const char *text) {
  if (text == nullptr) return;
  NotesMessageRoutine routine = NotesGetMessageRoutine(NOTES_MESSAGE_ROUTINE_ID);
  if (routine != nullptr) routine(text, NOTES_MESSAGE_ROUTINE_KIND);
}

const char *ShowUserMessageFormat(LSXLsiSession *session, const char *format, ...) {
  if (session == nullptr) return "";
  va_list args;
  va_start(args, format);
  BoundedFormatV(session->textArea0, sizeof session->textArea0, format, args);
  va_end(args);
  ShowUserMessage(session->textArea0);
  return session->textArea0;
}

const char *FormatStatusMessage(LSXLsiSession *session, const char *prefix, ZarnoStatus status) {
  if (session == nullptr) return "";
  char *area = session->statusMessage;
  BoundedCopy(area, sizeof session->statusMessage, prefix);
  char text[kStatusMessageSize];
  NotesGetStatusText(nullptr, static_cast<NotesStatus>(status & 0x3FFF), text, sizeof text);
  BoundedAppend(area, sizeof session->statusMessage, text);
  return area;
}

void SetMessagesSuppressed(bool suppressed) { t_messagesSuppressed = suppressed; }
bool MessagesSuppressed() { return t_messagesSuppressed; }

}  // namespace corvel
