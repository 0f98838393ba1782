#pragma once

// A stretch of work that an interrupt must not cut in two: several renames
// that stand or fall together. platform_interrupt_hold_posix.cpp and
// platform_interrupt_hold_win32.cpp give it.

namespace platform {

// While one lives, an interrupt (SIGINT, SIGTERM, SIGHUP and SIGPIPE; on
// Windows Ctrl+C, Ctrl+Break and closing the console) is noted rather than
// acted on, and interrupted() tells that one came, so that the work can be
// undone first. When the last hold goes, a noted interrupt takes its
// course: the program ends as the interrupt would have ended it. Holds
// are the process's: two at once hold until both have gone.
class interrupt_hold {
  public:
    interrupt_hold();
    ~interrupt_hold();
    interrupt_hold(const interrupt_hold&) = delete;
    interrupt_hold& operator=(const interrupt_hold&) = delete;
    bool interrupted() const;
};

}  // namespace platform
