/*
 * Holds the single chunk buffer behind every read_psg_events call, so two reads must not overlap.
 */
#include "psg_events.hpp"

unsigned char psg_event_chunk[psg_event_chunk_size];
