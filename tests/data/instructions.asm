; Every mid-range instruction with a spread of operands, for the disassembler's test against
; gpdasm (gpasm -a inhx8m instructions.asm). Not a program to run.
        processor 16f84a
        radix   hex
        __CONFIG 0x3FF9         ; XT oscillator, power-up timer on, watchdog off
        org     0x000
        addwf   0x06, 0
        addwf   0x7F, 1
        andwf   0x03, 1
        clrf    0x0C
        clrf    0x7F
        clrw
        comf    0x20, 0
        decf    0x21, 1
        decfsz  0x0D, 1
        incf    0x0B, 0
        incfsz  0x4F, 1
        iorwf   0x05, 0
        movf    0x04, 1
        movf    0x00, 0
        movwf   0x06
        movwf   0x01
        nop
        rlf     0x0A, 1
        rrf     0x09, 0
        subwf   0x08, 1
        swapf   0x02, 0
        xorwf   0x06, 1
        bcf     0x03, 5
        bsf     0x03, 0
        btfsc   0x03, 2
        btfss   0x0B, 7
        bsf     0x06, 3
        bcf     0x05, 4
        addlw   0xFF
        andlw   0x0F
        call    0x3FF
        call    0x000
        clrwdt
        goto    0x123
        iorlw   0x80
        movlw   0x00
        movlw   0xA5
        retfie
        retlw   0x42
        return
        sleep
        sublw   0x10
        xorlw   0x55
        end
