#pragma once

// One row of a program's table of exit statuses: the status and what it
// means, in the words the README and the manual page use. Every program
// keeps its rows in a constexpr array of these beside its status enum, and
// a test holds both documents to each table.
struct exit_status_meaning {
    int status;
    const char* meaning;
};
