#!/usr/bin/python3
"""Writes MIDI files with mido, a writer independent of ours, into the
folder given: the cases midi_mido_test.cpp imports. 480 ticks a beat;
tempo 120 unless a file sets another."""
import sys

import mido

BEAT = 480


def track(*notes, tempo=None):
    """notes: (channel, key, start beat, beats); absolute times to deltas."""
    events = []
    for channel, key, start, length in notes:
        events.append((round(start * BEAT), 1, mido.Message('note_on', channel=channel, note=key, velocity=100)))
        events.append((round((start + length) * BEAT), 0, mido.Message('note_off', channel=channel, note=key)))
    for at, tempo_micros in tempo or []:
        events.append((round(at * BEAT), -1, mido.MetaMessage('set_tempo', tempo=tempo_micros)))
    events.sort(key=lambda e: (e[0], e[1]))
    result, now = mido.MidiTrack(), 0
    for at, _, message in events:
        result.append(message.copy(time=at - now))
        now = at
    return result


def save(folder, name, file_type, *tracks):
    midi = mido.MidiFile(type=file_type, ticks_per_beat=BEAT)
    midi.tracks.extend(tracks)
    midi.save(f'{folder}/{name}.mid')


def main(folder):
    save(folder, 'format0', 0, track((0, 60, 0, 1), (0, 62, 1, 0.5)))
    save(folder, 'tempo-change', 1, track(tempo=[(0, 500000), (2, 1000000)]),
         track((0, 64, 2, 1), (0, 65, 3, 1)))
    save(folder, 'chord', 1, track((2, 60, 0, 2), (3, 64, 0, 2), (4, 67, 0, 2)))
    save(folder, 'overlap', 1, track((0, 60, 0, 2), (0, 67, 1, 1)))
    save(folder, 'out-of-range', 0, track((0, 120, 0, 1), (0, 48, 0, 1)))


if __name__ == '__main__':
    main(sys.argv[1])
