; Blinks an LED on RB0 of a PIC16F628A from its internal oscillator, with a routine above 0400h
; (past a 16F627A's program memory), ID words and EEPROM data. gpasm writes it as INHX32.
        processor 16f628a
        radix   hex
        ; INTOSC with RA6/RA7 as I/O, MCLR on, LVP off, brown-out off, power-up timer on,
        ; watchdog off, no protection
        __CONFIG 0x3F30
        __IDLOCS 0x628A

STATUS  equ     0x03
PORTB   equ     0x06
TRISB   equ     0x86
PCLATH  equ     0x0A
COUNT1  equ     0x20
COUNT2  equ     0x21
RP0     equ     5

        org     0x000
start   bsf     STATUS, RP0
        clrf    TRISB
        bcf     STATUS, RP0
loop    movlw   0x01
        xorwf   PORTB, f
        movlw   high delay
        movwf   PCLATH
        call    delay
        clrf    PCLATH
        goto    loop

        org     0x0500
delay   decfsz  COUNT1, f
        goto    delay
        decfsz  COUNT2, f
        goto    delay
        return

        org     0x2100
        de      0x62, 0x8A, "628A", 0
        end
