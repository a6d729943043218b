// The MIDI file reader and writer: files written and read back, running
// status, skipped chunks and sysex, the tempo map, and malformed files,
// each failing at its byte with what was wrong.
#include "tools/midi_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using tools::midi::Event;
using tools::midi::File;

// Writes the low `count` bytes of value, most significant first: big(6, 4) gives 00 00 00 06.
Bytes big(uint32_t value, int count) {
  Bytes out;
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

// The length is given apart from the body, so a chunk can claim more bytes than it holds.
Bytes chunk(const char* type, const Bytes& body, uint32_t length) {
  Bytes out(type, type + 4);
  const Bytes size = big(length, 4);
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes chunk(const char* type, const Bytes& body) {
  return chunk(type, body, static_cast<uint32_t>(body.size()));
}

// The body is format, track count and division, each in two bytes, so the header chunk takes 14
// bytes. A following MTrk type starts at byte 14 and its body at byte 22.
Bytes header(int format, int tracks, int division = 96) {
  Bytes body = big(static_cast<uint32_t>(format), 2);
  for (const Bytes& b :
       {big(static_cast<uint32_t>(tracks), 2), big(static_cast<uint32_t>(division), 2)})
    body.insert(body.end(), b.begin(), b.end());
  return chunk("MThd", body);
}

// Appends b to a copy of a, so several chunks can be joined in one expression.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A zero delta and then the end-of-track meta event with no data.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

TEST(MidiFile, WrittenFilesReadBackAsTheyWere) {
  for (int format : {0, 1}) {
    File file;
    file.format = format;
    file.division = 384;
    tools::midi::Track first;
    // A tempo meta event with its three data bytes, followed by a text meta event.
    first.events.push_back({0, 0xFF, 0x51, 0, {0x07, 0xA1, 0x20}});
    first.events.push_back({0, 0xFF, 0x03, 0, {'p', 'a', 'd'}});
    first.events.push_back({0, 0x93, 60, 100, {}});
    // Event ticks are absolute. The writer stores the difference from the previous event, and
    // 200000 needs three variable-length bytes.
    first.events.push_back({200000, 0xC3, 5, 0, {}});  // a delta of three bytes
    first.events.push_back({200000, 0x83, 60, 0, {}});
    // The end lies 100000 ticks after the last event, so the end-of-track event carries a nonzero
    // delta.
    first.endTick = 300000;
    file.tracks.push_back(first);
    if (format == 1) {
      tools::midi::Track second;
      second.events.push_back({7, 0x9F, 127, 1, {}});
      second.endTick = 7;  // ends on its last event
      file.tracks.push_back(second);
    }
    SCOPED_TRACE(format);
    tools::Result<File> back = tools::midi::read(tools::midi::write(file));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->format, format);
    EXPECT_EQ(back->division, file.division);
    ASSERT_EQ(back->tracks.size(), file.tracks.size());
    for (size_t t = 0; t < file.tracks.size(); ++t) {
      EXPECT_EQ(back->tracks[t].endTick, file.tracks[t].endTick);
      ASSERT_EQ(back->tracks[t].events.size(), file.tracks[t].events.size());
      for (size_t i = 0; i < file.tracks[t].events.size(); ++i) {
        const Event& a = file.tracks[t].events[i];
        const Event& b = back->tracks[t].events[i];
        EXPECT_EQ(std::tie(a.tick, a.status, a.data1, a.data2, a.meta),
                  std::tie(b.tick, b.status, b.data1, b.data2, b.meta))
            << "track " << t << " event " << i;
      }
    }
  }
}

TEST(MidiFile, RunningStatusSysexAndOtherChunks) {
  const Bytes track = {
      0x00, 0x91, 60,   100,               // note on, channel 1
      0x10, 64,   100,                     // running status: another note on
      0x00, 0xF0, 0x03, 0x7E, 0x00, 0xF7,  // sysex, skipped
      0x20, 0x81, 60,   0,                 // note off
      0x00, 64,   0,                       // running status again
  };
  // The unknown chunk type is skipped, and the two bytes after the declared track are ignored.
  const Bytes bytes =
      header(1, 1) + chunk("XFIH", {1, 2, 3}) + chunk("MTrk", track + kEnd) + Bytes{0, 0};
  tools::Result<File> file = tools::midi::read(bytes);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_EQ(file->tracks.size(), 1u);
  const std::vector<Event>& events = file->tracks[0].events;
  // The sysex and the end-of-track event are not kept, which leaves four events. Their ticks add
  // the deltas 0, 16, 0, 32 and 0.
  ASSERT_EQ(events.size(), 4u);
  const std::vector<std::tuple<uint64_t, int, int>> expected = {
      {0, 0x91, 60}, {16, 0x91, 64}, {48, 0x81, 60}, {48, 0x81, 64}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(std::make_tuple(events[i].tick, int{events[i].status}, int{events[i].data1}),
              expected[i])
        << i;
  }
}

struct Malformed {
  const char* name;
  Bytes bytes;
  const char* expected;  // the start of the message, with its byte
};

TEST(MidiFile, MalformedFilesFailAtTheirByte) {
  const Bytes note = {0x00, 0x90, 60, 100};
  // The byte offsets follow from the 14-byte header. The format is at 8, the track count at 10 and
  // the division at 12. An MTrk length is at 18 and its body at 22, so one kEnd chunk ends the
  // file at 26, and in "event cut off" the 60 sits at byte 24.
  const std::vector<Malformed> cases = {
      {"empty", {}, "byte 0: the header chunk needs 8 bytes"},
      {"not a MIDI file", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0}, "byte 0: no MIDI file"},
      {"header too short", chunk("MThd", {0, 0, 0, 1}), "byte 4: header of 4 bytes"},
      {"header cut off", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, "byte 8: the header needs 6"},
      {"format 2", header(2, 1) + chunk("MTrk", kEnd), "byte 8: format 2"},
      {"format 7", header(7, 1) + chunk("MTrk", kEnd), "byte 8: format 7 is no MIDI format"},
      {"format 0 with two tracks", header(0, 2), "byte 10: format 0 holds one track, not 2"},
      {"no ticks", header(1, 1, 0) + chunk("MTrk", kEnd), "byte 12: 0 ticks per quarter note"},
      {"bad SMPTE rate", header(1, 1, 0xE928) + chunk("MTrk", kEnd), "byte 12: SMPTE division"},
      {"a track missing", header(1, 2) + chunk("MTrk", kEnd),
       "byte 26: the file ends after 1 of 2"},
      {"chunk header cut off", header(1, 1) + Bytes{'M', 'T', 'r'}, "byte 14: a chunk header"},
      {"length past the end", header(1, 1) + chunk("MTrk", kEnd, 40),
       "byte 22: a chunk of 40 bytes needs 40 bytes, 4 left"},
      {"event cut off", header(1, 1) + chunk("MTrk", {0x00, 0x90, 60}),
       "byte 24: channel message 0x90 needs 2 bytes, 1 left in the track 0"},
      {"time cut off", header(1, 1) + chunk("MTrk", note + Bytes{0x81}),
       "byte 27: an event's time needs 1 byte"},
      {"time over four bytes", header(1, 1) + chunk("MTrk", {0x81, 0x81, 0x81, 0x81, 0x01}),
       "byte 22: an event's time runs over four bytes"},
      {"running status without a status", header(1, 1) + chunk("MTrk", {0x00, 60, 100}),
       "byte 23: data byte 0x3C without a status"},
      {"running status after a meta event",
       header(1, 1) + chunk("MTrk", note + Bytes{0, 0xFF, 0x01, 0x01, 'x', 0x00, 62, 100}),
       "byte 32: data byte 0x3E without a status"},
      {"data byte with its top bit", header(1, 1) + chunk("MTrk", {0x00, 0x90, 60, 0x90}),
       "byte 25: channel message 0x90 has a data byte 0x90"},
      {"meta past its chunk", header(1, 1) + chunk("MTrk", {0x00, 0xFF, 0x03, 0x10, 'a'}),
       "byte 26: meta event 0x03 needs 16 bytes, 1 left"},
      {"tempo of two bytes", header(1, 1) + chunk("MTrk", {0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}),
       "byte 23: tempo event of 2 bytes, not 3"},
      {"tempo of zero", header(1, 1) + chunk("MTrk", {0x00, 0xFF, 0x51, 0x03, 0, 0, 0}),
       "byte 23: tempo of 0 microseconds"},
      {"sysex past its chunk", header(1, 1) + chunk("MTrk", {0x00, 0xF0, 0x05, 0x7E}),
       "byte 25: sysex needs 5 bytes, 1 left"},
      {"system status in a file", header(1, 1) + chunk("MTrk", {0x00, 0xF4}),
       "byte 23: status 0xF4 has no place in a file"},
  };
  for (const Malformed& c : cases) {
    // Each case must fail, and its message must start with the expected text, byte offset
    // included.
    tools::Result<File> file = tools::midi::read(c.bytes);
    ASSERT_FALSE(file) << c.name;
    EXPECT_TRUE(file.error().message.starts_with(c.expected))
        << c.name << ": " << file.error().message;
  }
}

