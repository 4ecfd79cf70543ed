#include "image/disasm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace tornivel
{

namespace
{

// Bit names shared by both families.
#define STATUS_BITS                                                                                          \
    {                                                                                                        \
        "C", "DC", "Z", "NOT_PD", "NOT_TO", "RP0", "RP1", "IRP"                                              \
    }
#define NO_BITS                                                                                              \
    {                                                                                                        \
    }

// The core registers answer in every bank (the data sheets' register file maps, DS35007 Figure
// 2-2 and DS40044 Figure 4-2); the headers list each once, at its bank 0 address.
constexpr RegisterName kF8x[] = {
    {0x000, "INDF", NO_BITS},
    {0x001, "TMR0", NO_BITS},
    {0x002, "PCL", NO_BITS},
    {0x003, "STATUS", STATUS_BITS},
    {0x004, "FSR", NO_BITS},
    {0x005, "PORTA", {"RA0", "RA1", "RA2", "RA3", "RA4"}},
    {0x006, "PORTB", {"RB0", "RB1", "RB2", "RB3", "RB4", "RB5", "RB6", "RB7"}},
    {0x008, "EEDATA", NO_BITS},
    {0x009, "EEADR", NO_BITS},
    {0x00A, "PCLATH", NO_BITS},
    {0x00B, "INTCON", {"RBIF", "INTF", "T0IF", "RBIE", "INTE", "T0IE", "EEIE", "GIE"}},
    {0x080, "INDF", NO_BITS},
    {0x081, "OPTION_REG", {"PS0", "PS1", "PS2", "PSA", "T0SE", "T0CS", "INTEDG", "NOT_RBPU"}},
    {0x082, "PCL", NO_BITS},
    {0x083, "STATUS", STATUS_BITS},
    {0x084, "FSR", NO_BITS},
    {0x085, "TRISA", {"TRISA0", "TRISA1", "TRISA2", "TRISA3", "TRISA4"}},
    {0x086, "TRISB", {"TRISB0", "TRISB1", "TRISB2", "TRISB3", "TRISB4", "TRISB5", "TRISB6", "TRISB7"}},
    {0x088, "EECON1", {"RD", "WR", "WREN", "WRERR", "EEIF"}},
    {0x089, "EECON2", NO_BITS},
    {0x08A, "PCLATH", NO_BITS},
    {0x08B, "INTCON", {"RBIF", "INTF", "T0IF", "RBIE", "INTE", "T0IE", "EEIE", "GIE"}},
};

#define F62XA_INTCON                                                                                         \
    {                                                                                                        \
        "RBIF", "INTF", "T0IF", "RBIE", "INTE", "T0IE", "PEIE", "GIE"                                        \
    }
#define F62XA_CORE(bank)                                                                                     \
    {bank | 0x00, "INDF", NO_BITS}, {bank | 0x02, "PCL", NO_BITS}, {bank | 0x03, "STATUS", STATUS_BITS},     \
        {bank | 0x04, "FSR", NO_BITS}, {bank | 0x0A, "PCLATH", NO_BITS},                                     \
    {                                                                                                        \
        bank | 0x0B, "INTCON", F62XA_INTCON                                                                  \
    }
#define F62XA_PORTB                                                                                          \
    {                                                                                                        \
        "RB0", "RB1", "RB2", "RB3", "RB4", "RB5", "RB6", "RB7"                                               \
    }
#define F62XA_TRISB                                                                                          \
    {                                                                                                        \
        "TRISB0", "TRISB1", "TRISB2", "TRISB3", "TRISB4", "TRISB5", "TRISB6", "TRISB7"                       \
    }
#define F62XA_OPTION                                                                                         \
    {                                                                                                        \
        "PS0", "PS1", "PS2", "PSA", "T0SE", "T0CS", "INTEDG", "NOT_RBPU"                                     \
    }

// Banks 2 and 3 mirror TMR0, PORTB, OPTION_REG and TRISB (DS40044 Figure 4-2).
constexpr RegisterName kF62xA[] = {
    F62XA_CORE(0x000),
    {0x001, "TMR0", NO_BITS},
    {0x005, "PORTA", {"RA0", "RA1", "RA2", "RA3", "RA4", "RA5", "RA6", "RA7"}},
    {0x006, "PORTB", F62XA_PORTB},
    {0x00C, "PIR1", {"TMR1IF", "TMR2IF", "CCP1IF", nullptr, "TXIF", "RCIF", "CMIF", "EEIF"}},
    {0x00E, "TMR1L", NO_BITS},
    {0x00F, "TMR1H", NO_BITS},
    {0x010, "T1CON", {"TMR1ON", "TMR1CS", "NOT_T1SYNC", "T1OSCEN", "T1CKPS0", "T1CKPS1"}},
    {0x011, "TMR2", NO_BITS},
    {0x012, "T2CON", {"T2CKPS0", "T2CKPS1", "TMR2ON", "TOUTPS0", "TOUTPS1", "TOUTPS2", "TOUTPS3"}},
    {0x015, "CCPR1L", NO_BITS},
    {0x016, "CCPR1H", NO_BITS},
    {0x017, "CCP1CON", {"CCP1M0", "CCP1M1", "CCP1M2", "CCP1M3", "CCP1Y", "CCP1X"}},
    {0x018, "RCSTA", {"RX9D", "OERR", "FERR", "ADEN", "CREN", "SREN", "RX9", "SPEN"}},
    {0x019, "TXREG", NO_BITS},
    {0x01A, "RCREG", NO_BITS},
    {0x01F, "CMCON", {"CM0", "CM1", "CM2", "CIS", "C1INV", "C2INV", "C1OUT", "C2OUT"}},
    F62XA_CORE(0x080),
    {0x081, "OPTION_REG", F62XA_OPTION},
    {0x085, "TRISA", {"TRISA0", "TRISA1", "TRISA2", "TRISA3", "TRISA4", "TRISA5", "TRISA6", "TRISA7"}},
    {0x086, "TRISB", F62XA_TRISB},
    {0x08C, "PIE1", {"TMR1IE", "TMR2IE", "CCP1IE", nullptr, "TXIE", "RCIE", "CMIE", "EEIE"}},
    {0x08E, "PCON", {"NOT_BOR", "NOT_POR", nullptr, "OSCF"}},
    {0x092, "PR2", NO_BITS},
    {0x098, "TXSTA", {"TX9D", "TRMT", "BRGH", nullptr, "SYNC", "TXEN", "TX9", "CSRC"}},
    {0x099, "SPBRG", NO_BITS},
    {0x09A, "EEDATA", NO_BITS},
    {0x09B, "EEADR", NO_BITS},
    {0x09C, "EECON1", {"RD", "WR", "WREN", "WRERR"}},
    {0x09D, "EECON2", NO_BITS},
    {0x09F, "VRCON", {"VR0", "VR1", "VR2", "VR3", nullptr, "VRR", "VROE", "VREN"}},
    F62XA_CORE(0x100),
    {0x101, "TMR0", NO_BITS},
    {0x106, "PORTB", F62XA_PORTB},
    F62XA_CORE(0x180),
    {0x181, "OPTION_REG", F62XA_OPTION},
    {0x186, "TRISB", F62XA_TRISB},
};

const RegisterSet kF8xSet{"PIC16F84, PIC16F84A, PIC16F83, PIC16C84", kF8x};
const RegisterSet kF62xASet{"PIC16F627A, PIC16F628A, PIC16F648A", kF62xA};

std::string hexNumber(unsigned value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*x", digits, value);
    return buf;
}

struct Decoded {
    const char* mnemonic;
    enum Form { None, File, FileDest, FileBit, Literal, Address, Tris, Word } form;
};

// The opcode table in the data sheets' order of bits, most specific first.
Decoded decode(std::uint16_t w)
{
    if (w == 0x0008) return {"return", Decoded::None};
    if (w == 0x0009) return {"retfie", Decoded::None};
    if (w == 0x0062) return {"option", Decoded::None}; // legacy: loads OPTION_REG from W
    if (w == 0x0063) return {"sleep", Decoded::None};
    if (w == 0x0064) return {"clrwdt", Decoded::None};
    if (w >= 0x0065 && w <= 0x0067) return {"tris", Decoded::Tris}; // legacy: TRIS of port 5-7
    if ((w & 0x3F9F) == 0x0000) return {"nop", Decoded::None};      // 00 0000 0xx0 0000
    if ((w & 0x3F80) == 0x0080) return {"movwf", Decoded::File};
    if ((w & 0x3F80) == 0x0100) return {"clrw", Decoded::None}; // 00 0001 0xxx xxxx
    if ((w & 0x3F80) == 0x0180) return {"clrf", Decoded::File};
    static const char* const kByteOps[16] = {nullptr, nullptr, "subwf", "decf",  "iorwf", "andwf",
                                             "xorwf", "addwf", "movf",  "comf",  "incf",  "decfsz",
                                             "rrf",   "rlf",   "swapf", "incfsz"};
    if ((w & 0x3000) == 0x0000) {
        const char* m = kByteOps[(w >> 8) & 0xF];
        return m ? Decoded{m, Decoded::FileDest} : Decoded{"dw", Decoded::Word};
    }
    if ((w & 0x3000) == 0x1000) {
        static const char* const kBitOps[4] = {"bcf", "bsf", "btfsc", "btfss"};
        return {kBitOps[(w >> 10) & 3], Decoded::FileBit};
    }
    if ((w & 0x3000) == 0x2000) return {(w & 0x0800) ? "goto" : "call", Decoded::Address};
    // 11 xxxx kkkk kkkk: the literal operations.
    switch ((w >> 8) & 0xF) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:
        return {"movlw", Decoded::Literal};
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7:
        return {"retlw", Decoded::Literal};
    case 0x8:
        return {"iorlw", Decoded::Literal};
    case 0x9:
        return {"andlw", Decoded::Literal};
    case 0xA:
        return {"xorlw", Decoded::Literal};
    case 0xC:
    case 0xD:
        return {"sublw", Decoded::Literal};
    case 0xE:
    case 0xF:
        return {"addlw", Decoded::Literal};
    default: // 11 1011: no instruction
        return {"dw", Decoded::Word};
    }
}

} // namespace

