// Our own reader and writer rather than Debian's libsmf: fed malformed
// files under libFuzzer, libsmf printed its complaints on stderr through
// glib (a truncated event already does) instead of handing them back, and
// leaked the song it had begun on a broken tempo event, within a second;
// a command must say what is wrong in its own words, naming the byte. The
// format is small enough that checking every length here is the safer way.
#include "tools/midi_file.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

namespace tools::midi {
namespace {

// Formats a value for messages as 0x and at least two uppercase hex digits, so 10 gives 0x0A.
std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Reads within [position, end) and fails naming the offset in the file.
class Reader {
 public:
  // bytes holds the whole file, so every offset in a message is a file offset.
  Reader(std::span<const uint8_t> bytes, size_t position, size_t end)
      : bytes_(bytes), position_(position), end_(end) {}

  size_t position() const { return position_; }
  bool atEnd() const { return position_ >= end_; }

  Error error(size_t at, const std::string& what) const {
    return Error{"byte " + std::to_string(at) + ": " + what};
  }

  // `what` names the thing that did not fit, for the message.
  std::optional<Error> need(size_t count, std::string_view what) const {
    // Comparing the bytes left with count, rather than adding count to position_, cannot overflow
    // on a huge length taken from the file.
    if (end_ - position_ >= count) return std::nullopt;
    return error(position_, std::string(what) + " needs " + std::to_string(count) +
                                (count == 1 ? " byte" : " bytes") + ", " +
                                std::to_string(end_ - position_) + " left in the " + where_);
  }

  // byte, big and skip check no bounds themselves: each caller first asks need for the bytes it
  // takes.
  uint8_t byte() { return bytes_[position_++]; }
  uint32_t big(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | byte();
    return value;
  }
  void skip(size_t count) { position_ += count; }
  void unread() { --position_; }

  // A variable-length number: at most four bytes of seven bits.
  Result<uint32_t> variable(std::string_view what) {
    // Each byte adds its low seven bits and a clear top bit ends the number, so 0x81 0x00 gives
    // 128; failures name the number's first byte.
    const size_t start = position_;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (auto e = need(1, what)) return *e;
      const uint8_t b = byte();
      value = value << 7 | (b & 0x7Fu);
      if ((b & 0x80) == 0) return value;
    }
    return error(start, std::string(what) + " runs over four bytes");
  }

