#include "image/messages.h"

namespace tornivel
{

OutcomeMessage messageOf(Outcome o)
{
    switch (o) {
    case Outcome::Done:
    case Outcome::Declined:
    case Outcome::Aborted:
        return {nullptr, nullptr};
    case Outcome::ProgrammerNotFound:
        return {kProgrammerNotFound, kCommandErrorCaption};
    case Outcome::LinkLost:
        return {kProgrammerNotFound, kFatalErrorCaption};
    case Outcome::NoChip:
        return {kMsgNoChip, kFatalErrorCaption};
    case Outcome::WrongChip:
        return {kMsgWrongChip, kFatalErrorCaption};
    case Outcome::IdentVerifyError:
        return {"Identification verify error.", kFatalErrorCaption};
    case Outcome::ConfigVerifyError:
        return {"Configuration verify error.", kFatalErrorCaption};
    case Outcome::CodeVerifyError:
        return {"CODE verify error.", kFatalErrorCaption};
    case Outcome::EepromVerifyError:
        return {"EEPROM verify error.", kFatalErrorCaption};
    case Outcome::CodeProgrammingFailure:
        return {"CODE programming failure.", kFatalErrorCaption};
    case Outcome::EepromProgrammingFailure:
        return {"EEPROM programming failure.", kFatalErrorCaption};
    case Outcome::IdentProgrammingFailure:
        return {"Identification programming failure.", kFatalErrorCaption};
    case Outcome::ConfigProgrammingFailure:
        return {"Configuration programming failure.", kFatalErrorCaption};
    case Outcome::CodeNotBlank:
        return {"CODE memory not blank.Rebuild PIC?", kWarningCaption};
    case Outcome::EepromNotBlank:
        return {"EEPROM memory not blank.Rebuild PIC?", kWarningCaption};
    case Outcome::EraseQuestion:
        return {"Do you wisch erase PIC?", kConfirmationCaption};
    case Outcome::BadHexFile:
        return {kMsgBadHexFile, kFatalErrorCaption};
    case Outcome::NoIntelHex:
        return {kMsgNoIntelHex, kFatalErrorCaption};
    case Outcome::PoorData:
        return {kMsgPoorData, kFatalErrorCaption};
    case Outcome::CrcError:
        return {kMsgCrcError, kFatalErrorCaption};
    case Outcome::NotDefined:
        return {kMsgNotDefined, kFatalErrorCaption};
    }
    return {nullptr, nullptr};
}

bool isFileError(Outcome o)
{
    return o >= Outcome::BadHexFile && o <= Outcome::NotDefined;
}

bool isVerifyError(Outcome o)
{
    return o >= Outcome::IdentVerifyError && o <= Outcome::EepromVerifyError;
}

bool isProgrammingFailure(Outcome o)
{
    return o >= Outcome::CodeProgrammingFailure && o <= Outcome::ConfigProgrammingFailure;
}

} // namespace tornivel
