// The version of the format of the JSON lines, which the first event of every run tells
// (start, plan): [major, minor]. The minor number grows with new fields or events, which
// a parser may pass over; the major one with a change a parser must know of (a field
// gone, renamed or of another type). docs/vellumite-events.schema.json describes it.
#pragma once

inline constexpr int eventFormatMajor = 1;
inline constexpr int eventFormatMinor = 1;
