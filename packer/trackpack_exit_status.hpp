#pragma once

#include "exit_status_meaning.hpp"

// Exit statuses of trackpack with their meanings, as the README and the manual
// page state them; a test holds both documents to this table.
enum trackpack_exit_status : int {
    trackpack_exit_ok = 0,
    trackpack_exit_usage = 2,
    trackpack_exit_unreadable = 3,
    trackpack_exit_wrong_kind = 4,
    trackpack_exit_bad_ym = 5,
    trackpack_exit_too_long = 6,
    trackpack_exit_unpackable = 7,
    trackpack_exit_output = 8,
    trackpack_exit_no_room = 9,
    trackpack_exit_no_memory = 10,
};

constexpr exit_status_meaning trackpack_exit_statuses[] = {
    {trackpack_exit_ok, "the track was written (with -tune, the tune's files; with -tap, the tape; with -prg, the "
                        "program; with -msx-rom, the cartridge; with -ay, -ay-cpc, -sndh or -kss, the file)"},
    {trackpack_exit_usage, "the command line is not valid (usage line printed)"},
    {trackpack_exit_unreadable, "the input cannot be opened or read, or an archive's data fail their CRC"},
    {trackpack_exit_wrong_kind,
     "the input is not of the kind the command line asks for: with -r or an output (-tune, -tap, -prg, -ay, -ay-cpc, "
     "-sndh, -msx-rom, -kss), not a YM file of register frames (YM2, YM3, YM3b, YM4, YM5, YM6) nor an archive that "
     "holds one (a MIX1 or YMT1 file of samples, or an archive, and trackpack was built without liblhasa); without "
     "them, a YM file, an LHA archive or a PSG log rather than a raw stream"},
    {trackpack_exit_bad_ym, "the YM file's length does not fit its streams (cut short, or a YM4, YM5 or YM6 file with "
                            "bytes past its streams or without End! at its end), or it was written with -debug"},
    {trackpack_exit_too_long, "the stream is longer than 65535 bytes, which a track's length field cannot hold; split "
                              "the stream (or, with -r or an output, the input or an archive's entry is larger than "
                              "any YM file of such streams, and is not read whole)"},
    {trackpack_exit_unpackable, "the stream cannot be written within the format's limits: it uses all 256 byte values, "
                                "and no phrase can carry any of them"},
    {trackpack_exit_output,
     "the output cannot be written, is the input itself (by any name, links included), the file standard input, output "
     "or error goes to, or a name under /dev or /proc, or exists and is not a regular file; with -tune, the same for "
     "each file it writes, or the directory exists and is not one, or cannot be made"},
    {trackpack_exit_no_room,
     "the target machine cannot play the tune: with -tap, -ay or -ay-cpc, its tracks and the streams' blocks do not "
     "fit the machine's memory beside the player; with -prg, the Atari ST program cannot play its frame rate (48 to "
     "200 Hz); with -sndh, no timer of the Atari ST gives its frame rate; with -msx-rom, the cartridge would pass the "
     "4 MB the mapper reaches or the streams' blocks do not fit the MSX's RAM; with -kss, the data and the blocks do "
     "not fit the file's memory; with -msx-rom or -kss, the frame rate is above 200; or this trackpack was built "
     "without that machine's player (its assembler was missing)"},
    {trackpack_exit_no_memory, "there was not enough memory to pack a stream, even one at a time; nothing was written"},
};
