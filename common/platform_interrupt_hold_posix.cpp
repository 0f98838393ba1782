#include "platform_interrupt_hold.hpp"

#include <signal.h>

#include <mutex>

namespace platform {

namespace {

constexpr int held_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int held_count = sizeof held_signals / sizeof held_signals[0];

// The actions in place before the first hold, put back by the last. A
// handler rather than a blocked mask, since the layer's other calls
// unblock the interrupts they block around their own steps.
std::mutex holds_lock;
int holds = 0;
struct sigaction before[held_count];
volatile sig_atomic_t noted = 0;

extern "C" void note_interrupt(int signal_number) {
    if (noted == 0) noted = signal_number;
}

}  // namespace

interrupt_hold::interrupt_hold() {
    const std::lock_guard<std::mutex> guard(holds_lock);
    if (holds++ > 0) return;
    noted = 0;
    struct sigaction note {};
    note.sa_handler = note_interrupt;
    sigemptyset(&note.sa_mask);
    for (int i = 0; i < held_count; ++i) sigaction(held_signals[i], &note, &before[i]);
}

interrupt_hold::~interrupt_hold() {
    const std::lock_guard<std::mutex> guard(holds_lock);
    if (--holds > 0) return;
    for (int i = 0; i < held_count; ++i) sigaction(held_signals[i], &before[i], nullptr);
    const int signal_number = noted;
    if (signal_number == 0) return;
    // Now as it would have come: the program's own handler, or the end.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal_number);
}

bool interrupt_hold::interrupted() const {
    return noted != 0;
}

}  // namespace platform
