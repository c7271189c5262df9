// Time stamps: the naive-UTC ISO text of the database (`_utc_iso`), parsing of
// ISO texts, strftime-style formatting in UTC and local time. Pure functions;
// the clock is always passed in, never read here, except by the *_now helpers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv::timefmt {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::microseconds>;

// "2026-10-17T01:00:00.123456"; the point and fraction are absent at exactly
// zero microseconds ("2026-10-17T01:00:00"), as Python's datetime.isoformat().
std::string utc_iso(TimePoint t);
// `_utc_iso`: utc_iso of the current time.
std::string utc_iso_now();
TimePoint now();

// datetime.fromisoformat of a naive or zoned ISO text ("YYYY-MM-DD",
// "YYYY-MM-DD HH:MM[:SS[.ffffff]]", "T" separator, "+HH:MM" / "Z" zone).
// A naive text is taken as UTC. nullopt on bad text.
std::optional<TimePoint> parse_iso(std::string_view text);

// strftime of the time in UTC / in the machine's local zone, with Python's
// %f (six-digit microseconds). In UTC, %z is "+0000" and %Z "UTC" (an aware
// UTC datetime); in local time they are the zone's offset and abbreviation.
std::string format_utc(TimePoint t, std::string_view fmt);
std::string format_local(TimePoint t, std::string_view fmt);

// Seconds since the epoch, as Python's datetime.timestamp() / fromtimestamp()
// (microseconds rounded half to even). NaN/inf seconds give the epoch.
double to_seconds(TimePoint t);
TimePoint from_seconds(double seconds);

// datetime.isoformat() of the time in the machine's local zone, without a
// zone: "2026-10-17T03:00:00.123456", the fraction absent at zero microseconds.
std::string local_iso(TimePoint t);

// datetime.strptime(text, "%Y-%m-%d %H:%M:%S").timestamp(): the naive text
// read as the machine's local time, in seconds since the epoch. nullopt when
// the text is not a valid date and time of that form.
std::optional<double> local_seconds_from_text(std::string_view text);

// datetime.strptime(text, format) for the numeric directives %Y %m %d %H %M %S
// (and %%): the fields read as Python's strptime reads them (one or two digits,
// tried longest first, %d also as a blank and one digit), a run of white space
// in the format matches one or more white space characters, other characters
// match themselves in either letter case, and the whole text must be used. The
// naive result is given as a UTC time point. nullopt when the text does not
// match, names no real date or time of day, or the format holds another
// directive.
std::optional<TimePoint> strptime(std::string_view text, std::string_view format);

}  // namespace qv::timefmt
