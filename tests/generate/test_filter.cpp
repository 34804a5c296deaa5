// A filter library for the tests, called as the platform's import and export
// filters are. Its argument says what it does:
//   "export": a composite-data file in, the text of its text records out
//             (one line per paragraph);
//   "import": a text file in, a composite-data file out (a paragraph and a
//             text record per line);
//   "fail":   nothing written; the failure is named by NotesModuleStatusText.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint16_t kFailure = 0x3F01;
constexpr size_t kNameSize = 100;

bool ReadAll(const char *path, std::string *bytes) {
  FILE *file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, read);
  std::fclose(file);
  return true;
}

bool WriteAll(const char *path, const std::string &bytes) {
  FILE *file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool good = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && good;
}

uint16_t Word(const std::string &bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// The texts of CDTEXT records (word form 0xFF85), a line end per paragraph.
bool ExportText(const std::string &cd, std::string *text) {
  if (cd.size() < 2 || Word(cd, 0) != 1) return false;
  size_t at = 2;
  while (at + 2 <= cd.size()) {
    const uint8_t low = static_cast<uint8_t>(cd[at]);
    const uint8_t high = static_cast<uint8_t>(cd[at + 1]);
    size_t length = 0;
    if (high == 0xFF) {
      if (at + 4 > cd.size()) return false;
      length = Word(cd, at + 2);
      if (low == 0x85 && length >= 8 && at + length <= cd.size()) text->append(cd, at + 8, length - 8);
    } else if (high == 0x00) {
      if (at + 6 > cd.size()) return false;
      length = Word(cd, at + 2) | (static_cast<size_t>(Word(cd, at + 4)) << 16);
    } else {
      length = high;
      if (low == 0x81 && !text->empty()) text->push_back('\n');
    }
    if (length < 2 || at + length > cd.size()) return false;
    at += length + (length & 1);
  }
  return true;
}

std::string ImportText(const std::string &text) {
  std::string cd("\x01\x00", 2);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (!line.empty() || end < text.size()) {
      cd.append("\x81\x02", 2);
      const size_t length = 8 + line.size();
      cd.push_back(static_cast<char>(0x85));
      cd.push_back(static_cast<char>(0xFF));
      cd.push_back(static_cast<char>(length & 0xFF));
      cd.push_back(static_cast<char>(length >> 8));
      cd.append("\x01\x00\x00\x0A", 4);
      cd += line;
      if (length & 1) cd.push_back('\0');
    }
    start = end + 1;
  }
  return cd;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const char *NotesModuleStatusText(uint16_t status) {
  return status == kFailure ? "Test filter: the file cannot be converted" : nullptr;
}

extern "C" __attribute__((visibility("default"))) uint16_t MainEntryPoint(void *block, uint16_t mode, void *,
                                                                          const char *argument,
                                                                          const char *fileName) {
  char *name = static_cast<char *>(block);
  if (mode != 3 || name == nullptr || argument == nullptr || fileName == nullptr) return kFailure;
  if (std::strcmp(argument, "fail") == 0) return kFailure;
  std::string input;
  if (!ReadAll(fileName, &input)) return kFailure;
  std::string output;
  if (std::strcmp(argument, "export") == 0) {
    if (!ExportText(input, &output)) return kFailure;
  } else if (std::strcmp(argument, "import") == 0) {
    output = ImportText(input);
  } else {
    return kFailure;
  }
  name[kNameSize - 1] = '\0';
  return WriteAll(name, output) ? 0 : kFailure;
}
