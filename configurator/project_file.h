// The text of a project file, which is also the server's Ostrel.INI: CR LF lines, Windows-1252,
// reals with "." whatever the locale.
#pragma once

#include <cstddef>
#include <string>

namespace configurator {

class TStationTree;
struct DeviceType;

// The server reads a line of its INI file up to this many characters; the rest is lost to it.
inline constexpr size_t kServerLineLength = 255;

// How many characters a typed text may have for its line to stay whole as far as the server
// reads its fields, with the widest values that the line's other fields can take later on (a
// station moved under stations of address 255, any factor and offset).
// The central modem's name, with its type (the server reads the type's name, not its id).
size_t CentralNameRoom(const DeviceType& type);
// A station's name, with its type (the server reads up to the parents, not the module names).
size_t StationNameRoom(const DeviceType& type);
// A channel's name and unit together.
size_t ChannelTextRoom();

// A whole number in plain decimal ("0", "1", "-250"), any other value in the 23-character
// scientific form: sign place (blank or "-"), a digit, ".", 14 digits, "E", sign, 4 digits.
// Throws std::domain_error for infinities and NaN, which no reader could take back.
std::string RealText(double value);

// The file's bytes for the tree. Each station's Parent1 and Parent2 are set from its place in
// the tree on the way. The tree must have its central modem at the root.
std::string ProjectText(TStationTree& tree);

}  // namespace configurator
