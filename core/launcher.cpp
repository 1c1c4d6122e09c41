#include "launcher.h"

#include "messages.h"
#include "sys.h"

LaunchPlan PlanLaunch(const char16_t* line) {
    LaunchPlan plan = {0, 0, SysCreateDefaultErrorMode, SysShowNormal};
    if (line[plan.skip] == u'&') {
        plan.checkExitCode = 1;
        plan.skip++;
    }
    if (line[plan.skip] == u'>') {
        plan.creationFlags |= SysDetachedProcess;
        plan.showWindow = SysShowHide;
        plan.skip++;
    }
    return plan;
}

int32 LaunchCommand(char16_t* line) {
    LaunchPlan plan = PlanLaunch(line);
    char16_t* command = line + plan.skip;
    SysProcess started = {nullptr, nullptr};
    if (!SysCreateProcess(command, plan.creationFlags, plan.showWindow, &started)) {
        // Taken before the message is chosen, which asks the system for the locale.
        uint32 error = SysGetLastError();
        ShowErrorBox(SelectMessageText(MsgFileExecuteError), command, error);
        return 0;
    }
    SysCloseHandle(started.thread);
    SysWaitForInputIdle(started.process, SysInfinite);
    SysWaitForSingleObject(started.process, kProcessEndWait);
    uint32 exitCode = 0;
    SysGetExitCodeProcess(started.process, &exitCode);
    SysCloseHandle(started.process);
    return !plan.checkExitCode || exitCode == 0;
}
