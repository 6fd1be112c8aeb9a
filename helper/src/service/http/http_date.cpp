/*
 * Turns a UTC time point into Date header text and keeps the current text cached per thread.
 * http_date_now() calls http_date() only when the whole second differs from the cached one.
 */
#include "service/http/http_date.h"

#include <array>
#include <cstdio>

namespace orvik {

std::string http_date(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // floor rounds towards the past, even before 1970, so the time of day left after subtracting
    // the day is never negative.
    const auto secs = floor<seconds>(when);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{secs - day};
    const weekday wd{day};
    char text[40];
    // c_encoding() counts from Sunday as 0, which fits kDays as it is; months count from 1, hence
    // the minus one.
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                  static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                  static_cast<int>(ymd.year()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return text;
}

const std::string& http_date_now() {
    thread_local std::chrono::system_clock::time_point::rep cached_second = -1;
    thread_local std::string cached;
    const auto now = std::chrono::system_clock::now();
    const auto second = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    if (second != cached_second) {
        cached = http_date(now);
        cached_second = second;
    }
    // The reference is to this thread's own string, which a later call on the same thread may
    // overwrite.
    return cached;
}

}  // namespace orvik
