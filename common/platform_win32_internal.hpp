#pragma once

// What the Win32 halves of the platform layer share among themselves; not
// for the programs.

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform_files.hpp"

namespace platform {
namespace detail {

std::wstring wide(const std::string& utf8);

std::string narrow(const wchar_t* text, int length = -1);

// The errno of a Windows error code: a failing Windows call sets errno
// where it fails, as a failing C library call does, so that errno is the one
// place a failure's cause is kept on both platforms and last_error() reads
// it alike.
int errno_of(DWORD code);

// A failed Windows call: its cause into errno, at once.
bool windows_failure();

bool is_separator(char c);

file_identity identity_from(HANDLE h);

HANDLE open_for_query(const std::string& name);

// A C stream over an open file handle; the handle is closed when no stream
// can be made of it.
FILE* stream_of(HANDLE h, int flags, const char* mode);

bool is_missing_error(DWORD e);

// Names that Windows takes for a device in every directory: CON, PRN, AUX,
// NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ and CONOUT$, in any case, with
// any extension and trailing dots or blanks ("nul.ym", "con.ym.").
bool is_device_name(const std::string& name);

}  // namespace detail
}  // namespace platform