TEST(MidiFile, TempoMapTurnsTicksIntoSeconds) {
  File file;
  file.division = 100;
  tools::midi::Track tempo;
  // 120 bpm until tick 200 (one second), then 60 bpm; a change in another
  // track counts as well.
  tempo.events.push_back({200, 0xFF, 0x51, 0, {0x0F, 0x42, 0x40}});
  file.tracks.push_back(tempo);
  tools::midi::Track other;
  other.events.push_back({400, 0xFF, 0x51, 0, {0x03, 0xD0, 0x90}});  // 250,000: 240 bpm
  file.tracks.push_back(other);
  const tools::midi::TimeMap time(file);
  const std::vector<std::pair<uint64_t, double>> cases = {{0, 0.0},   {100, 0.5}, {200, 1.0},
                                                          {300, 2.0}, {400, 3.0}, {500, 3.25}};
  for (const auto& [tick, seconds] : cases) EXPECT_DOUBLE_EQ(time.seconds(tick), seconds) << tick;
  // The first tempo is the earliest tempo event even when it is not at tick 0. A file without one
  // gives the 500000 µs default.
  EXPECT_EQ(time.firstMicrosPerQuarter(), 1000000u);
  EXPECT_EQ(tools::midi::TimeMap(File{}).firstMicrosPerQuarter(), 500000u);

  File smpte;
  smpte.framesPerSecond = 25;
  smpte.division = 40;  // a thousand ticks a second
  // 25 frames a second times 40 ticks a frame gives 1000 ticks a second, so 1500 ticks is 1.5 s.
  EXPECT_DOUBLE_EQ(tools::midi::TimeMap(smpte).seconds(1500), 1.5);
  // The SMPTE form must survive writing and reading, with frame rate and ticks per frame kept
  // apart.
  tools::Result<File> back = tools::midi::read(tools::midi::write(smpte));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->framesPerSecond, 25);
  EXPECT_EQ(back->division, 40);
}

}  // namespace
