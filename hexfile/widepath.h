// File names on Windows. The program keeps every name as UTF-8, as it came from the command
// line or the window; Windows takes names as UTF-16 in its wide calls (CreateFileW, _wfopen,
// ...), which reach every name a user can give, where the narrow calls reach only the names of
// the ANSI code page.
#pragma once

#ifdef _WIN32
#include <string>

namespace tornivel
{

// UTF-8 to UTF-16 (a byte that is no UTF-8 becomes U+FFFD), and back.
std::wstring widePath(const std::string& utf8);
std::string utf8Of(const std::wstring& wide);

} // namespace tornivel
#endif
