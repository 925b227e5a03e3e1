// libFuzzer target for the Exif reader: the input is an Exif block as uImage keeps it
// (the APP1 payload, "Exif\0\0" first). The block is copied into a buffer of exactly its
// size so that AddressSanitizer catches any read past its end.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/uEXIFCracker.h"

namespace {

// Reads every byte of every value, as a real consumer would, and stops some walks early.
int Consume(int tag, uEXIFValue* value, void* data) {
  unsigned int* sum = static_cast<unsigned int*>(data);
  size_t n = (size_t)value->mCount * (size_t)uEXIFValue::gTypeSizes[value->mType];
  if (value->mType == uEXIFValue::kAscii) n++;
  for (size_t i = 0; i < n; i++) *sum += value->mData[i];
  return tag % 7 != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  char* block = new char[size ? size : 1];
  if (size) memcpy(block, data, size);
  unsigned int sum = 0;
  uEXIFCracker* reader = uEXIFCracker::NewEXIFCracker();
  reader->ProcessEXIF(block, (int)size, Consume, &sum);
  delete reader;
  delete[] block;
  return 0;
}
