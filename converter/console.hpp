#pragma once

// Everything the converter prints goes to standard output. With -q a run
// prints only what a failure prints: progress (the banner, the report, the
// progress lines, "Done.") is left out, and a failure drops the line break
// that would have ended an open progress line, so that it stands alone.

// A progress text, left out with -q.
void progress(bool quiet, const char* format, ...);

// A failure's text, always printed. With -q a leading line break is left out.
void failure(bool quiet, const char* format, ...);
