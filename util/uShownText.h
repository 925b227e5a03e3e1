#ifndef SENDRIFT_UTIL_USHOWNTEXT_H
#define SENDRIFT_UTIL_USHOWNTEXT_H

// File and folder names need not be UTF-8 (old cameras and systems wrote Latin-1), but the
// toolkit takes only UTF-8 and warns about anything else. Returns a new array, never null,
// released with delete[]: `bytes` as they are when they are UTF-8, otherwise read as
// Latin-1, which gives every byte a letter. Null gives an empty text.
char* uShownText(const char* bytes);

#endif
