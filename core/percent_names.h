// The expansion of %NAME% references in a text, as ExpandEnvironmentStringsW makes it,
// over whatever holds the values: the Linux stand-in of the seam reads the process's
// environment, the unit tests' fake its own table. Plain code: no system call here.
#ifndef MORVANE_CORE_PERCENT_NAMES_H
#define MORVANE_CORE_PERCENT_NAMES_H

#include "types.h"

// The value of the name of length units (not terminated), and its length in *valueLength;
// null when the name is not defined. The value need stay only until the next lookup.
typedef const char16_t* (*PercentNameLookup)(void* context, const char16_t* name, uint32 length,
                                             uint32* valueLength);

// A name is what stands between a "%" and the next one; a defined name becomes its
// value, an undefined one stays as written with both signs, and a "%" with no name after
// it (none follows, or the next unit is one) stays as a plain unit. Writes as much of the
// result as fits in cap - 1 units and terminates it (cap above 0); returns the units that
// the whole result needs with its terminator, so that only a result of at most cap is
// whole.
uint32 ExpandPercentNames(const char16_t* source, char16_t* buffer, uint32 cap, PercentNameLookup lookup,
                          void* context);

#endif
