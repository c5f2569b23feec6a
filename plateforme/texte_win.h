#pragma once
// UTF-8 inside the program, UTF-16 at the Win32 edge. For the *_win.cpp files only: the rest of
// the program never sees a wide string.

#include <optional>
#include <string>
#include <string_view>

namespace ardev {

// The text as UTF-16, whose c_str() is the zero-terminated string system calls take; nothing
// when the text holds a NUL character, which no system call could be given. Invalid UTF-8
// becomes U+FFFD.
std::optional<std::wstring> u16(std::string_view texte);

// UTF-16 from the system back to UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string u8(std::wstring_view texte);

// The system's message for a Windows error code (WinHTTP's own codes included): in English
// when the system has that text, else in the system's language, without trailing line breaks;
// "winapi error #N" when the system has no text for it.
std::string messageSysteme(unsigned long code);

}  // namespace ardev
