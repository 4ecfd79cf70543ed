// The Intel HEX loader: fills the memory image from a file's text.
#pragma once

#include <string>
#include <string_view>

#include "hexfile/hexrecords.h"
#include "image/imageaccess.h"

namespace tornivel
{

struct HexLoadResult {
    enum Outcome { Loaded, NoEndRecord, Failed } outcome = Failed;
    std::string message; // the failure's message; empty otherwise
};

// Parses the text and stores every word through the accessors as it is read. Does not clear the
// image: on failure the caller blanks it (loadHexFile does).
HexLoadResult parseHexInto(std::string_view text, ImageAccess& image);

// The Open command from the point a file has been chosen: NewFile, parse, and on failure the
// message ("Fatal error.") and NewFile again; on success panel 1 names the path.
HexLoadResult loadHexFile(std::string_view text, const std::string& path, ImageAccess& image, AppHost& host);

// The Open command once a file has been chosen: NewFile, then the file is read (a file that
// cannot be read throws, the image already blank), then loaded as loadHexFile does.
HexLoadResult openHexFile(const std::string& path, ImageAccess& image, AppHost& host);

// Reads a whole file as bytes. Throws std::runtime_error with the platform's message when the
// file cannot be opened or read.
std::string readFileText(const std::string& path);

} // namespace tornivel
