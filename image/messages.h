// What the program says and what happened: every message box text and caption lives here, and
// the core reports what happened as an Outcome, one table away from its message.
#pragma once

namespace tornivel
{

// Captions of the message boxes.
inline constexpr const char* kCommandErrorCaption = "Command error.";
inline constexpr const char* kFatalErrorCaption = "Fatal error.";
inline constexpr const char* kWarningCaption = "Warning.";
inline constexpr const char* kConfirmationCaption = "Confirmation.";

// Texts.
inline constexpr const char* kProgrammerNotFound = "Programmer not found!";
inline constexpr const char* kMsgBadHexFile = "Bad HEX file.";
inline constexpr const char* kMsgNoIntelHex = "No Intel HEX format.";
inline constexpr const char* kMsgPoorData = "Poor data in file.";
inline constexpr const char* kMsgCrcError = "CRC error in file.";
inline constexpr const char* kMsgNotDefined = "Data not defined for PIC16F84.";
inline constexpr const char* kMsgNoChip = "No chip answers in the programmer.";
inline constexpr const char* kMsgWrongChip = "The chip in the programmer is not a PIC16F84.";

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