  void setWhere(std::string where) { where_ = std::move(where); }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_;
  size_t end_;
  std::string where_ = "file";
};

// Takes the status's kind with the channel bits cleared: program change and channel pressure carry
// one data byte, all other channel kinds two.
int dataBytesOf(uint8_t kind) {
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Decodes one track chunk into events at absolute ticks. Channel messages and meta events are
// kept, sysex is only length-checked, and End of Track stops reading.
Result<Track> readTrack(std::span<const uint8_t> bytes, size_t start, size_t end, int number) {
  Reader in(bytes, start, end);
  in.setWhere("track " + std::to_string(number));
  Track track;
  uint64_t tick = 0;
  uint8_t running = 0;  // the last channel status; 0 when there is none
  while (!in.atEnd()) {
    Result<uint32_t> delta = in.variable("an event's time");
    if (!delta) return delta.error();
    tick += *delta;
    const size_t at = in.position();
    if (auto e = in.need(1, "an event")) return *e;
    uint8_t status = in.byte();
    // A byte below 0x80 where a status belongs is running status: the last channel status repeats
    // and this byte is its first data byte.
    if (status < 0x80) {
      if (running == 0) {
        return in.error(at, "data byte " + hex(status) +
                                " without a status (running status before any channel message)");
      }
      status = running;
      in.unread();  // the byte read is the first data byte
    }
    if (status < 0xF0) {
      running = status;
      const int count = dataBytesOf(status & 0xF0);
      if (auto e = in.need(static_cast<size_t>(count), "channel message " + hex(status))) return *e;
      Event event{tick, status, 0, 0, {}};
      for (int i = 0; i < count; ++i) {
        const size_t dataAt = in.position();
        const uint8_t b = in.byte();
        // A data byte with the top bit set is refused rather than taken as a new status, so stored
        // data bytes are always below 0x80.
        if (b >= 0x80) {
          return in.error(dataAt, "channel message " + hex(status) + " has a data byte " + hex(b) +
                                      " with its top bit set");
        }
        (i == 0 ? event.data1 : event.data2) = b;
      }
      track.events.push_back(std::move(event));
      continue;
    }
    // System exclusive and meta events end running status.
    running = 0;
    if (status == 0xF0 || status == 0xF7) {
      Result<uint32_t> length = in.variable("a sysex length");
      if (!length) return length.error();
      if (auto e = in.need(*length, "sysex")) return *e;
      in.skip(*length);
      continue;
    }
    // Any other status from 0xF1 up, such as 0xF8, has no meaning in a file and fails.
    if (status != kMeta) return in.error(at, "status " + hex(status) + " has no place in a file");
    if (auto e = in.need(1, "a meta event's type")) return *e;
    const uint8_t type = in.byte();
    Result<uint32_t> length = in.variable("a meta event's length");
    if (!length) return length.error();
    if (auto e = in.need(*length, "meta event " + hex(type))) return *e;
    // A tempo must be exactly three bytes, so later code may read meta[0] to meta[2].
    if (type == kMetaTempo && *length != 3) {
      return in.error(at, "tempo event of " + std::to_string(*length) + " bytes, not 3");
    }
    const size_t dataAt = in.position();
    Event event{tick, kMeta, type, 0, {}};
    event.meta.assign(bytes.begin() + static_cast<long>(dataAt),
                      bytes.begin() + static_cast<long>(dataAt + *length));
    in.skip(*length);
    // A tempo of zero is refused: TimeMap would count no time for any tick under it.
    if (type == kMetaTempo && (event.meta[0] | event.meta[1] | event.meta[2]) == 0) {
      return in.error(at, "tempo of 0 microseconds a quarter note");
    }
    // End of Track is not stored as an event; it becomes endTick, and any bytes after it in the
    // chunk are ignored.
    if (type == kMetaEndOfTrack) {
      track.endTick = tick;
      return track;  // anything after it belongs to nothing
    }
    track.events.push_back(std::move(event));
  }
  // Without an End of Track the track ends at the last tick reached, which includes the deltas of
  // skipped sysex events.
  track.endTick = track.events.empty() ? tick : std::max(tick, track.events.back().tick);
  return track;
}

void putBig(std::vector<uint8_t>& out, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Splits value into seven-bit groups, lowest first, then writes them highest first with the top
// bit on all but the last: 128 gives 0x81 0x00, 0 gives one 0x00.
void putVariable(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

}  // namespace

// Checks the MThd header and its fields, then walks chunks until the header's count of MTrk chunks
// is read; other chunk types are skipped uncounted.
Result<File> read(std::span<const uint8_t> bytes) {
  Reader in(bytes, 0, bytes.size());
  if (auto e = in.need(8, "the header chunk")) return *e;
  if (!std::equal(bytes.begin(), bytes.begin() + 4, "MThd")) {
    return in.error(0, "no MIDI file: it starts without \"MThd\"");
  }
  in.skip(4);
  const uint32_t headerLength = in.big(4);
  if (headerLength < 6) {
    return in.error(4, "header of " + std::to_string(headerLength) + " bytes, fewer than 6");
  }
  if (auto e = in.need(headerLength, "the header")) return *e;
  File file;
  const uint32_t format = in.big(2);
  const uint32_t trackCount = in.big(2);
  const uint32_t division = in.big(2);
  in.skip(headerLength - 6);
  if (format == 2) return in.error(8, "format 2 (independent sequences) is not read");
  if (format > 2) return in.error(8, "format " + std::to_string(format) + " is no MIDI format");
  if (format == 0 && trackCount != 1) {
    return in.error(10, "format 0 holds one track, not " + std::to_string(trackCount));
  }
  file.format = static_cast<int>(format);
  // Top bit set means SMPTE time: the high byte is minus the frames a second as a signed byte, the
  // low byte ticks a frame, so 0xE728 gives 25 and 40.
  if ((division & 0x8000) != 0) {
    file.framesPerSecond = -static_cast<int8_t>(division >> 8);
    file.division = static_cast<int>(division & 0xFF);
    const int fps = file.framesPerSecond;
    if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || file.division == 0) {
      return in.error(12, "SMPTE division of " + std::to_string(fps) + " frames a second and " +
                              std::to_string(file.division) + " ticks a frame");
    }
  } else {
    file.division = static_cast<int>(division);
    if (file.division == 0) return in.error(12, "0 ticks per quarter note");
  }
  while (file.tracks.size() < trackCount) {
    const size_t at = in.position();
    if (in.atEnd()) {
      return in.error(at, "the file ends after " + std::to_string(file.tracks.size()) + " of " +
                              std::to_string(trackCount) + " tracks");
    }
    if (auto e = in.need(8, "a chunk header")) return *e;
    const bool isTrack = std::equal(bytes.begin() + static_cast<long>(at),
                                    bytes.begin() + static_cast<long>(at + 4), "MTrk");
    in.skip(4);
    const uint32_t length = in.big(4);
    if (auto e = in.need(length, "a chunk of " + std::to_string(length) + " bytes")) return *e;
    // Chunks of other types are for other readers.
    if (isTrack) {
      // The track's reader stops at the chunk's end, so no event runs into the next chunk.
      Result<Track> track = readTrack(bytes, in.position(), in.position() + length,
                                      static_cast<int>(file.tracks.size()));
      if (!track) return track.error();
      file.tracks.push_back(std::move(*track));
    }
    in.skip(length);
  }
  return file;
}

// Always writes a six-byte header, packing an SMPTE division back as read unpacks it; each body is
// built first so its length can precede it.
std::vector<uint8_t> write(const File& file) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
  putBig(out, 6, 4);
  putBig(out, static_cast<uint32_t>(file.format), 2);
  putBig(out, static_cast<uint32_t>(file.tracks.size()), 2);
  if (file.framesPerSecond != 0) {
    out.push_back(static_cast<uint8_t>(-file.framesPerSecond));
    out.push_back(static_cast<uint8_t>(file.division));
  } else {
    putBig(out, static_cast<uint32_t>(file.division), 2);
  }
  for (const Track& track : file.tracks) {
    std::vector<uint8_t> body;
    uint64_t tick = 0;
    for (const Event& event : track.events) {
      // The delta is this event's tick minus the previous one's, which is why events must come in
      // time order.
      putVariable(body, static_cast<uint32_t>(event.tick - tick));
      tick = event.tick;
      body.push_back(event.status);
      body.push_back(event.data1);
      if (event.status == kMeta) {
        putVariable(body, static_cast<uint32_t>(event.meta.size()));
        body.insert(body.end(), event.meta.begin(), event.meta.end());
      } else if (dataBytesOf(event.kind()) == 2) {
        body.push_back(event.data2);
      }
    }
    // End of Track falls at endTick, or right after the last event when endTick is earlier, so its
    // delta is never negative.
    putVariable(body, static_cast<uint32_t>(std::max(track.endTick, tick) - tick));
    body.insert(body.end(), {kMeta, kMetaEndOfTrack, 0});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    putBig(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// SMPTE time gives every tick one fixed span. Musical time turns the tempo events of all tracks
// into changes, each holding the seconds elapsed at its tick, from the default tempo at tick 0.
TimeMap::TimeMap(const File& file) : division_(file.division) {
  if (file.framesPerSecond != 0) {
    const double fps = file.framesPerSecond == 29 ? 30000.0 / 1001.0 : file.framesPerSecond;
    secondsPerTick_ = 1.0 / (fps * file.division);
    return;
  }
  std::vector<std::pair<uint64_t, uint32_t>> tempos;
  for (const Track& track : file.tracks) {
    for (const Event& event : track.events) {
      if (!event.isMeta(kMetaTempo)) continue;
      const uint32_t micros =
          static_cast<uint32_t>(event.meta[0] << 16 | event.meta[1] << 8 | event.meta[2]);
      tempos.emplace_back(event.tick, micros);
    }
  }
  // At one tick the later change wins, as it would when played.
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!tempos.empty()) first_ = tempos.front().second;
  changes_.push_back({0, kDefaultMicrosPerQuarter, 0.0});
  for (const auto& [tick, micros] : tempos) {
    const Change& last = changes_.back();
    // This change's time is the last change's time plus the ticks since it at the last tempo: at
    // division 96 and 500000 µs, tick 192 falls at 1.0 s.
    const double at =
        last.seconds + static_cast<double>(tick - last.tick) * last.micros * 1e-6 / division_;
    // A change at the same tick replaces the one before, and a tempo at tick 0 replaces the
    // default.
    if (tick == last.tick) changes_.pop_back();
    changes_.push_back({tick, micros, at});
  }
}

double TimeMap::seconds(uint64_t tick) const {
  // No changes means SMPTE time; otherwise the tick-0 entry gives a change at or before any tick,
  // so stepping back from upper_bound is always valid.
  if (changes_.empty()) return static_cast<double>(tick) * secondsPerTick_;
  auto after = std::upper_bound(changes_.begin(), changes_.end(), tick,
                                [](uint64_t t, const Change& c) { return t < c.tick; });
  const Change& c = *(after - 1);
  return c.seconds + static_cast<double>(tick - c.tick) * c.micros * 1e-6 / division_;
}

uint32_t TimeMap::firstMicrosPerQuarter() const {
  return first_;
}

}  // namespace tools::midi
