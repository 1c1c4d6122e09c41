/*
 * Wraps the two converters of text.h in the argument checks and error codes of the Windows calls.
 * Both public functions go through one template that takes the converter as a function pointer, so
 * the checks run in the same order for both.
 */
#include "utf8_code_page.h"

#include "sys.h"
#include "text.h"

namespace {

// Both directions; flags holds those that the code page does not take.
template <typename From, typename To>
int32 Convert(int32 (*convert)(const From*, int32, To*, int32, int32*), uint32 codePage, uint32 flags,
              const From* source, int32 length, To* buffer, int32 cap, uint32* lastError) {
    // Of the negative lengths only -1 passes; the converters themselves would take any other as
    // terminated input too.
    if (source == nullptr || length == 0 || length < -1 || cap < 0 || (cap > 0 && buffer == nullptr) ||
        (codePage != SysCodePageAnsi && codePage != SysCodePageUtf8)) {
        *lastError = SysErrorInvalidParameter;
        return 0;
    }
    if (flags != 0) {
        *lastError = SysErrorInvalidFlags;
        return 0;
    }
    int32 cut = 0;
    int32 count = convert(source, length, buffer, cap, &cut);
    if (cut) *lastError = SysErrorInsufficientBuffer;
    return count;
}

}  // namespace

int32 MultiByteToWideOverUtf8(uint32 codePage, uint32 flags, const char* source, int32 length, char16_t* buffer,
                              int32 cap, uint32* lastError) {
    // CP_UTF8 takes no flag but MB_ERR_INVALID_CHARS; the ANSI code page the four MB_ ones.
    uint32 allowed = codePage == SysCodePageUtf8 ? 0x8u : 0xFu;
    // Only the refused bits are passed on: flags of 0x9 leave 0x1 under UTF-8 and fail, but leave
    // 0 under the ANSI code page and pass.
    return Convert(DecodeUtf8, codePage, flags & ~allowed, source, length, buffer, cap, lastError);
}

int32 WideToMultiByteOverUtf8(uint32 codePage, const char16_t* source, int32 length, char* buffer, int32 cap,
                              uint32* lastError) {
    return Convert(EncodeUtf8, codePage, 0, source, length, buffer, cap, lastError);
}
