// Judging MIME messages as a mail client reads them, with Python's email
// package: the raw lines, both parser policies, the addresses, and every
// "cid:" and attachment matched by a part. Shared by the MIME output tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "notes_standin.h"

namespace mime_test {

struct Message {
  std::string name;                      // how a problem names it
  std::string text;                      // the message's bytes
  std::vector<std::string> attachments;  // file names that must have a part
};

// The problems of each message that has any, by its name: lines not ended by
// CR LF or longer than 998 octets, defects under the default and the compat32
// policy, encoded words of a header that do not decode on their own in their
// charset, address headers without a parsable address, "cid:" references of
// the HTML parts without a part of that Content-ID, attachments without a
// part of that file name, and parts that cannot be decoded.
std::map<std::string, std::string> Judge(const std::vector<Message> &messages);

// The problems of one message; empty when there are none.
std::string JudgeOne(const std::string &text, const std::vector<std::string> &attachments = {});

// The MIME part items of `name` of the saved note printed as one message by
// notesdb (the stand-in's own reader).
std::string PrintedItems(const std::string &databasePath, NotesHandle note, const char *name);

}  // namespace mime_test
