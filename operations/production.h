// Production: chip after chip from one image, each with its own serial number, which a file
// keeps so that no number is used twice, even when a run is cut off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/imageaccess.h"

namespace tornivel
{

// Where the serial number goes in the image.
struct SerialPlace {
    enum Kind {
        IdWords,    // the four ID words, four bits each, the most significant first (as gpasm's __idlocs)
        RetlwTable, // `bytes` RETLW instructions from program word `address`, the low byte first
    } kind = IdWords;
    int address = 0;
    int bytes = 2;
};

// "START[:STEP]" (decimal, or hex with 0x): the first number and the step (1 unless given, never 0).
struct SerialRange {
    std::uint32_t start = 0;
    std::uint32_t step = 1;
};
std::optional<SerialRange> parseSerialRange(const std::string& text, std::string& error);
// "ADDR[:BYTES]" (hex with or without 0x or a trailing h; BYTES 1-4, 2 unless given): a RETLW table.
std::optional<SerialPlace> parseSerialPlace(const std::string& text, std::string& error);

// Whether `number` fits the place in the image's part; an empty string, or why not. A RETLW
// table may only replace blank words or other RETLWs (a table the program reads), never code.
std::string checkSerialPlace(ImageAccess& img, const SerialPlace& place, std::uint32_t number);
// Writes the number into the image at the place (checked first).
void putSerial(ImageAccess& img, const SerialPlace& place, std::uint32_t number);

// The file that holds the next serial number, as one decimal line. A number is taken by first
// writing the one after it (the file replaced whole), so that a run cut off anywhere after
// that skips a number rather than use one twice.
class SerialCounter
{
  public:
    explicit SerialCounter(std::string path) : m_path(std::move(path)) {}
    // Reads the file; the next number is its number, or `start` where there is no file yet.
    // An empty string, or what is wrong with the file.
    std::string load(std::uint32_t start);
    // Takes the next number: the file first gets the one `step` after it. An empty string, or
    // why the file could not be written (the number is then not taken).
    std::string take(std::uint32_t step, std::uint32_t& number);
    std::uint32_t next() const { return m_next; }
    const std::string& path() const { return m_path; }
    // Whether the file held the number (not `start`).
    bool fromFile() const { return m_fromFile; }

  private:
    std::string m_path;
    std::uint32_t m_next = 0;
    bool m_fromFile = false;
};

// The counter file beside a HEX file: "blink.hex" keeps its numbers in "blink.hex.serial".
std::string serialFileFor(const std::string& hexPath);

} // namespace tornivel
