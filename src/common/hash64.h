// A 64-bit hash of bytes, the same on every host: it tells whether a file's bytes are still
// the ones a run saw (a memo compares it from one run to the next, so it must never change).
// Not a defence against someone who chooses bytes to collide; it tells accidents apart.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint64_t kHash64Start = 0xcbf29ce484222325ull;

// Goes on from `hash` (kHash64Start for the first bytes) over n more bytes. Hashing a text in
// pieces gives what hashing it whole gives.
uint64_t Hash64Update(uint64_t hash, const void* bytes, size_t n);

// The hash of n bytes, finished so that near inputs give far apart values.
uint64_t Hash64(const void* bytes, size_t n);
// The finish applied to a hash made with Hash64Update.
uint64_t Hash64Finish(uint64_t hash);
