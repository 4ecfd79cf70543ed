; A code-protected program with the watchdog on and an RC oscillator.
        processor 16f84
        radix   hex
        __CONFIG 0x000F         ; code protection on, PWRTE off, WDT on, RC
        __IDLOCS 0x0A0B

        org     0x000
        goto    main
        org     0x004
isr     retfie
main    clrwdt
        goto    main

        org     0x3FF
        nop
        end
