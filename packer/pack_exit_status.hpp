/*
 * Gives each way pack can end a number and a sentence that explains it. The enum supplies the
 * values that pack_main returns, and the table pairs each of them with its text, so a new status
 * needs an entry in both. The value 1 is not used.
 */
#pragma once

// Exit statuses of pack with their meanings, as the README and the manual
// page state them; a test holds both documents to this table.
enum pack_exit_status : int {
    pack_exit_ok = 0,
    pack_exit_usage = 2,
    pack_exit_unreadable = 3,
    pack_exit_not_ym = 4,
    pack_exit_cut_short = 5,
    pack_exit_too_long = 6,
    pack_exit_unpackable = 7,
    pack_exit_output = 8,
};

struct pack_exit_status_meaning {
    int status;
    const char* meaning;
};

// One row per enum value, in ascending order. The rows name the enumerators instead of repeating
// numbers, so a changed value carries over, but a changed condition in pack_main needs its text
// here edited by hand.
constexpr pack_exit_status_meaning pack_exit_statuses[] = {
    {pack_exit_ok, "the track was written"},
    {pack_exit_usage, "the command line is not valid (usage line printed)"},
    {pack_exit_unreadable, "the input cannot be opened or read, or an archive's data fail their CRC"},
    {pack_exit_not_ym,
     "-r was given, and the input is not a YM3/YM5 file nor an archive that holds one (or it is an archive, and "
     "pack was built without liblhasa)"},
    {pack_exit_cut_short, "the YM file is cut short"},
    {pack_exit_too_long,
     "the stream is longer than 65535 bytes, which a track's length field cannot hold; split the stream"},
    {pack_exit_unpackable,
     "the stream cannot be written within the format's limits: it uses all 256 byte values, and no phrase can carry "
     "any of them"},
    {pack_exit_output,
     "the output cannot be written, is the input itself (by any name, links included), or exists and is not a "
     "regular file"},
};
