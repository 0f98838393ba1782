/*
 * Pairs one small packed track with the text of its listing, as inline constants that several
 * sources can include without duplicate definitions; both describe the same track, so a change to
 * one must be carried into the other.
 */
#pragma once

// The documented 17-byte packed track and the listing it unpacks into.

#include <string>

#include "test_support.hpp"

// 00 06: track length 6; 03: three entries (0 -> 0x07, 10 -> 0x0F, 11 ->
// phrase 0); phrase 0 = 01 02; bits 0101 0110 0011 0000.
inline const bytes worked_example = {0x00, 0x06, 0x03, 0x01, 0x00, 0x07, 0x02, 0x02, 0x0F,
                                     0x82, 0x03, 0x00, 0x02, 0x01, 0x02, 0x56, 0x30};

// Header, mapper and phrase lines show the packed bytes as they are, but the data lines show
// unpacked values: six, matching the DW, the last two being phrase 0's 01 02. In entry 82, 03, 00
// the top bit of 82 marks a phrase, the low bits give a 2-bit code, 03 is that code (11), and 00
// is the phrase number, not a real byte. The blanks before most line ends are part of the text.
inline const std::string worked_listing = " DW 6 ; length of track \n"
                                          "; mapper for ym_register 0 \n"
                                          " DB $03 ; uses different bytes \n"
                                          " DB 01, 00, 07 ; bits, code, realbyte \n"
                                          " DB 02, 02, 0F ; bits, code, realbyte \n"
                                          " DB 82, 03, 00 ; bits, code, realbyte \n"
                                          "; Phrases follow (1) \n"
                                          " DB 02, 01, 02 \n"
                                          "; Data follows...\n"
                                          " DB $0F \n"
                                          " DB $07 \n"
                                          " DB $07 \n"
                                          " DB $07 \n"
                                          " DB $01 \n"
                                          " DB $02 \n";
