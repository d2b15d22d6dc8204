// The words of --help and --version beside the options' own: what the program does, and
// the reference after the options (exit statuses, the phases of a full wipe, ...). The
// manual page is made from them (help2man).
#pragma once

extern const char* const programVersion;
extern const char* const helpDescription;
extern const char* const helpFooter;
