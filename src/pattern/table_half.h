// A table's patterns fall in two halves, laid out and matched apart: the anchored patterns,
// which do not begin with a star and so must match from the first byte of the text, and the
// floating ones, which begin with a star. Most lines leave the anchored half at once, and the
// floating half is the one the search for required strings (required.h) concerns.
#pragma once

// An int underneath, as the index it is: passed and used as one, it costs nothing to widen.
enum class TableHalf : int { kAnchored, kFloating };

// Both halves, the anchored one first: the order in which they are laid out and matched.
inline constexpr TableHalf kTableHalves[] = {TableHalf::kAnchored, TableHalf::kFloating};

// The half of a pattern that does, or does not, begin with a star.
constexpr TableHalf HalfOf(bool begins_with_star) {
  return begins_with_star ? TableHalf::kFloating : TableHalf::kAnchored;
}

// One T for each half, indexed by the half. Trivial when T is: it may be cleared with memset
// and copied as bytes, and holds its two values side by side as T[2] would.
template <typename T>
struct PerHalf {
  T of[2];
  constexpr T& operator[](TableHalf h) { return of[static_cast<int>(h)]; }
  constexpr const T& operator[](TableHalf h) const { return of[static_cast<int>(h)]; }
};
