// The fixed messages of the plug-ins and the one form of error report.
#ifndef MORVANE_CORE_MESSAGES_H
#define MORVANE_CORE_MESSAGES_H

#include "types.h"

struct MessagePair {
    const char16_t* japanese;
    const char16_t* english;
};

extern const MessagePair MsgConfigLoadError;
extern const MessagePair MsgFileExecuteError;
extern const MessagePair MsgReloadConfig;
extern const MessagePair MsgTempFileDeleteError;    // image plug-in: a bitmap that stays
extern const MessagePair MsgTypeWithoutCommand;     // %u: the line of the type's pattern line
extern const char16_t MsgConvertedFileOpenError[];  // Japanese only, shown in every locale
extern const char16_t MsgPause[];
extern const char MsgHitEnter[14];                  // written as 14 bytes, no terminator

// In place of a code: report the calling thread's last error.
enum : uint32 { UseLastError = 0xFFFEFFFEu };

// Japanese when the low 16 bits of the user's locale are 0x0411, else English.
// Asks the system at every call.
const char16_t* SelectMessageText(const MessagePair& pair);

// Shows "message(code,detail)" and two line feeds, then the system's text for the code
// when the code is not 0, in a box with the plug-in's caption; waits for the user.
// detail may be null.
void ShowErrorBox(const char16_t* message, const char16_t* detail, uint32 code);

#endif
