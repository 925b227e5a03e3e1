/*
 * Computes the service's running checksum: each byte is added to mA and each new mA to mB, both
 * sums are reduced modulo 65521 at the end of every block, and GetChecksum packs the two into one
 * value.
 */
#include "protocol/uAdler32Checksum.h"

namespace {

const unsigned short kBlockSize = 256;
const unsigned short kModulus = 65521;

}  // namespace

uAdler32Checksum::uAdler32Checksum() : mA(1), mB(0) {}

void uAdler32Checksum::Update(const char* data, int length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  while (length > 0) {
    int block = length < kBlockSize ? length : kBlockSize;
    length -= block;
    while (block-- > 0) {
      mA = (unsigned short)(mA + *p++);
      mB = (unsigned short)(mB + mA);
    }
    mA = (unsigned short)(mA % kModulus);
    mB = (unsigned short)(mB % kModulus);
  }
}

unsigned uAdler32Checksum::GetChecksum() {
  // mB fills the high half and mA the low half. Update("a", 1) on a fresh object makes both 98,
  // giving 0x00620062; with no data the value is 1.
  return ((unsigned)mB << 16) | mA;
}
