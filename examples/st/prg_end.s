| prg_end.s - linked last, after the code and the tune: where the program's
| text ends, and after it the relocation table TOS reads there, a long of
| 0, since the program has no address to relocate.

        .text
        .globl text_end
        .even
text_end:
        .long   0
