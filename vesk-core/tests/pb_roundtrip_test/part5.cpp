// One slice of the random round-trip messages (see pb_roundtrip.hpp).
#include "pb_roundtrip.hpp"

template void pb_roundtrip::check_part<5>();
