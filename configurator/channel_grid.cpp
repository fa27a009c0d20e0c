/*
 * Edits one station's channels as a grid of text cells. Fill puts the headers in row 0 and, for
 * each channel, a row with a generated label followed by name, unit, factor, offset and decimals.
 * Typed text stays only in the cells until CommitChannelCell checks it and writes it into the
 * station's channel. SelectCell and Exit commit the cell being left: a refused cell keeps the
 * selection, or on Exit gets its stored value back. `uncodable_` marks one cell whose typed text
 * held a character Windows-1252 cannot store, and that cell is refused until it is typed over.
 */
#include "configurator/channel_grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "configurator/language.h"
#include "configurator/project.h"
#include "configurator/project_file.h"
#include "platform/cp1252.h"
#include "platform/text_format.h"

namespace configurator {

namespace {

// GeneralText writes at most this many significant digits, and uses the exponent form once the
// decimal point would fall beyond them.
constexpr int kPrecision = 15;

// Characters a channel name must not hold: they would split the name in the project file or
// in the server's item ids ("-" is listed twice in the system's own table).
constexpr char kForbiddenInName[] = ".,;:-!?*+-#<>|\xA7$%&/\\()[]{}\xDF^\xB0";
// A unit is a field of the channel line too: the readers split at "," and cut at ";".
constexpr char kForbiddenInUnit[] = ",;";

// The ranges in which the project reader takes a channel's numbers back.
constexpr double kRealLimit = 999999;
constexpr int32_t kMaxDecimals = 10;

// Only spaces and tabs are cut. All-blank text gives an empty string, which StripPlus then
// refuses.
std::string Trimmed(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

// from_chars takes no "+": one in front goes, and no second sign may follow it.
bool StripPlus(std::string& t) {
  if (!t.empty() && t[0] == '+') {
    t.erase(0, 1);
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) return false;
  }
  // Empty text, such as blank input or a lone "+", fails here, so both parsers refuse it before
  // from_chars runs.
  return !t.empty();
}

}  // namespace

std::string GeneralText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  char buf[64];
  // The sign is added separately, from the original value. The precision is the number of digits
  // after the point, so with one leading digit the result has kPrecision significant digits.
  auto end = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, kPrecision - 1).ptr;
  std::string s(buf, end);  // d.ddddddddddddddde-XX
  size_t e = s.find('e');
  int exponent = std::atoi(s.c_str() + e + 1);
  // The point is dropped: "1.23450000000000e+02" gives "123450000000000", and the loop below trims
  // it to "12345".
  std::string digits = s.substr(0, 1) + s.substr(2, e - 2);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int point = exponent + 1;  // digits before the decimal point
  std::string out = value < 0 ? "-" : "";
  // Worked through: 123.45 has exponent 2 and point 3, giving "123.45". 0.0001 has point -3,
  // giving "0.0001". 0.00001 has point -4, giving "1E-5". 1e15 has point 16, giving "1E15".
  if (point > kPrecision || point < -3) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::string(exponent < 0 ? "-" : "") + std::to_string(std::abs(exponent));
  } else if (point <= 0) {
    out += "0." + std::string(size_t(-point), '0') + digits;
  } else if (int(digits.size()) <= point) {
    // A whole number whose trailing zeros were trimmed gets them back, e.g. 1500: digits "15",
    // point 4, giving "1500".
    out += digits + std::string(size_t(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
  }
  return out;
}

// One decimal comma is read as a point, so "1,5" gives 1.5. A comma together with a point, or two
// commas, is refused, so "1.000,5" is not taken as grouped digits. The number must use the whole
// trimmed text and be finite.
std::optional<double> ParseReal(const std::string& text) {
  std::string t = Trimmed(text);
  if (!StripPlus(t)) return std::nullopt;
  size_t comma = t.find(',');
  if (comma != std::string::npos) {
    if (t.find('.') != std::string::npos || t.find(',', comma + 1) != std::string::npos) return std::nullopt;
    t[comma] = '.';
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Takes decimal digits only. A value outside int32_t gives an error code from from_chars, and so
// nullopt.
std::optional<int32_t> ParseInteger(const std::string& text) {
  std::string t = Trimmed(text);
  if (!StripPlus(t)) return std::nullopt;
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// Worked through: with a client width of 400 and only column 2 needing 100, the other columns grow
// by 36 to a total of 356. The name column becomes max(0, 120-36, 400-356) = 84.
std::array<int, 6> ChannelColumnWidths(int clientWidth, const std::array<int, 6>& least) {
  std::array<int, 6> w{64, 120, 64, 64, 64, 64};
  int others = 0, widened = 0;
  for (size_t c = 0; c < w.size(); ++c) {
    if (c == 1) continue;
    widened += std::max(0, least[c] - w[c]);
    others += w[c] = std::max(w[c], least[c]);
  }
  // What the other columns grew by comes off the name column first.
  w[1] = std::max({least[1], w[1] - widened, clientWidth - others});
  return w;
}

// Numbering restarts at 1 whenever the kind differs from the previous channel's, so BE, BE, AE, BE
// gives 1, 2, 1, 1. An unknown kind gets an empty label.
std::vector<std::string> ChannelLabels(const std::vector<TWert>& channels, const TChannelLabelFormats& formats) {
  std::vector<std::string> labels;
  int number = 0;
  for (size_t i = 0; i < channels.size(); ++i) {
    const std::string& kind = channels[i].Kind;
    number = i > 0 && channels[i - 1].Kind == kind ? number + 1 : 1;
    const std::string* format = kind == "AA"   ? &formats.AA
                                : kind == "AE" ? &formats.AE
                                : kind == "BA" ? &formats.BA
                                : kind == "BE" ? &formats.BE
                                               : nullptr;
    labels.push_back(format ? platform::FormatText(*format, {number}) : std::string());
  }
  return labels;
}

// Row 0 of the cells is rewritten as well, so the new headers show without a Fill.
void TChannelGrid::SetHeaders(const std::array<std::string, kColumns>& headers) {
  headers_ = headers;
  cells_[0] = headers;
  ++Revision;
}

std::string TChannelGrid::ValueText(const TWert& channel, int col) {
  switch (col) {
    case colName: return channel.Name;
    case colUnit: return channel.Einheit;
    case colFactor: return GeneralText(channel.Faktor);
    case colOffset: return GeneralText(channel.Offset);
    case colDecimals: return std::to_string(channel.NKs);
    default: return {};
  }
}

// Row i+1 holds channel i. The uncodable mark is cleared because the cells it referred to are
// replaced.
void TChannelGrid::Fill(const TFuMo& station) {
  cells_.assign(1 + station.Channels.size(), {});
  cells_[0] = headers_;
  uncodable_ = {};
  std::vector<std::string> labels = ChannelLabels(station.Channels, LabelFormats);
  for (size_t i = 0; i < station.Channels.size(); ++i) {
    auto& row = cells_[i + 1];
    row[colLabel] = labels[i];
    for (int c = colName; c < kColumns; ++c) row[size_t(c)] = ValueText(station.Channels[i], c);
  }
  ++Revision;
}

// The header row and the label column cannot be written. Typing over the marked cell clears its
// uncodable mark.
void TChannelGrid::SetCellText(int col, int row, const std::string& text) {
  if (row < 1 || row >= RowCount() || col < colName || col >= kColumns) return;
  cells_[size_t(row)][size_t(col)] = text;
  if (uncodable_.col == col && uncodable_.row == row) uncodable_ = {};
}

// The plain overload runs first and clears any old mark, and only then is a new mark set. The
// bounds are checked again because that overload ignores out-of-range cells without telling.
void TChannelGrid::SetCellText(int col, int row, std::u16string_view typed) {
  SetCellText(col, row, platform::Utf16ToCp1252(typed));
  const char32_t c = FirstUncodable(typed);
  if (c != 0 && row >= 1 && row < RowCount() && col >= colName && col < kColumns) uncodable_ = {col, row, c};
}

TFuMo* TChannelGrid::CurrentStation() const {
  return project_.CurrentNode ? project_.CurrentNode->Station() : nullptr;
}

// When the cell being left is refused, the selection stays where it was and false is returned.
bool TChannelGrid::SelectCell(int col, int row) {
  if (!CommitChannelCell(Col, Row)) return false;
  Col = col;
  Row = row;
  return true;
}

// Does nothing when there is no station or the cell commits.
void TChannelGrid::Exit() {
  TFuMo* station = CurrentStation();
  if (!station || CommitChannelCell(Col, Row)) return;
  // The stored value of the refused cell comes back (of its own column, not the name).
  RevertCell(Col, Row);
}

// Rows beyond the station's channels are left alone, since they have no stored value to restore.
void TChannelGrid::RevertCell(int col, int row) {
  TFuMo* station = CurrentStation();
  if (!station || row < 1 || size_t(row) > station->Channels.size() || row >= RowCount() || col < colName ||
      col >= kColumns)
    return;
  SetCellText(col, row, ValueText(station->Channels[size_t(row) - 1], col));
  ++Revision;
}

// Returns false so that a check can end with "return Refuse(...)".
bool TChannelGrid::Refuse(int message, const std::string& extra) {
  messages_.ShowErrorMsg(message, extra);
  return false;
}

// Returns true when there is nothing to check: a cell outside the editable area, or no current
// station. The name and unit checks run before the station's address is looked at, so they also
// apply to a station that stores nothing.
bool TChannelGrid::CommitChannelCell(int col, int row) {
  if (row < 1 || row >= RowCount() || col < colName || col >= kColumns) return true;
  TFuMo* station = CurrentStation();
  if (!station) return true;
  const std::string text = Cell(col, row);
  if (uncodable_.c != 0 && uncodable_.col == col && uncodable_.row == row) {
    messages_.ShowUncodable(uncodable_.c);
    return false;
  }
  // An empty name skips both the character check and the duplicate check.
  if (col == colName && !text.empty()) {
    if (text.find_first_of(kForbiddenInName) != std::string::npos) return Refuse(7);
    if (station->ChannelNameUsed(text, row)) return Refuse(12, text);
  }
  if (col == colUnit && text.find_first_of(kForbiddenInUnit) != std::string::npos) return Refuse(msgUnitCharacter);
  // With an address of 0 or below, or a row without a channel, the text is accepted but not
  // stored.
  if (station->Address <= 0 || size_t(row) > station->Channels.size()) return true;

  TWert& channel = station->Channels[size_t(row) - 1];
  if (col == colName || col == colUnit) {
    // Name and unit share the channel's line, of which the server reads 255 characters.
    const size_t other = (col == colName ? channel.Einheit : channel.Name).size(), room = ChannelTextRoom();
    // For example, with a room of 255 and a 10-character unit, a 250-character name is refused,
    // and 245 is shown as the most allowed. The min keeps the subtraction from wrapping when the
    // other text alone exceeds the room.
    if (text.size() + other > room) {
      messages_.ShowLineTooLong(text.size(), room - std::min(room, other));
      return false;
    }
  }
  // The copy lets the project be marked modified only when a field really changed.
  const TWert before = channel;
  switch (col) {
    case colName: channel.Name = text; break;
    case colUnit: channel.Einheit = text; break;
    case colFactor:
    case colOffset: {
      std::optional<double> v = ParseReal(text);
      if (!v) return Refuse(msgNoNumber, text);
      // "999999" and "-999999" pass; "1000000" is refused.
      if (std::fabs(*v) > kRealLimit) return Refuse(msgOutOfRange, text + " (-999999..999999)");
      (col == colFactor ? channel.Faktor : channel.Offset) = *v;
      break;
    }
    case colDecimals: {
      std::optional<int32_t> v = ParseInteger(text);
      if (!v) return Refuse(msgNoInteger, text);
      if (*v < 0 || *v > kMaxDecimals) return Refuse(msgOutOfRange, text + " (0.." + std::to_string(kMaxDecimals) + ")");
      channel.NKs = *v;
      break;
    }
  }
  // Revision rises on every accepted commit, even when the value is unchanged.
  ++Revision;
  if (channel != before) project_.Modified = true;
  return true;
}

}  // namespace configurator
