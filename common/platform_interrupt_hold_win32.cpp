#include "platform_interrupt_hold.hpp"

#include <windows.h>

namespace platform {

namespace {

constexpr DWORD close_wait = 4000;  // milliseconds: Windows ends a closing console's process after 5 s

CRITICAL_SECTION holds_lock;
INIT_ONCE holds_lock_made = INIT_ONCE_STATIC_INIT;
int holds = 0;
volatile LONG noted = 0;
HANDLE released = nullptr;  // set when the last hold goes

BOOL CALLBACK make_holds_lock(PINIT_ONCE, PVOID, PVOID*) {
    InitializeCriticalSection(&holds_lock);
    released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return TRUE;
}

// Called before the handler that removes a work file (handlers run last
// registered first): it notes the interrupt and waits for the hold to go,
// then lets the next handler end the program.
BOOL WINAPI hold_console_event(DWORD) {
    InterlockedExchange(&noted, 1);
    if (released) WaitForSingleObject(released, close_wait);
    return FALSE;
}

}  // namespace

interrupt_hold::interrupt_hold() {
    InitOnceExecuteOnce(&holds_lock_made, make_holds_lock, nullptr, nullptr);
    EnterCriticalSection(&holds_lock);
    if (holds++ == 0) {
        InterlockedExchange(&noted, 0);
        if (released) ResetEvent(released);
        SetConsoleCtrlHandler(hold_console_event, TRUE);
    }
    LeaveCriticalSection(&holds_lock);
}

interrupt_hold::~interrupt_hold() {
    EnterCriticalSection(&holds_lock);
    const bool last = --holds == 0;
    const bool came = interrupted();
    if (last) {
        if (released) SetEvent(released);
        SetConsoleCtrlHandler(hold_console_event, FALSE);
    }
    LeaveCriticalSection(&holds_lock);
    // The interrupt's own handler ends the program now; this thread waits
    // for it rather than go on as if none had come.
    if (last && came) {
        Sleep(close_wait);
        ExitProcess(128 + 2);
    }
}

bool interrupt_hold::interrupted() const {
    return InterlockedCompareExchange(&noted, 0, 0) != 0;
}

}  // namespace platform