const RegisterName* RegisterSet::at(unsigned address) const
{
    for (const RegisterName& r : registers)
        if (r.address == address) return &r;
    return nullptr;
}

const RegisterSet& pic16F8xRegisters()
{
    return kF8xSet;
}

const RegisterSet& pic16F62xARegisters()
{
    return kF62xASet;
}

const RegisterSet* registerSetOf(std::string_view part)
{
    std::string p;
    for (char c : part)
        p += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (p.rfind("PIC", 0) == 0) p.erase(0, 3);
    for (const char* n : {"16F84", "16F84A", "16F83", "16C84"})
        if (p == n) return &kF8xSet;
    for (const char* n : {"16F627A", "16F628A", "16F648A"})
        if (p == n) return &kF62xASet;
    return nullptr;
}

std::string Instruction::text() const
{
    std::string t = mnemonic;
    if (!operands.empty()) {
        t.resize(std::max<std::size_t>(t.size() + 1, 8), ' ');
        t += operands;
    }
    if (!comment.empty()) t += "  ; " + comment;
    return t;
}

Instruction disassemble(std::uint16_t word, const RegisterSet* names)
{
    const std::uint16_t w = word & 0x3FFF;
    const Decoded d = decode(w);
    Instruction in;
    in.mnemonic = d.mnemonic;
    const unsigned f = w & 0x7F;
    // The register in bank 0, and the other one bank 1 has at the same place.
    const RegisterName* bank0 = names ? names->at(f) : nullptr;
    const RegisterName* bank1 = names ? names->at(0x80 | f) : nullptr;
    const bool sameInBoth = bank0 && bank1 && std::string_view(bank0->name) == bank1->name;
    const auto fileText = [&] {
        if (names && bank1 && !sameInBoth) in.comment = std::string("bank 1: ") + bank1->name;
        return bank0 ? std::string(bank0->name) : hexNumber(f, 2);
    };
    switch (d.form) {
    case Decoded::None:
        break;
    case Decoded::File:
        in.operands = fileText();
        break;
    case Decoded::FileDest: {
        const bool toFile = (w & 0x80) != 0;
        in.operands = fileText() + ", " + (names ? (toFile ? "F" : "W") : hexNumber(toFile, 1));
        break;
    }
    case Decoded::FileBit: {
        const unsigned b = (w >> 7) & 7;
        in.operands =
            fileText() + ", " + (bank0 && bank0->bits[b] ? std::string(bank0->bits[b]) : hexNumber(b, 1));
        if (!in.comment.empty() && bank1->bits[b]) in.comment += std::string(", ") + bank1->bits[b];
        break;
    }
    case Decoded::Literal:
        in.operands = hexNumber(w & 0xFF, 2);
        break;
    case Decoded::Address:
        in.operands = hexNumber(w & 0x7FF, 4);
        break;
    case Decoded::Tris: {
        const RegisterName* port = names ? names->at(w & 7) : nullptr;
        in.operands = port ? std::string(port->name) : hexNumber(w & 7, 2);
        break;
    }
    case Decoded::Word:
        in.operands = hexNumber(w, 4);
        break;
    }
    return in;
}

std::string disassemblyListing(ImageAccess& image, int words, const RegisterSet* names)
{
    int used = words;
    while (used > 0 && image.GetCode(used - 1) == 0x3FFF)
        --used;
    std::string out;
    char head[32];
    for (int a = 0; a < used; ++a) {
        const std::uint16_t w = static_cast<std::uint16_t>(image.GetCode(a));
        std::snprintf(head, sizeof head, "%04X  %04X  ", static_cast<unsigned>(a), static_cast<unsigned>(w));
        out += head + disassemble(w, names).text() + "\n";
    }
    if (used < words) {
        std::snprintf(head, sizeof head, "%04X-%04X", static_cast<unsigned>(used),
                      static_cast<unsigned>(words - 1));
        out += std::string(head) + "  blank (3FFF)\n";
    }
    return out;
}

} // namespace tornivel
