#include "image/messages.h"

#include "image/imageaccess.h"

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
        return {TORNIVEL_TEXT("tornivel", "Identification verify error."), kFatalErrorCaption};
    case Outcome::ConfigVerifyError:
        return {TORNIVEL_TEXT("tornivel", "Configuration verify error."), kFatalErrorCaption};
    case Outcome::CodeVerifyError:
        return {TORNIVEL_TEXT("tornivel", "CODE verify error."), kFatalErrorCaption};
    case Outcome::EepromVerifyError:
        return {TORNIVEL_TEXT("tornivel", "EEPROM verify error."), kFatalErrorCaption};
    case Outcome::CodeProgrammingFailure:
        return {TORNIVEL_TEXT("tornivel", "CODE programming failure."), kFatalErrorCaption};
    case Outcome::EepromProgrammingFailure:
        return {TORNIVEL_TEXT("tornivel", "EEPROM programming failure."), kFatalErrorCaption};
    case Outcome::IdentProgrammingFailure:
        return {TORNIVEL_TEXT("tornivel", "Identification programming failure."), kFatalErrorCaption};
    case Outcome::ConfigProgrammingFailure:
        return {TORNIVEL_TEXT("tornivel", "Configuration programming failure."), kFatalErrorCaption};
    case Outcome::CodeNotBlank:
        return {TORNIVEL_TEXT("tornivel", "CODE memory not blank.Rebuild PIC?"), kWarningCaption};
    case Outcome::EepromNotBlank:
        return {TORNIVEL_TEXT("tornivel", "EEPROM memory not blank.Rebuild PIC?"), kWarningCaption};
    case Outcome::EraseQuestion:
        return {TORNIVEL_TEXT("tornivel", "Do you wisch erase PIC?"), kConfirmationCaption};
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
    case Outcome::NotBlank:
        return {TORNIVEL_TEXT("tornivel", "Chip not blank."), kFatalErrorCaption};
    case Outcome::OthersErased:
        return {kOthersErasedText, kWarningCaption};
    case Outcome::CannotKeep:
        return {TORNIVEL_TEXT("tornivel",
                              "The chip is protected: the regions not written cannot be read to keep them."),
                kFatalErrorCaption};
    }
    return {nullptr, nullptr};
}

std::string fillIn(const std::string& pattern, const std::vector<std::string>& values)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (n < values.size()) {
                out += values[n];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

const std::vector<const char*>& textPatterns()
{
    static const std::vector<const char*> patterns = {kValueNotCorrect, kOpenFileText,      kPortText,
                                                      kCodeAddressText, kEepromAddressText, kMismatchText,
                                                      kChipIsAnother,   kChipOfUnknownId,   kChipWithoutId,
                                                      kUsedText,        kOthersErasedText};
    return patterns;
}

namespace
{
// The values of `text` filled into `pattern`, or false when the text is not of that pattern.
// Each literal piece after a value is the first one found from there on, the last one at the
// text's end: the values of these patterns (hex digits, an entry, a port) hold no such piece
// before their end, and a path, where it may, is the last value.
bool matchPattern(const std::string& pattern, const std::string& text, std::vector<std::string>& values)
{
    std::vector<std::string> pieces(1);
    std::vector<int> order;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            order.push_back(pattern[i + 1] - '1');
            pieces.emplace_back();
            ++i;
        } else {
            pieces.back() += pattern[i];
        }
    }
    if (order.empty() || text.compare(0, pieces[0].size(), pieces[0]) != 0) return false;
    std::vector<std::string> found(order.size());
    std::size_t at = pieces[0].size();
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::string& next = pieces[k + 1];
        std::size_t end;
        if (k + 1 == order.size()) {
            if (text.size() < at + next.size() ||
                text.compare(text.size() - next.size(), next.size(), next) != 0)
                return false;
            end = text.size() - next.size();
        } else {
            end = text.find(next, at);
            if (end == std::string::npos) return false;
        }
        found[static_cast<std::size_t>(order[k])] = text.substr(at, end - at);
        at = end + next.size();
    }
    values = std::move(found);
    return true;
}
} // namespace

PatternedText patternOf(const std::string& text)
{
    // Fixed texts that begin as a pattern does are themselves.
    for (const char* fixed : {kNoFileText, kFromDeviceText, kPortNone})
        if (text == fixed) return {text, {}};
    std::vector<std::string> values;
    for (const char* pattern : textPatterns())
        if (matchPattern(pattern, text, values)) return {pattern, std::move(values)};
    return {text, {}};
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
