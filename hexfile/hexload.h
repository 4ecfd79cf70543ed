// The Intel HEX loader: fills the memory image from a file's text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "hexfile/hexrecords.h"
#include "image/imageaccess.h"

namespace tornivel
{

struct HexLoadResult {
    enum Outcome { Loaded, NoEndRecord, Failed } outcome = Failed;
    tornivel::Outcome error = tornivel::Outcome::Done; // how it failed
    std::string message;                               // the failure's message; empty otherwise
    int trailingTextLine = 0; // the first line with text after its record's checksum (from 1), 0: none
    int line = 0;             // the line that failed (from 1); 0 when the file holds no line
    long badWordAddress = -1; // NotDefined: the word address that fits nowhere in the part
};

// Parses the lines and stores every word through the accessors as it is read, stopping at the end
// record or the first failure. The ranges are those of the part the image is laid out for. Does not clear the
// image: on failure the caller blanks it (loadHexFile does).
HexLoadResult parseHexLines(HexLineReader& lines, ImageAccess& image);
HexLoadResult parseHexInto(std::string_view text, ImageAccess& image);

// The Open command from the point a file has been chosen: NewFile, parse, and on failure the
// message ("Fatal error.") and NewFile again; on success panel 1 names the path.
HexLoadResult loadHexFile(std::string_view text, const std::string& path, ImageAccess& image, AppHost& host);

// Every location of the image, and the image as a HEX file the loader reads back to the same
// image (gpasm's INHX8M: the non-blank runs, then the end record).
ChipWords imageWords(ImageAccess& image);
std::string imageToHex(ImageAccess& image);

// The Open command once a file has been chosen: NewFile, then the file is read line by line and
// loaded as loadHexFile does. A file that cannot be opened or read, or is not a regular file,
// throws std::runtime_error with the message (the image already blank).
HexLoadResult openHexFile(const std::string& path, ImageAccess& image, AppHost& host);
// The same from an open stream (standard input), called `name` in messages and panel 1.
HexLoadResult openHexStream(std::FILE* stream, const std::string& name, ImageAccess& image, AppHost& host);

} // namespace tornivel
