; A program with nothing but code.
        processor 16f84
        radix   hex
        org     0x000
        movlw   0x3F
        movwf   0x0C
        sleep
        end
