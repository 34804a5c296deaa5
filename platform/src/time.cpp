// Time stamps: the current time, the local zone, parts and text forms.
//
// A stamp's low DWORD counts hundredths of a second since 00:00 UTC of its day
// (0xFFFFFFFF: no time of day); bits 0-23 of the high DWORD count days since
// 1 January of year 1 in the proleptic Gregorian calendar (0xFFFFFF: no date);
// bits 24-30 hold the zone's standard offset east of UTC in quarter hours
// (signed 7-bit) and bit 31 says daylight saving was in effect, which adds one
// hour. Local time is always UTC + offset (+ 1 hour). A stamp without a date
// still keeps its time of day in UTC; a stamp without a time keeps its date as
// the local date it was given.
#include "standin_internal.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

using namespace standin;

namespace {

constexpr uint32_t kNoTime = 0xFFFFFFFFu;
constexpr uint32_t kNoDate = 0xFFFFFFu;
constexpr uint32_t kHundredthsPerDay = 8640000u;
constexpr int64_t kSecondsPerDay = 86400;
// Day number of 1970-01-01 counted from 0001-01-01.
constexpr int64_t kUnixEpochDay = 719162;
// Day number of 9999-12-31: the last day the four-digit text form can show.
constexpr int64_t kLastDay = 3652058;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int32_t *year, int32_t *month, int32_t *day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int32_t>(yoe + era * 400 + (m <= 2));
  *month = static_cast<int32_t>(m);
  *day = static_cast<int32_t>(d);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t DaysInMonth(int64_t y, int32_t m) {
  static const int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Zone bits of a stamp <-> the platform zone value (hours west in the two
// lowest decimal digits, extra minutes in the hundreds, west positive).
int32_t QuartersOf(uint32_t high) {
  int32_t q = static_cast<int32_t>((high >> 24) & 0x7F);
  return q >= 64 ? q - 128 : q;
}

int32_t ZoneValueFromQuarters(int32_t quartersEast) {
  int32_t west = -quartersEast * 15;
  int32_t sign = west < 0 ? -1 : 1;
  int32_t a = west < 0 ? -west : west;
  return sign * ((a % 60) * 100 + a / 60);
}

bool QuartersFromZoneValue(int32_t zone, int32_t *quartersEast) {
  int64_t a = zone < 0 ? -static_cast<int64_t>(zone) : zone;
  int64_t hours = a % 100;
  int64_t minutes = a / 100;
  if (minutes >= 60) return false;
  int64_t west = (zone < 0 ? -1 : 1) * (hours * 60 + minutes);
  if (west % 15 != 0) return false;
  int64_t q = -west / 15;
  if (q < -64 || q > 63) return false;
  *quartersEast = static_cast<int32_t>(q);
  return true;
}

uint32_t HighOf(uint32_t day, int32_t quartersEast, bool dst) {
  return (day & kNoDate) | (static_cast<uint32_t>(quartersEast & 0x7F) << 24) | (dst ? 0x80000000u : 0u);
}

int64_t LocalOffsetSeconds(uint32_t high) {
  return static_cast<int64_t>(QuartersOf(high)) * 900 + ((high & 0x80000000u) != 0 ? 3600 : 0);
}

// Standard offset (quarter hours east) and daylight flag of the local zone at
// an instant, from the C library (TZ).
void LocalZoneAt(int64_t seconds, int32_t *quartersEast, bool *dst) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm;
  tzset();  // localtime_r alone may keep the zone it saw first; TZ can change
  if (localtime_r(&t, &tm) == nullptr) {
    *quartersEast = 0;
    *dst = false;
    return;
  }
  *dst = tm.tm_isdst > 0;
  int64_t standard = static_cast<int64_t>(tm.tm_gmtoff) - (*dst ? 3600 : 0);
  int64_t q = FloorDiv(standard + 450, 900);
  if (q < -64) q = -64;
  if (q > 63) q = 63;
  *quartersEast = static_cast<int32_t>(q);
}

// StandInFixedTime "YYYY-MM-DD HH:MM:SS" (UTC) as Unix seconds.
bool FixedTime(int64_t *seconds) {
  std::string text;
  if (!IniLookup("StandInFixedTime", &text)) return false;
  int y, mo, d, h, mi, s;
  char tail;
  if (std::sscanf(text.c_str(), " %4d-%2d-%2d %2d:%2d:%2d %c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59 || h < 0 ||
      mi < 0 || s < 0)
    return false;
  *seconds = DaysFromCivil(y, mo, d) * kSecondsPerDay + h * 3600 + mi * 60 + s;
  return true;
}

void NowUnix(int64_t *seconds, uint32_t *hundredths) {
  if (FixedTime(seconds)) {
    *hundredths = 0;
    return;
  }
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *seconds = ts.tv_sec;
  *hundredths = static_cast<uint32_t>(ts.tv_nsec / 10000000);
}

struct LocalParts {
  bool hasDate = false, hasTime = false;
  int32_t year = 0, month = 0, day = 0, weekday = 0;
  int32_t hour = 0, minute = 0, second = 0, hundredth = 0;
};

// Splits a stamp into local parts; false for a stamp whose fields are out of range.
bool Split(const NotesTime &time, LocalParts *parts) {
  uint32_t dayField = time.high & kNoDate;
  parts->hasDate = dayField != kNoDate;
  parts->hasTime = time.low != kNoTime;
  if (parts->hasDate && dayField > kLastDay) return false;
  if (parts->hasTime && time.low >= kHundredthsPerDay) return false;
  int64_t localDay = dayField;
  if (parts->hasTime) {
    int64_t utc = static_cast<int64_t>(time.low / 100);
    int64_t local = utc + LocalOffsetSeconds(time.high);
    int64_t shift = FloorDiv(local, kSecondsPerDay);
    local -= shift * kSecondsPerDay;
    localDay += shift;
    parts->hour = static_cast<int32_t>(local / 3600);
    parts->minute = static_cast<int32_t>(local / 60 % 60);
    parts->second = static_cast<int32_t>(local % 60);
    parts->hundredth = static_cast<int32_t>(time.low % 100);
  }
  if (parts->hasDate) {
    if (localDay < 0 || localDay > kLastDay) return false;
    CivilFromDays(localDay - kUnixEpochDay, &parts->year, &parts->month, &parts->day);
    // Day 0 (1 January of year 1) was a Monday; weekday 1 is Sunday.
    parts->weekday = static_cast<int32_t>((localDay + 1) % 7 + 1);
  }
  return true;
}

std::string FormatStamp(const LocalParts &p) {
  char text[32];
  if (p.hasDate && p.hasTime)
    std::snprintf(text, sizeof text, "%04" PRId32 "-%02" PRId32 "-%02" PRId32 " %02" PRId32 ":%02" PRId32 ":%02" PRId32,
                  p.year, p.month, p.day, p.hour, p.minute, p.second);
  else if (p.hasDate)
    std::snprintf(text, sizeof text, "%04" PRId32 "-%02" PRId32 "-%02" PRId32, p.year, p.month, p.day);
  else if (p.hasTime)
    std::snprintf(text, sizeof text, "%02" PRId32 ":%02" PRId32 ":%02" PRId32, p.hour, p.minute, p.second);
  else
    text[0] = '\0';
  return text;
}

NotesStatus TextOut(const char *operation, const std::string &text, char *buffer, uint16_t size, uint16_t *length) {
  if (buffer == nullptr && size > 0) return Trace(operation, NOTES_ERR_ARGUMENT);
  bool cut = false;
  uint16_t written = CopyTextOut(text.data(), text.size(), buffer, size, &cut);
  if (length != nullptr) *length = written;
  return cut ? Trace(operation, NOTES_ERR_BUFFER_TOO_SMALL) : 0;
}

}  // namespace

namespace standin {

NotesTime TimeFromUnix(int64_t seconds, uint32_t hundredths) {
  int32_t quarters;
  bool dst;
  LocalZoneAt(seconds, &quarters, &dst);
  int64_t day = FloorDiv(seconds, kSecondsPerDay);
  int64_t inDay = seconds - day * kSecondsPerDay;
  day += kUnixEpochDay;
  NotesTime time;
  if (day < 0 || day > kLastDay) {
    time.low = kNoTime;
    time.high = HighOf(kNoDate, quarters, dst);
    return time;
  }
  time.low = static_cast<uint32_t>(inDay * 100 + (hundredths > 99 ? 99 : hundredths));
  time.high = HighOf(static_cast<uint32_t>(day), quarters, dst);
  return time;
}

bool TimeToUnix(const NotesTime &time, int64_t *seconds, uint32_t *hundredths) {
  uint32_t day = time.high & kNoDate;
  if (day == kNoDate || day > kLastDay || time.low >= kHundredthsPerDay) return false;
  if (seconds != nullptr) *seconds = (static_cast<int64_t>(day) - kUnixEpochDay) * kSecondsPerDay + time.low / 100;
  if (hundredths != nullptr) *hundredths = time.low % 100;
  return true;
}

}  // namespace standin

extern "C" {

NOTES_API void NotesGetCurrentTime(NotesTime *now) {
  if (now == nullptr) return;
  Guard guard(GlobalMutex());
  int64_t seconds;
  uint32_t hundredths;
  NowUnix(&seconds, &hundredths);
  *now = TimeFromUnix(seconds, hundredths);
}

NOTES_API void NotesGetTimeZone(int32_t *zone, NotesBool *dst) {
  Guard guard(GlobalMutex());
  int64_t seconds;
  uint32_t hundredths;
  NowUnix(&seconds, &hundredths);
  int32_t quarters;
  bool inDst;
  LocalZoneAt(seconds, &quarters, &inDst);
  if (zone != nullptr) *zone = ZoneValueFromQuarters(quarters);
  if (dst != nullptr) *dst = inDst ? 1 : 0;
}

NOTES_API NotesStatus NotesTimeFromParts(const NotesTimeParts *parts, NotesTime *time) {
  if (parts == nullptr || time == nullptr) return Trace("NotesTimeFromParts", NOTES_ERR_ARGUMENT);
  const NotesTimeParts &p = *parts;
  int32_t quarters;
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
      p.second < 0 || p.second > 59 || p.hundredth < 0 || p.hundredth > 99 || !QuartersFromZoneValue(p.zone, &quarters))
    return Trace("NotesTimeFromParts", NOTES_ERR_TIME);
  bool dst = p.dst != 0;
  int64_t localDay = DaysFromCivil(p.year, p.month, p.day) + kUnixEpochDay;
  int64_t utc = localDay * kSecondsPerDay + p.hour * 3600 + p.minute * 60 + p.second -
                (static_cast<int64_t>(quarters) * 900 + (dst ? 3600 : 0));
  int64_t day = FloorDiv(utc, kSecondsPerDay);
  if (day < 0 || day > kLastDay) return Trace("NotesTimeFromParts", NOTES_ERR_TIME);
  time->low = static_cast<uint32_t>((utc - day * kSecondsPerDay) * 100 + p.hundredth);
  time->high = HighOf(static_cast<uint32_t>(day), quarters, dst);
  return 0;
}

NOTES_API NotesStatus NotesTimeToParts(const NotesTime *time, NotesTimeParts *parts) {
  if (time == nullptr || parts == nullptr) return Trace("NotesTimeToParts", NOTES_ERR_ARGUMENT);
  LocalParts local;
  if (!Split(*time, &local) || !local.hasDate) return Trace("NotesTimeToParts", NOTES_ERR_TIME);
  NotesTimeParts out{};
  out.year = local.year;
  out.month = local.month;
  out.day = local.day;
  out.weekday = local.weekday;
  out.hour = local.hour;
  out.minute = local.minute;
  out.second = local.second;
  out.hundredth = local.hundredth;
  out.dst = (time->high & 0x80000000u) != 0 ? 1 : 0;
  out.zone = ZoneValueFromQuarters(QuartersOf(time->high));
  *parts = out;
  return 0;
}

NOTES_API NotesStatus NotesTimeToText(const void *, const void *, const NotesTime *time, char *buffer, uint16_t size,
                                      uint16_t *length) {
  if (length != nullptr) *length = 0;
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  if (time == nullptr) return Trace("NotesTimeToText", NOTES_ERR_ARGUMENT);
  LocalParts local;
  if (!Split(*time, &local)) return Trace("NotesTimeToText", NOTES_ERR_TIME);
  return TextOut("NotesTimeToText", FormatStamp(local), buffer, size, length);
}

NOTES_API NotesStatus NotesTimeRangeToText(const void *, const void *, const NotesTimePair *range, char *buffer,
                                           uint16_t size, uint16_t *length) {
  if (length != nullptr) *length = 0;
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  if (range == nullptr) return Trace("NotesTimeRangeToText", NOTES_ERR_ARGUMENT);
  LocalParts start, end;
  if (!Split(range->start, &start) || !Split(range->end, &end)) return Trace("NotesTimeRangeToText", NOTES_ERR_TIME);
  return TextOut("NotesTimeRangeToText", FormatStamp(start) + " - " + FormatStamp(end), buffer, size, length);
}

}  // extern "C"
