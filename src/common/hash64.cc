#include "common/hash64.h"

uint64_t Hash64Update(uint64_t hash, const void* bytes, size_t n) {
  // FNV-1a, one byte at a time: the memo hashes a few kilobytes a run.
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; i++) {
    hash ^= p[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

uint64_t Hash64Finish(uint64_t hash) {
  // A final mix, so that texts which differ in their last byte differ in every bit.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  return hash;
}

uint64_t Hash64(const void* bytes, size_t n) {
  return Hash64Finish(Hash64Update(kHash64Start, bytes, n));
}
