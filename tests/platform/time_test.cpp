/*
 * Checks the conversion of NotesTime stamps to and from calendar parts and text, and the reading
 * of the current time and zone. A stamp keeps hundredths of a second since UTC midnight in low. In
 * high it keeps a day number in the low 24 bits and the zone in the top byte; an all-ones time or
 * day field means no time or no date. TimeTest saves TZ before each test and restores it
 * afterwards, together with the StandInFixedTime setting, so SetZone and a fixed clock stay local
 * to one test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "notes_standin.h"

namespace {

// POSIX zone rules, so that the tests need no time-zone database.
const char *const kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// POSIX rules count hours west of UTC, so IST-5:30 is five and a half hours east.
const char *const kIndia = "IST-5:30";

class TimeTest : public ::testing::Test {
 protected:
  // Records whether TZ was set at all, because restoring an empty string is not the same as
  // unsetting it.
  void SetUp() override {
    const char *tz = std::getenv("TZ");
    savedTz_ = tz != nullptr ? tz : "";
    hadTz_ = tz != nullptr;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    // tzset makes the C library read TZ again; without it the restored zone would not take effect.
    tzset();
    NotesStandInSetIniText("StandInFixedTime", nullptr);
  }
  static void SetZone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::string savedTz_;
  bool hadTz_ = false;
};

// Builds parts with weekday left at zero. zone counts hours west of UTC, with minutes in the
// hundreds, as the cases show: 5 is UTC-5, -1 is UTC+1, -3005 is UTC+5:30 and 3003 is UTC-3:30.
NotesTimeParts Parts(int year, int month, int day, int hour, int minute, int second, int hundredth, int zone,
                     int dst) {
  NotesTimeParts p{};
  p.year = year;
  p.month = month;
  p.day = day;
  p.hour = hour;
  p.minute = minute;
  p.second = second;
  p.hundredth = hundredth;
  p.zone = zone;
  p.dst = dst;
  return p;
}

// Formats a stamp with default settings into an 80-byte buffer, using size bytes of it. The status
// is handed back through status, or, when none is given, anything but 0 fails the test. A NUL must
// follow the text even when the text was cut short.
std::string Text(const NotesTime &time, uint16_t size = 80, NotesStatus *status = nullptr) {
  char buffer[80];
  uint16_t length = 0;
  NotesStatus s = NotesTimeToText(nullptr, nullptr, &time, buffer, size, &length);
  if (status != nullptr) *status = s;
  else EXPECT_EQ(s, 0);
  EXPECT_EQ(buffer[length], '\0');
  return std::string(buffer, length);
}

TEST_F(TimeTest, EncodingOfStamps) {
  struct Case {
    const char *what;
    NotesTimeParts parts;
    uint32_t low, high;
  };
  // Day 730119 is the count of days from the first day of year 1 to the start of 2000. The top
  // byte of high holds quarter hours east of UTC as a 7-bit two's-complement number, with 0x80 for
  // daylight saving: 4 is UTC+1, 108 = 128 - 20 is UTC-5, 22 is UTC+5:30 and 114 = 128 - 14 is
  // UTC-3:30.
  const Case cases[] = {
      {"first day, UTC", Parts(1, 1, 1, 0, 0, 0, 0, 0, 0), 0, 0},
      {"2000-01-01 UTC", Parts(2000, 1, 1, 0, 0, 0, 0, 0, 0), 0, 730119},
      {"last hundredth of a day", Parts(2000, 1, 1, 23, 59, 59, 99, 0, 0), 8639999, 730119},
      {"UTC+1: an hour earlier in UTC", Parts(2000, 1, 1, 1, 0, 0, 0, -1, 0), 0, 730119 | (4u << 24)},
      {"UTC-5: crosses into the next UTC day", Parts(1999, 12, 31, 20, 0, 0, 0, 5, 0), 100 * 3600,
       730119 | (108u << 24)},
      {"UTC-5 with daylight saving", Parts(2000, 7, 1, 8, 0, 0, 0, 5, 1), 100 * 3600 * 12,
       (730119 + 182) | (108u << 24) | 0x80000000u},
      {"UTC+5:30", Parts(2000, 1, 1, 5, 30, 0, 0, -3005, 0), 0, 730119 | (22u << 24)},
      {"UTC-3:30", Parts(2000, 1, 1, 0, 0, 0, 0, 3003, 0), 100 * 3600 * 3 + 100 * 1800, 730119 | (114u << 24)},
  };
  // Each case must round-trip to the same parts, zone and DST flag. In the daylight-saving case,
  // 08:00 at UTC-5 with one hour of saving is 12:00 UTC, and it falls 182 days (31+29+31+30+31+30)
  // after the first of the year.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NotesTime time{};
    ASSERT_EQ(NotesTimeFromParts(&c.parts, &time), 0);
    EXPECT_EQ(time.low, c.low);
    EXPECT_EQ(time.high, c.high);
    NotesTimeParts back{};
    ASSERT_EQ(NotesTimeToParts(&time, &back), 0);
    EXPECT_EQ(back.year, c.parts.year);
    EXPECT_EQ(back.month, c.parts.month);
    EXPECT_EQ(back.day, c.parts.day);
    EXPECT_EQ(back.hour, c.parts.hour);
    EXPECT_EQ(back.minute, c.parts.minute);
    EXPECT_EQ(back.second, c.parts.second);
    EXPECT_EQ(back.hundredth, c.parts.hundredth);
    EXPECT_EQ(back.zone, c.parts.zone);
    EXPECT_EQ(back.dst, c.parts.dst);
  }
}

TEST_F(TimeTest, WeekdaysStartOnSunday) {
  struct Case {
    int year, month, day, weekday;
  };
  // Weekdays run from 1 for Sunday to 7 for Saturday. The cases cover year 1, a leap day and the
  // last supported day.
  const Case cases[] = {{1, 1, 1, 2}, {2024, 2, 29, 5}, {2023, 12, 31, 1}, {2000, 1, 1, 7}, {9999, 12, 31, 6}};
  for (const Case &c : cases) {
    NotesTimeParts parts = Parts(c.year, c.month, c.day, 12, 0, 0, 0, 0, 0);
    parts.weekday = 3;  // ignored
    NotesTime time{};
    ASSERT_EQ(NotesTimeFromParts(&parts, &time), 0);
    NotesTimeParts back{};
    ASSERT_EQ(NotesTimeToParts(&time, &back), 0);
    EXPECT_EQ(back.weekday, c.weekday) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST_F(TimeTest, ImpossibleDatesAndStamps) {
  // Each entry breaks one rule: a 29 February in a non-leap year (1900 is divisible by 100 but not
  // by 400), month 0 or 13, day 31 of a 30-day month, year 0 or 10000, hour 24, minute 60,
  // hundredth 100, or zone 7000.
  const NotesTimeParts bad[] = {
      Parts(2023, 2, 29, 0, 0, 0, 0, 0, 0), Parts(1900, 2, 29, 0, 0, 0, 0, 0, 0),
      Parts(2024, 13, 1, 0, 0, 0, 0, 0, 0), Parts(2024, 0, 1, 0, 0, 0, 0, 0, 0),
      Parts(2024, 4, 31, 0, 0, 0, 0, 0, 0), Parts(0, 1, 1, 0, 0, 0, 0, 0, 0),
      Parts(2024, 1, 1, 24, 0, 0, 0, 0, 0), Parts(2024, 1, 1, 0, 60, 0, 0, 0, 0),
      Parts(2024, 1, 1, 0, 0, 0, 100, 0, 0), Parts(2024, 1, 1, 0, 0, 0, 0, 7000, 0),
      Parts(10000, 1, 1, 0, 0, 0, 0, 0, 0),
      // 1 January of year 1 at 00:00 in UTC+1 is still the day before in UTC.
      Parts(1, 1, 1, 0, 0, 0, 0, -1, 0),
  };
  for (const NotesTimeParts &p : bad) {
    NotesTime time{};
    EXPECT_EQ(NotesTimeFromParts(&p, &time), NOTES_ERR_TIME) << p.year << "-" << p.month << "-" << p.day;
  }
  // 2000 is divisible by 400, so its 29 February is valid.
  NotesTimeParts leap = Parts(2000, 2, 29, 0, 0, 0, 0, 0, 0);
  NotesTime time{};
  EXPECT_EQ(NotesTimeFromParts(&leap, &time), 0);
  EXPECT_EQ(NotesTimeFromParts(nullptr, &time), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesTimeFromParts(&leap, nullptr), NOTES_ERR_ARGUMENT);

  NotesTimeParts parts{};
  // 3652059 is one past the day number of the last day of 9999. 8640000 hundredths is exactly 24
  // hours, one past the largest time of day.
  const NotesTime stamps[] = {
      {0, 0xFFFFFF},          // no date
      {0, 3652059},           // past 9999-12-31
      {8640000, 730119},      // time of day out of range
  };
  for (const NotesTime &t : stamps) EXPECT_EQ(NotesTimeToParts(&t, &parts), NOTES_ERR_TIME);
  EXPECT_EQ(NotesTimeToParts(nullptr, &parts), NOTES_ERR_ARGUMENT);
}

TEST_F(TimeTest, TextForms) {
  // The stamp stores 18:45:07.89 UTC, but the text shows the time in the stamp's own zone and
  // drops the hundredths.
  NotesTimeParts parts = Parts(2024, 2, 29, 13, 45, 7, 89, 5, 0);
  NotesTime time{};
  ASSERT_EQ(NotesTimeFromParts(&parts, &time), 0);
  EXPECT_EQ(Text(time), "2024-02-29 13:45:07");

  // Setting low to all ones removes the time and leaves only the date.
  NotesTime dateOnly{0xFFFFFFFFu, time.high};
  EXPECT_EQ(Text(dateOnly), "2024-02-29");
  // A time alone keeps its time of day in UTC and shows it in its zone.
  NotesTime timeOnly{100 * 3600 * 12, 0xFFFFFFu | (4u << 24)};
  EXPECT_EQ(Text(timeOnly), "13:00:00");
  // With neither a date nor a time, the text is empty.
  EXPECT_EQ(Text(NotesTime{0xFFFFFFFFu, 0xFFFFFFu}), "");
  // Late evening in UTC-5 is the next day in UTC and the same day as text.
  NotesTimeParts evening = Parts(2023, 12, 31, 23, 30, 0, 0, 5, 0);
  ASSERT_EQ(NotesTimeFromParts(&evening, &time), 0);
  EXPECT_EQ(Text(time), "2023-12-31 23:30:00");

  // A range is written as start, ' - ', end, each in its own form, so a date-only end prints
  // without a time.
  NotesTimePair range{};
  NotesTimeParts start = Parts(2024, 1, 2, 9, 0, 0, 0, 0, 0), end = Parts(2024, 1, 3, 17, 30, 0, 0, 0, 0);
  ASSERT_EQ(NotesTimeFromParts(&start, &range.start), 0);
  ASSERT_EQ(NotesTimeFromParts(&end, &range.end), 0);
  char buffer[163];
  uint16_t length = 0;
  ASSERT_EQ(NotesTimeRangeToText(nullptr, nullptr, &range, buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(std::string(buffer, length), "2024-01-02 09:00:00 - 2024-01-03 17:30:00");
  range.end = dateOnly;
  ASSERT_EQ(NotesTimeRangeToText(nullptr, nullptr, &range, buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(std::string(buffer, length), "2024-01-02 09:00:00 - 2024-02-29");
}

TEST_F(TimeTest, TextThatDoesNotFit) {
  NotesTimeParts parts = Parts(2024, 2, 29, 13, 45, 7, 0, 0, 0);
  NotesTime time{};
  ASSERT_EQ(NotesTimeFromParts(&parts, &time), 0);
  NotesStatus status = 0;
  // size counts the NUL. 20 bytes hold all 19 characters. 19 bytes keep 18 characters and report
  // NOTES_ERR_BUFFER_TOO_SMALL. 1 byte holds only the NUL.
  EXPECT_EQ(Text(time, 20, &status), "2024-02-29 13:45:07");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Text(time, 19, &status), "2024-02-29 13:45:0");
  EXPECT_EQ(status, NOTES_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(Text(time, 1, &status), "");
  EXPECT_EQ(status, NOTES_ERR_BUFFER_TOO_SMALL);

  char buffer[8] = "xxxxxxx";
  uint16_t length = 99;
  // With size 0 nothing is written, not even a NUL, and length is set to 0.
  EXPECT_EQ(NotesTimeToText(nullptr, nullptr, &time, buffer, 0, &length), NOTES_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(NotesTimeToText(nullptr, nullptr, nullptr, buffer, sizeof buffer, &length), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesTimeToText(nullptr, nullptr, &time, nullptr, 8, &length), NOTES_ERR_ARGUMENT);
  // Day 0xFFFFFE is not the no-date marker and lies past the supported range, so it is refused.
  NotesTime bad{0, 0x00FFFFFEu};
  EXPECT_EQ(NotesTimeToText(nullptr, nullptr, &bad, buffer, sizeof buffer, &length), NOTES_ERR_TIME);
  EXPECT_EQ(NotesTimeRangeToText(nullptr, nullptr, nullptr, buffer, sizeof buffer, &length), NOTES_ERR_ARGUMENT);
}

TEST_F(TimeTest, CurrentTimeAndZoneFollowSettings) {
  // The fixed time is read as UTC. 12:00 UTC gives low = 100 * 3600 * 12 hundredths. The New York
  // rule is on daylight saving at that date, so the zone byte is 0x80 | 108 and the text shows
  // 08:00.
  NotesStandInSetIniText("StandInFixedTime", "2021-06-15 12:00:00");
  SetZone(kNewYork);
  NotesTime now{};
  NotesGetCurrentTime(&now);
  EXPECT_EQ(now.low, 100u * 3600 * 12);
  EXPECT_EQ(now.high & 0xFFFFFFu, 737955u);
  EXPECT_EQ(now.high >> 24, 0x80u | 108u);  // daylight saving, UTC-5
  EXPECT_EQ(Text(now), "2021-06-15 08:00:00");
  int32_t zone = 0;
  NotesBool dst = 0;
  NotesGetTimeZone(&zone, &dst);
  EXPECT_EQ(zone, 5);
  EXPECT_EQ(dst, 1);

  // Daylight saving is judged at the fixed current time, so a winter time turns it off while the
  // zone stays 5.
  NotesStandInSetIniText("StandInFixedTime", "2021-01-15 12:00:00");
  NotesGetTimeZone(&zone, &dst);
  EXPECT_EQ(zone, 5);
  EXPECT_EQ(dst, 0);

  // 12:00 UTC is 17:30 in UTC+5:30, and the zone is reported as -3005.
  SetZone(kIndia);
  NotesGetCurrentTime(&now);
  EXPECT_EQ(Text(now), "2021-01-15 17:30:00");
  NotesGetTimeZone(&zone, &dst);
  EXPECT_EQ(zone, -3005);
  EXPECT_EQ(dst, 0);

  SetZone("UTC0");
  NotesGetTimeZone(&zone, &dst);
  EXPECT_EQ(zone, 0);
  // Null outputs are passed to check that both calls accept them.
  NotesGetTimeZone(nullptr, nullptr);
  NotesGetCurrentTime(nullptr);

  // An unreadable setting falls back to the clock.
  NotesStandInSetIniText("StandInFixedTime", "yesterday");
  NotesGetCurrentTime(&now);
  NotesTimeParts parts{};
  ASSERT_EQ(NotesTimeToParts(&now, &parts), 0);
  // The year bound only shows that the real clock was used, not a fixed time.
  EXPECT_GE(parts.year, 2024);
}

}  // namespace
