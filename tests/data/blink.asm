; Blinks an LED on RB0 with a software delay; configuration, ID words and EEPROM data included.
        processor 16f84
        radix   hex
        __CONFIG 0x3FF1         ; XT oscillator, power-up timer on, watchdog off, no code protection
        __IDLOCS 0x1234

STATUS  equ     0x03
PORTB   equ     0x06
TRISB   equ     0x86
COUNT1  equ     0x0C
COUNT2  equ     0x0D
RP0     equ     5

        org     0x000
start   bsf     STATUS, RP0
        clrf    TRISB
        bcf     STATUS, RP0
loop    movlw   0x01
        xorwf   PORTB, f
        call    delay
        goto    loop

delay   decfsz  COUNT1, f
        goto    delay
        decfsz  COUNT2, f
        goto    delay
        return

        org     0x2100
        de      0x55, 0xAA, "Hi", 0
        end
