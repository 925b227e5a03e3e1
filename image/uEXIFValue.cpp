/*
 * Defines the bytes per element that ReadValue multiplies by an entry's count.
 */
#include "image/uEXIFValue.h"

// Zero for types 0 and UNDEFINED, which ReadValue rejects before this lookup.
const int uEXIFValue::gTypeSizes[13] = {0, 1, 1, 2, 4, 8, 1, 0, 2, 4, 8, 4, 8};
