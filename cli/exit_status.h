// The command line's exit statuses beside 0 (completed).
#pragma once

inline constexpr int exitCannotStart = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitShort = 3;
inline constexpr int exitVerifyFailed = 4;
inline constexpr int exitIoError = 5;
inline constexpr int exitInterrupted = 130;  // SIGINT, Ctrl+C, Ctrl+Break
inline constexpr int exitTerminated = 143;   // SIGTERM
