#ifndef SENDRIFT_APP_USTATEFILE_H
#define SENDRIFT_APP_USTATEFILE_H

// The line format of the per-user state file, kept apart from the application so that it
// can be tested and fuzzed on its own.
//
// Every line is key=value. Values come from outside (file and folder names, titles, the
// service's ids) and may hold any byte, but a line break inside one would split its line
// and let the rest pose as another key. So a value that holds a control character (a byte
// below 32, or 127) is written as key*=value with each such byte and each "%" written as
// "%" and two upper-case hexadecimal digits; every other value is written as it is, byte
// for byte, as older versions wrote it. A file therefore never holds a control character
// inside a value, and a file written before the escaped form existed reads exactly as it
// always did: only a starred key is ever decoded. An older program ignores starred keys.

#include <cstdio>
#include <string>

// Whether `value` can only be stored in the escaped form.
int uStateNeedsEscape(const char* value);

// A new array holding `value` with every control byte and every "%" as "%XX".
char* uStateEscape(const char* value);

// Decodes `text` in place: every "%XX" becomes its byte. A "%" that is not followed by two
// hexadecimal digits, and "%00", stay as they are. Returns `text`.
char* uStateUnescape(char* text);

// Appends the line for `key` and `value` to `out`: key=value, or key*=escaped.
void uStateAppendRecord(std::string* out, const char* key, const char* value);

// Takes one line (its newline removed) apart in place: the key ends at the first "=" and
// loses a trailing "*", whose value is then decoded. Returns the value and sets `*key`, or
// returns null for a line without "=".
char* uStateSplitLine(char* line, const char** key);

// Reads every line of `file` and hands its key and value (decoded, and the callee's to
// change) to `line`; a line without "=" is skipped. Lines may be of any length; only the
// newline is taken off, so a last line without one keeps all of its characters.
typedef void (*uStateLineCB)(const char* key, char* value, void* data);
void uStateReadLines(FILE* file, uStateLineCB line, void* data);

// Reads a decimal number the way the state file holds one: blanks, an optional sign,
// digits, then nothing but white space. Returns 1 and sets `*result` when the text is such
// a number and it lies in [min, max]; otherwise 0 and `*result` is untouched. The number
// is read in 64 bits, so a value too large for an int is refused rather than wrapped.
int uStateReadNumber(const char* text, long long min, long long max, long long* result);

// Reads the value of "uploadID", "base;next;limit". Both numbers must be there and lie in
// 0..INT_MAX, or nothing is set and 0 is returned, so that a base never goes with another
// block's numbers. The numbers are the last two fields: a base holding ";" is kept whole.
// `*base` becomes a new array, or null for an empty base.
int uStateReadUploadID(const char* value, char** base, int* next, int* limit);

// Removes the temporaries that saves cut short left beside the state file `path` (named
// after it with a dot and six letters or digits, regular files of this user). Returns how
// many were removed.
int uStateRemoveLeftovers(const char* path);

// A new array holding `path` itself when it names a directory, else its nearest ancestor
// that does ("/" at the latest). A saved folder that has gone starts the browser there.
char* uNearestExistingDirectory(const char* path);

#endif
