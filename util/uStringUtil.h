#ifndef SENDRIFT_UTIL_USTRINGUTIL_H
#define SENDRIFT_UTIL_USTRINGUTIL_H

// Helpers on NUL-terminated byte strings. Every string these return is a fresh array made
// with new[]; the caller owns it and releases it with delete[] (or uEraseAndDeleteString
// for secrets). A null pointer means "no string", and copying an empty text yields null.

char* uCopyString(const char* s);
char* uCopyString(const char* s, int n);
void uConcatString(char** dst, const char* src);
int uEqual(const char* a, const char* b);
void uEraseAndDeleteString(char* s);
char* uGetHeader(char** cursor);
char* uSkipWS(char* s);
char* uURLEncode(const char* s);
char* uGenerateMimeBoundary();
char* uTail(char* path);
const char* uTail(const char* path);
char* uConcatNames(const char* dir, const char* name);
char* uSanitizePath(char* path);
char* uSanitizePath(const char* path);

#endif
