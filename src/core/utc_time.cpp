/*
 * Converts between whole seconds and a fixed 20-character UTC text. Parsing checks the length and
 * punctuation first, which lets digits_at index without bounds checks, then the digits and clock
 * ranges, then the calendar. Whichever check fails, the caller gets the same message with the text
 * in it.
 */
#include "core/utc_time.hpp"

#include <fmt/format.h>

namespace nk {
namespace {

// The decimal number of text[from, from + digits), or -1 when anything there is not a digit.
int digits_at(std::string_view text, std::size_t from, std::size_t digits) {
  int value = 0;
  for (std::size_t i = from; i < from + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string utc_timestamp_text(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  // floor rounds towards the past, so the time of day is not negative even for times before 1970.
  const hh_mm_ss clock(time - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

Result<std::chrono::sys_seconds> parse_utc_timestamp(std::string_view text) {
  using namespace std::chrono;
  const auto refuse = [&] { return fail(fmt::format("not a UTC time of the form 2027-01-15T18:55:52Z: {}", text)); };
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return refuse();
  }
  const int y = digits_at(text, 0, 4), mo = digits_at(text, 5, 2), d = digits_at(text, 8, 2);
  const int h = digits_at(text, 11, 2), mi = digits_at(text, 14, 2), s = digits_at(text, 17, 2);
  // This also catches the -1 of digits_at, before month and day are cast to unsigned. Their upper
  // limits are left to date.ok(), which refuses 2027-02-29.
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return refuse();
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok()) return refuse();
  return sys_days(date) + hours(h) + minutes(mi) + seconds(s);
}

}  // namespace nk
