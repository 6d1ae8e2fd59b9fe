// Numbers in the "C" locale. Protocol lines, NMEA sentences and robot commands
// always write "." as the decimal point, whatever locale the user runs in.
#pragma once

#include <string>

// The leading decimal number of the text, as atof reads it in the C locale
// (0 when the text does not begin with one).
double AtofC(const char* text);
// One floating-point value through a printf format ("%g", "%03.0f") in the C locale.
std::string FormatC(const char* format, double value);
