// The platform's log lines, collected while an instance is alive (the log
// goes back to its file or standard error afterwards).
#pragma once

#include <string>
#include <vector>

#include "notes_standin.h"

namespace vortan_test {

struct LogLines {
  std::vector<std::string> lines;
  LogLines() { NotesStandInSetLogSink(&LogLines::Sink, this); }
  ~LogLines() { NotesStandInSetLogSink(nullptr, nullptr); }
  LogLines(const LogLines &) = delete;
  LogLines &operator=(const LogLines &) = delete;
  static void Sink(void *self, const char *line) { static_cast<LogLines *>(self)->lines.emplace_back(line); }
  bool Contains(const std::string &part) const {
    for (const std::string &line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // How many lines hold the part.
  int Count(const std::string &part) const {
    int count = 0;
    for (const std::string &line : lines) count += line.find(part) != std::string::npos;
    return count;
  }
  // Every line, each ended by a line feed: for failure messages.
  std::string All() const {
    std::string all;
    for (const std::string &line : lines) all += line + "\n";
    return all;
  }
};

}  // namespace vortan_test
