// Rich-text items of the real-world corpus (cd/*/b64/*.b64): each file is
// the base64 of one item value's records, without the data-type word.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "notes_standin.h"
#include "test_env.h"

namespace record_test {

struct CorpusItem {
  std::string name;     // folder/file
  std::string records;  // decoded bytes
};

inline std::string DecodeBase64(const std::string &text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// The corpus folder of composite-data items, or "" when it is absent.
inline std::string CorpusCdDir() {
  const std::string corpus = vortan_test::CorpusDir();
  if (corpus.empty()) return {};
  std::error_code ec;
  const std::string dir = corpus + "/cd";
  return std::filesystem::is_directory(dir, ec) ? dir : std::string();
}

inline std::vector<CorpusItem> LoadCorpusItems(const std::string &cdDir) {
  namespace fs = std::filesystem;
  std::vector<CorpusItem> items;
  std::error_code ec;
  for (const fs::directory_entry &set : fs::directory_iterator(cdDir, ec)) {
    const fs::path b64 = set.path() / "b64";
    if (!fs::is_directory(b64, ec)) continue;
    for (const fs::directory_entry &file : fs::directory_iterator(b64, ec)) {
      if (file.path().extension() != ".b64") continue;
      items.push_back({set.path().filename().string() + "/" + file.path().filename().string(),
                       DecodeBase64(vortan_test::ReadFile(file.path().string()))});
    }
  }
  std::sort(items.begin(), items.end(), [](const CorpusItem &a, const CorpusItem &b) { return a.name < b.name; });
  return items;
}

// Stores an item's records as the note's item of that name, split into
// values as the engine splits them (an item may be larger than one value).
inline ZarnoStatus StoreCorpusItem(const CorpusItem &item, NotesHandle note, const char *name) {
  std::string value(2, '\0');
  corvel::WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
  value += item.records;
  BodyContext body{};
  body.note = note;
  body.itemName = name;
  ZarnoStatus status = corvel::ReadValueRecords(&body, value.data(), value.size(), nullptr, nullptr);
  if (status == 0) status = SaveBodyItems(&body, nullptr);
  corvel::FreeRecordList(&body);
  return status;
}

}  // namespace record_test
