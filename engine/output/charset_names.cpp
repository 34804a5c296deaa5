// The Charset= names of the generation options and the platform's
// character-set ids they stand for.
#include <strings.h>

#include "corvel/xml_generation.h"

namespace {

// One row of the name table: a Charset= name and the id it gives, which several names may share
// (both "UTF8" and "UTF-8" give 171).
struct CharsetName {
  const char *name;
  uint16_t id;
};

// In the order the names are compared; the first match wins.
const CharsetName kCharsetNames[] = {
    {"UTF8", 171},        {"UTF-8", 171},         {"ISO88591", 32},     {"ISO-8859-1", 32},
    {"ISO646", 31},       {"ASCII", 31},          {"UTF7", 170},        {"UTF-7", 170},
    {"BASE64", 3299},     {"ISOKR", 3303},        {"EUCK", 3303},       {"EUC-KR", 3303},
    {"EUC", 23},          {"TCA", 25},            {"BIG5", 26},         {"GB", 27},
    {"NECESJIS", 28},     {"ISO88592", 33},       {"ISO88593", 34},     {"ISO88594", 35},
    {"ISO88595", 36},     {"ISO88596", 37},       {"ISO88597", 38},     {"ISO88598", 39},
    {"ISO88599", 40},     {"IBMCP813", 38},       {"IBMCP37", 64},      {"ANSI", 82},
    {"THAI", 144},        {"UNICODE", 160},       {"ISO10646", 160},    {"windows-1250", 80},
    {"windows-1251", 81}, {"windows-1252", 82},   {"windows-1253", 83}, {"windows-1254", 84},
    {"windows-1255", 85}, {"windows-1256", 86},   {"windows-1257", 87}, {"LMBCS10", 256},
    {"LMBCS", 256},       {"LMBCS11", 257},       {"LMBCS12", 258},     {"T61", 2816},
    {"T50", 2817},        {"ASN1", 2832},         {"IBMCP856", 3072},   {"EACC", 3275},
    {"ISO2022JP", 3276},  {"JIS", 3277},          {"CCCII", 3278},      {"JIS2", 3300},
    {"EUCJ", 3301},       {"EUCT", 3302},         {"EUCC", 3304},       {"IA5JIS", 3305},
    {"IBMCP921", 3306},   {"IBMCP922", 3307},     {"KOI8", 3308},       {"IBMCP720", 3309},
    {"IBMCP1258", 3310},  {"ISO885910", 3311},    {"JP1TEXT", 3312},    {"VIQRI", 3313},
    {"VISCII", 3314},     {"VISCII1", 3315},      {"VISCII2", 3316},    {"VISCII3", 3338},
    {"TCVN3", 3338},      {"ISO88598i", 3356},    {"ISO88598e", 3357},  {"ISCII", 3358},
};

}  // namespace

namespace corvel {

// Scans the table in order and returns the id of the first name equal to `name` ignoring case, so
// "utf-8" gives 171.
uint16_t CharsetIdFromName(const char *name) {
  if (name == nullptr) return 0;
  for (const CharsetName &entry : kCharsetNames) {
    // The whole string is compared, not a prefix, so "ISO88598" never matches "ISO88598i" or
    // "ISO88598e"; case is ignored, so "WINDOWS-1252" finds 82.
    if (strcasecmp(entry.name, name) == 0) return entry.id;
  }
  // An unknown name gives 0, the same as a null one, so a caller cannot tell the two apart by the
  // result.
  return 0;
}

}  // namespace corvel
