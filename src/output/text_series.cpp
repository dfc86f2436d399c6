#include "output/text_series.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "output/rain_text.h"
#include "output/rain_units.h"

namespace ombrix {

namespace {

// RFC 4180 ends every record with CRLF; the other formats are read line by
// line by programs that take LF.
constexpr std::string_view csv_line_end = "\r\n";

char* put_text(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

char* put_int(char* p, int value) { return std::to_chars(p, p + 12, value).ptr; }

// Four digits: the calendar holds years 1 to 9999 only.
char* put_year4(char* p, int year) {
  p[0] = static_cast<char>('0' + year / 1000);
  p[1] = static_cast<char>('0' + year / 100 % 10);
  p[2] = static_cast<char>('0' + year / 10 % 10);
  p[3] = static_cast<char>('0' + year % 10);
  return p + 4;
}

char* put_two(char* p, int value) {
  p[0] = static_cast<char>('0' + value / 10);
  p[1] = static_cast<char>('0' + value % 10);
  return p + 2;
}

// `value` as the header shows it to three decimals: one that rounds to zero
// is +0, so a latitude of -0 (or -0.0001) reads "0.000", not "-0.000".
double without_negative_zero(double value) { return std::round(value * 1000.0) == 0.0 ? 0.0 : value; }

std::string header_text(const TextSeriesInfo& info, int nbyr) {
  const std::string units(units_name(info.units));
  switch (info.format) {
    case TextFormat::csv:
      return (info.dating.calendar ? "date,rain_" : "year,day,rain_") + units + std::string(csv_line_end);
    case TextFormat::swatplus: {
      char values[128];
      std::snprintf(values, sizeof values, "%10d%10d%10.3f%10.3f%10.3f\n", nbyr, 0,
                    without_negative_zero(info.lat), without_negative_zero(info.lon),
                    without_negative_zero(info.elev));
      return info.title + " (" + units + ")\n" + "      nbyr     tstep       lat       lon      elev\n" +
             values;
    }
    case TextFormat::swmm:
      // Data lines only: SWMM tells its file formats apart by their lines, and
      // the user-prepared format is documented as nothing else. The units are
      // the rain gage's property.
      return {};
  }
  return {};
}

}  // namespace

std::optional<TextSeriesWriter> TextSeriesWriter::create(const TextSeriesInfo& info, bool force,
                                                         std::string& failure) {
  std::optional<NewFile> file = NewFile::create_in(info.folder, info.path, force, failure);
  if (!file) return std::nullopt;
  TextSeriesWriter writer(info, std::move(file), std::nullopt);
  if (!writer.put(writer.header())) {
    failure = writer.failure();
    return std::nullopt;
  }
  return writer;
}

std::optional<TextSeriesWriter> TextSeriesWriter::to_stream(const TextSeriesInfo& info, std::ostream& stream,
                                                            const std::string& name, std::string& failure) {
  TextSeriesWriter writer(info, std::nullopt, SeriesWriter(stream, name));
  if (!writer.put(writer.header())) {
    failure = writer.failure();
    return std::nullopt;
  }
  return writer;
}

std::string TextSeriesWriter::header() const {
  // The calendar years a series touches: its years, and one more when the
  // simulated year runs past 31 December.
  return header_text(info_, info_.years + days_[days_in_year - 1].year_offset);
}

TextSeriesWriter::TextSeriesWriter(TextSeriesInfo info, std::optional<NewFile> file,
                                   std::optional<SeriesWriter> stream)
    : info_(std::move(info)), file_(std::move(file)), stream_(std::move(stream)) {
  if (info_.dating.calendar) {
    const SeriesCalendar& calendar = *info_.dating.calendar;
    first_year_ = static_cast<int>(calendar.start().year());
    for (int d = 0; d < days_in_year; ++d) {
      const std::chrono::year_month_day date = calendar.date_of(0, d);
      days_[day_index(d)] = {static_cast<int>(static_cast<unsigned>(date.month())),
                             static_cast<int>(static_cast<unsigned>(date.day())),
                             static_cast<int>(date.year()) - first_year_};
    }
  }
  const auto make = [](std::string_view text) {
    ShortText t{};
    std::memcpy(t.text, text.data(), text.size());
    t.length = text.size();
    return t;
  };
  for (int d = 0; d < days_in_year; ++d) {
    const ModelDay& md = days_[day_index(d)];
    day_texts_[day_index(d)] = make(std::to_string(d) + ",");
    if (!info_.dating.calendar) continue;
    char date[8];
    date[0] = '-';
    put_two(date + 1, md.month);
    date[3] = '-';
    put_two(date + 4, md.day);
    date[6] = ',';
    date_texts_[day_index(d)] = make({date, 7});
    // The day of the calendar year, counted in the series' calendar: 29
    // February, in a Gregorian leap year only, moves the days after it on.
    const int jday = day_of_common_year({md.month, md.day}) + 1;
    jday_common_[day_index(d)] = make(std::to_string(jday) + " ");
    jday_leap_[day_index(d)] = make(std::to_string(md.month > 2 ? jday + 1 : jday) + " ");
  }
  // The longest row: a station id, a 10-digit year, a day, the longest rain
  // text and the separators.
  buffer_.resize(year_capacity());
}

char* TextSeriesWriter::put_row(char* p, const RowDay& at, float rain) const {
  switch (info_.format) {
    case TextFormat::csv:
      if (info_.dating.calendar) {
        p = put_year4(p, at.calendar_year);
        *p++ = '-';
        p = put_two(p, at.month);
        *p++ = '-';
        p = put_two(p, at.day);
      } else {
        p = put_int(p, at.year);
        *p++ = ',';
        p = put_int(p, at.model_day);
      }
      *p++ = ',';
      p = format_rain(p, rain);
      return put_text(p, csv_line_end);
    case TextFormat::swatplus:
      p = put_int(p, at.calendar_year);
      *p++ = ' ';
      p = put_int(p, at.jday);
      *p++ = ' ';
      p = format_rain(p, rain);
      *p++ = '\n';
      return p;
    case TextFormat::swmm:
      // Dry days are left out: the file lists readings, and SWMM takes a
      // missing day as no rain.
      if (rain == 0.0f) return p;
      p = put_text(p, info_.station);
      *p++ = ' ';
      p = put_int(p, at.calendar_year);
      *p++ = ' ';
      p = put_int(p, at.month);
      *p++ = ' ';
      p = put_int(p, at.day);
      p = put_text(p, " 00 00 ");
      p = format_rain(p, rain);
      *p++ = '\n';
      return p;
  }
  return p;
}

bool TextSeriesWriter::write_year(const YearOfRain& year) { return put(format_year(year)); }

std::string_view TextSeriesWriter::format_year(const YearOfRain& year) {
  char* const begin = buffer_.data();
  return {begin, static_cast<std::size_t>(format_year(begin, year) - begin)};
}

char* TextSeriesWriter::format_year(char* const begin, const YearOfRain& year) const {
  // Millimetres are written as drawn; other units are converted first, once.
  DaySeries converted;
  const DaySeries* rain = &year.rain;
  if (info_.units != RainUnits::mm) {
    for (std::size_t d = 0; d < converted.size(); ++d)
      converted[d] = rain_in_units(year.rain[d], info_.units);
    rain = &converted;
  }
  const int leap_after = year.leap ? year.leap->after : -1;
  const bool gregorian = info_.dating.calendar && info_.dating.calendar->kind() == CalendarKind::gregorian;
  const int first = first_year_ + year.year;  // the calendar year of model day 0
  char* p = begin;
  // Each row is copied in fixed-size blocks: a constant-size copy is a few
  // register moves, a variable one a library call; the excess is overwritten
  // by what follows, inside the buffer's room.
  if (info_.format == TextFormat::csv && !info_.dating.calendar) {
    char prefix[16] = {};
    char* prefix_end = std::to_chars(prefix, prefix + 12, year.year).ptr;
    *prefix_end++ = ',';
    const auto prefix_length = static_cast<std::size_t>(prefix_end - prefix);
    for (std::size_t d = 0; d < days_in_year; ++d) {
      std::memcpy(p, prefix, sizeof prefix);
      p += prefix_length;
      std::memcpy(p, day_texts_[d].text, 8);
      p += day_texts_[d].length;
      p = format_rain(p, (*rain)[d]);
      p = put_text(p, csv_line_end);
    }
  } else if (info_.format == TextFormat::csv) {
    char years[2][4];
    put_year4(years[0], first);
    put_year4(years[1], first + 1);
    for (int d = 0; d < days_in_year; ++d) {
      const std::size_t i = day_index(d);
      std::memcpy(p, years[days_[i].year_offset], 4);
      std::memcpy(p + 4, date_texts_[i].text, 8);
      p = format_rain(p + 11, (*rain)[i]);
      p = put_text(p, csv_line_end);
      if (d == leap_after)
        p = put_row(p, {first + days_[i].year_offset, 2, 29, 60, year.year, d},
                    rain_in_units(year.leap->rain, info_.units));
    }
  } else if (info_.format == TextFormat::swatplus) {
    ShortText years[2] = {};
    for (int k = 0; k < 2; ++k) {
      char* end = std::to_chars(years[k].text, years[k].text + 6, first + k).ptr;
      *end++ = ' ';
      years[k].length = static_cast<std::size_t>(end - years[k].text);
    }
    const bool leap[2] = {gregorian && is_leap(first), gregorian && is_leap(first + 1)};
    for (int d = 0; d < days_in_year; ++d) {
      const std::size_t i = day_index(d);
      const ShortText& y = years[days_[i].year_offset];
      const ShortText& j = leap[days_[i].year_offset] ? jday_leap_[i] : jday_common_[i];
      std::memcpy(p, y.text, 8);
      p += y.length;
      std::memcpy(p, j.text, 8);
      p += j.length;
      p = format_rain(p, (*rain)[i]);
      *p++ = '\n';
      if (d == leap_after)
        p = put_row(p, {first + days_[i].year_offset, 2, 29, 60, year.year, d},
                    rain_in_units(year.leap->rain, info_.units));
    }
  } else {
    for (int d = 0; d < days_in_year; ++d) {
      const ModelDay& md = days_[day_index(d)];
      p = put_row(p, {first + md.year_offset, md.month, md.day, 0, year.year, d}, (*rain)[day_index(d)]);
      if (d == leap_after)
        p = put_row(p, {first + md.year_offset, 2, 29, 60, year.year, d},
                    rain_in_units(year.leap->rain, info_.units));
    }
  }
  return p;
}

bool TextSeriesWriter::finish() { return file_ ? file_->finish() : stream_->close(); }

void TextSeriesWriter::abandon() {
  if (file_) file_->abandon();
}

}  // namespace ombrix
