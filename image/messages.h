// What the program says and what happened: every message box text and caption lives here, and
// the core reports what happened as an Outcome, one table away from its message.
#pragma once

#include <string>
#include <vector>

// Marks a text the window shows, for the translation tools: lupdate finds it when it is run with
// -tr-function-alias QT_TRANSLATE_NOOP+=TORNIVEL_TEXT (scripts/translations). The text itself is
// unchanged; the core has no Qt.
#define TORNIVEL_TEXT(context, text) text

namespace tornivel
{

// Captions of the message boxes.
inline constexpr const char* kCommandErrorCaption = TORNIVEL_TEXT("tornivel", "Command error.");
inline constexpr const char* kFatalErrorCaption = TORNIVEL_TEXT("tornivel", "Fatal error.");
inline constexpr const char* kWarningCaption = TORNIVEL_TEXT("tornivel", "Warning.");
inline constexpr const char* kConfirmationCaption = TORNIVEL_TEXT("tornivel", "Confirmation.");

// Texts.
inline constexpr const char* kProgrammerNotFound = TORNIVEL_TEXT("tornivel", "Programmer not found!");
inline constexpr const char* kMsgBadHexFile = TORNIVEL_TEXT("tornivel", "Bad HEX file.");
inline constexpr const char* kMsgNoIntelHex = TORNIVEL_TEXT("tornivel", "No Intel HEX format.");
inline constexpr const char* kMsgPoorData = TORNIVEL_TEXT("tornivel", "Poor data in file.");
inline constexpr const char* kMsgCrcError = TORNIVEL_TEXT("tornivel", "CRC error in file.");
inline constexpr const char* kMsgNotDefined = TORNIVEL_TEXT("tornivel", "Data not defined for PIC16F84.");
inline constexpr const char* kMsgNoChip = TORNIVEL_TEXT("tornivel", "No chip answers in the programmer.");
inline constexpr const char* kMsgWrongChip =
    TORNIVEL_TEXT("tornivel", "The chip in the programmer is not a PIC16F84.");

// Texts with values in them, as a translation holds them: %1, %2 and %3 stand for the values,
// in the order fillIn is given them. A translation may put them in another order.
inline constexpr const char* kValueNotCorrect = TORNIVEL_TEXT("tornivel", "Value '%1' not correct.");
inline constexpr const char* kOpenFileText =
    TORNIVEL_TEXT("tornivel", " OPEN FILE: %1");                                  // the HEX file's path
inline constexpr const char* kPortText = TORNIVEL_TEXT("tornivel", "  Port: %1"); // the programmer's port
inline constexpr const char* kCodeAddressText = TORNIVEL_TEXT("tornivel", "CODE [Adr:%1H]");     // 4 digits
inline constexpr const char* kEepromAddressText = TORNIVEL_TEXT("tornivel", "EEPROM [Adr:%1H]"); // 2 digits
// Where a verify found the chip different: the chip's value, the image's, the address.
inline constexpr const char* kMismatchText = TORNIVEL_TEXT("tornivel", "chip %1, image %2 at %3H");
// Where a blank check found the chip used: the address, the value there.
inline constexpr const char* kUsedText = TORNIVEL_TEXT("tornivel", "first used at %1H: %2");
// A write of some regions on a part that every write erases whole: the regions it erases.
inline constexpr const char* kOthersErasedText =
    TORNIVEL_TEXT("tornivel", "The write erases the whole chip first: %1 will be blank. Write all the same?");
// The chip is not the part chosen: what it is, and the part's name.
inline constexpr const char* kChipIsAnother =
    TORNIVEL_TEXT("tornivel", "The chip in the programmer is a %1 (device ID %2h), not a %3.");
inline constexpr const char* kChipOfUnknownId =
    TORNIVEL_TEXT("tornivel", "The chip in the programmer has the device ID %1h, not a %2's.");
inline constexpr const char* kChipWithoutId =
    TORNIVEL_TEXT("tornivel", "The chip in the programmer has no device ID (a %1), not a %2.");

// `pattern` with %1 ... %9 replaced by `values` in one pass (a value's own "%2" stays as it is).
std::string fillIn(const std::string& pattern, const std::vector<std::string>& values);

// A text the core made, taken apart again: the pattern it was filled in from and its values; a
// fixed text is its own pattern, with no values. The window looks the pattern up in a
// translation and fills the values into what it finds.
struct PatternedText {
    std::string pattern;
    std::vector<std::string> values;
};
PatternedText patternOf(const std::string& text);
// The patterns patternOf knows.
const std::vector<const char*>& textPatterns();

// How a device operation or a file load ended, or which question it asks.
enum class Outcome {
    Done,               // finished as asked (a load: the end record was reached)
    Declined,           // a question was answered No
    Aborted,            // ended without a message (an unknown step)
    ProgrammerNotFound, // no programmer answered when the command began
    LinkLost,           // the adapter went away during the operation
    NoChip,             // nothing drives the data pin: an empty socket, or no programming voltage
    WrongChip,          // the device ID names another kind of chip
    IdentVerifyError,
    ConfigVerifyError,
    CodeVerifyError,
    EepromVerifyError,
    CodeProgrammingFailure,
    EepromProgrammingFailure,
    IdentProgrammingFailure,
    ConfigProgrammingFailure,
    CodeNotBlank,   // the write's rebuild questions
    EepromNotBlank, //
    EraseQuestion,  // the erase question
    BadHexFile,     // the loader's failures
    NoIntelHex,
    PoorData,
    CrcError,
    NotDefined,
    NotBlank,     // the blank check found a used location
    OthersErased, // the question before a write of some regions erases the rest
    CannotKeep,   // the regions to keep cannot be read (a protected chip)
};

struct OutcomeMessage {
    const char* text;    // null: nothing is shown
    const char* caption; // null with text
};

// The one table from outcome to its box.
OutcomeMessage messageOf(Outcome o);

// Whether an outcome is one of the loader's failures, one of the verify errors, or one of the
// programming failures.
bool isFileError(Outcome o);
bool isVerifyError(Outcome o);
bool isProgrammingFailure(Outcome o);

} // namespace tornivel
