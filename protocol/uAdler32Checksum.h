#ifndef SENDRIFT_PROTOCOL_UADLER32CHECKSUM_H
#define SENDRIFT_PROTOCOL_UADLER32CHECKSUM_H

// The service's 16-bit variant of Adler-32: both sums are kept in 16 bits and reduced
// modulo 65521 after every 256 bytes, so it parts from RFC 1950 once a sum passes 65535
// inside a block. Blocks restart with every Update call: feed the data in pieces whose
// sizes are multiples of 256 (the last piece excepted) to get the one-call value.
class uAdler32Checksum {
 public:
  uAdler32Checksum();

  void Update(const char* data, int length);
  unsigned GetChecksum();

  unsigned short mA;
  unsigned short mB;
};

#endif
