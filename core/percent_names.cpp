#include "percent_names.h"

namespace {

// Appends units to the output, as far as they fit before its terminator; every unit
// counts towards what the result needs.
struct Output {
    char16_t* buffer;
    uint32 cap;
    uint32 needed;  // units of the result so far, without the terminator

    void Append(const char16_t* units, uint32 count) {
        for (uint32 i = 0; i < count; i++, needed++)
            if (needed + 1 < cap) buffer[needed] = units[i];
    }
};

}  // namespace

uint32 ExpandPercentNames(const char16_t* source, char16_t* buffer, uint32 cap, PercentNameLookup lookup,
                          void* context) {
    Output out = {buffer, cap, 0};
    for (const char16_t* s = source; *s != 0;) {
        const char16_t* close = nullptr;
        if (*s == u'%')
            for (const char16_t* t = s + 1; *t != 0 && close == nullptr; t++)
                if (*t == u'%') close = t;
        if (close == nullptr || close == s + 1) {
            out.Append(s++, 1);
            continue;
        }
        uint32 valueLength = 0;
        const char16_t* value = lookup(context, s + 1, (uint32)(close - s - 1), &valueLength);
        if (value != nullptr)
            out.Append(value, valueLength);
        else
            out.Append(s, (uint32)(close - s + 1));
        s = close + 1;
    }
    if (cap != 0) buffer[out.needed < cap ? out.needed : cap - 1] = 0;
    return out.needed + 1;
}
