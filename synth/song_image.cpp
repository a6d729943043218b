/*
 * Reads, checks and writes song images. parseSongImage checks the header in order (length, magic,
 * pattern count, reserved field, the version 2 clock, then the exact total size) and stops at the
 * first failure with one error; only then does it copy the tables into a SongTables and pass them
 * to validateSong, keeping the song only when no error is returned. loadSongImage reads a file
 * whole and uses its path as the error prefix. encodeSongImage writes the fields in the same order
 * parseSongImage reads them.
 */
#include "synth/song_image.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "synth/song_check.h"
#include "synth/units.h"

namespace synth {
namespace {

void writeLittle16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

LoadedSong parseSongImage(std::span<const uint8_t> bytes, std::string_view name) {
  LoadedSong result;
  // Appends "NAME: WHERE: WHAT" and returns a copy of result, so every early return carries
  // exactly that one error and no song.
  auto fail = [&](const std::string& where, const std::string& what) {
    result.errors.push_back(std::string(name) + ": " + where + ": " + what);
    return result;
  };
  // The 16-byte check comes first so the magic and the fields at bytes 8..15 can be read; the 4
  // extra version 2 bytes are checked only once the magic is known.
  if (bytes.size() < kSongImageHeaderBytes) {
    return fail("header", "the file is " + std::to_string(bytes.size()) +
                              " bytes long, shorter than the 16-byte header");
  }
  const bool clocked =
      std::memcmp(bytes.data(), kSongImageMagicClocked, sizeof kSongImageMagicClocked) == 0;
  if (!clocked && std::memcmp(bytes.data(), kSongImageMagic, sizeof kSongImageMagic) != 0) {
    return fail("byte 0", "not a song image (the magic \"SYNSONG1\" or \"SYNSONG2\" is missing)");
  }
  const size_t headerBytes = clocked ? kSongImageClockedHeaderBytes : kSongImageHeaderBytes;
  if (bytes.size() < headerBytes) {
    return fail("header", "the file is " + std::to_string(bytes.size()) +
                              " bytes long, shorter than the 20-byte header of version 2");
  }
  // The command and parameter sizes get no range check here; the exact size test below bounds
  // them.
  unsigned patterns = readLittle16(&bytes[8]);
  unsigned commands = readLittle16(&bytes[10]);
  unsigned parameters = readLittle16(&bytes[12]);
  if (patterns < 1 || patterns > kMaxPatterns) {
    return fail("byte 8", "pattern count " + std::to_string(patterns) + " is outside 1.." +
                              std::to_string(kMaxPatterns));
  }
  if (readLittle16(&bytes[14]) != 0) return fail("byte 14", "the reserved field must be 0");
  SongTables song;
  // Without these two fields, song.clock keeps what SongTables starts with, and its slots size the
  // order lists below.
  if (clocked) {
    song.clock = {static_cast<int>(readLittle16(&bytes[16])),
                  static_cast<int>(readLittle16(&bytes[18]))};
    const int tick = song.clock.samplesPerTick;
    if (tick < kMinSamplesPerTick || tick > kMaxSamplesPerTick) {
      return fail("byte 16", "a tick of " + std::to_string(tick) + " samples is outside " +
                                 std::to_string(kMinSamplesPerTick) + ".." +
                                 std::to_string(kMaxSamplesPerTick));
    }
    if (song.clock.slots < 1 || song.clock.slots > kMaxOrderSlots) {
      return fail("byte 18", std::to_string(song.clock.slots) + " order slots is outside 1.." +
                                 std::to_string(kMaxOrderSlots));
    }
  }
  const size_t orderBytes = static_cast<size_t>(kTrackCount) * song.clock.slots;
  // For example, version 1 with P=2, 64 slots, C=30 and M=40 needs 16 + 32 + 1024 + 30 + 40 + 62 =
  // 1204 bytes.
  size_t expected = headerBytes + kRowsPerPattern * patterns + orderBytes + commands + parameters +
                    2 * kDelayLengthEntries;
  // Exact equality rejects both missing and trailing bytes, so the copies below stay inside the
  // buffer.
  if (bytes.size() != expected) {
    std::string sizes = "P=" + std::to_string(patterns) + ", C=" + std::to_string(commands) +
                        ", M=" + std::to_string(parameters);
    if (clocked) sizes += ", S=" + std::to_string(song.clock.slots);
    return fail("header", "the header's sizes (" + sizes + ") make " + std::to_string(expected) +
                              " bytes, but the file has " + std::to_string(bytes.size()));
  }
  // The tables follow the header in file order; p advances past each after it is copied.
  const uint8_t* p = bytes.data() + headerBytes;
  song.patternTable.assign(p, p + kRowsPerPattern * patterns);
  p += kRowsPerPattern * patterns;
  song.orderList.assign(p, p + orderBytes);
  p += orderBytes;
  song.commandStream.assign(p, p + commands);
  p += commands;
  song.parameterStream.assign(p, p + parameters);
  p += parameters;
  for (int i = 0; i < kDelayLengthEntries; ++i) song.delayLengthTable[i] = readLittle16(p + 2 * i);

  result.errors = validateSong(song.view(), name);
  if (result.errors.empty()) result.song = std::move(song);
  return result;
}

LoadedSong loadSongImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LoadedSong result;
    result.errors.push_back(path + ": cannot open: " + std::strerror(errno));
    return result;
  }
  // The extra parentheses keep this a variable definition rather than a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Only bad() counts as a read failure; reaching the end of the file is how the read normally
  // stops.
  if (in.bad()) {
    LoadedSong result;
    result.errors.push_back(path + ": read error");
    return result;
  }
  return parseSongImage(bytes, path);
}

std::vector<uint8_t> encodeSongImage(const SongView& song) {
  const bool clocked = song.clock != kStandardClock;
  const char* magic = clocked ? kSongImageMagicClocked : kSongImageMagic;
  // Both magics are 8 bytes, so either one gives the same header length.
  std::vector<uint8_t> out(magic, magic + sizeof kSongImageMagic);
  writeLittle16(out, static_cast<unsigned>(song.patternCount));
  writeLittle16(out, song.commandLength);
  writeLittle16(out, song.parameterLength);
  // The reserved field, which parseSongImage requires to be 0.
  writeLittle16(out, 0);
  if (clocked) {
    writeLittle16(out, static_cast<unsigned>(song.clock.samplesPerTick));
    writeLittle16(out, static_cast<unsigned>(song.clock.slots));
  }
  out.insert(out.end(), song.patternTable, song.patternTable + song.patternCount * kRowsPerPattern);
  out.insert(out.end(), song.orderList, song.orderList + song.orderListBytes());
  out.insert(out.end(), song.commandStream, song.commandStream + song.commandLength);
  out.insert(out.end(), song.parameterStream, song.parameterStream + song.parameterLength);
  for (int i = 0; i < kDelayLengthEntries; ++i) writeLittle16(out, song.delayLengthTable[i]);
  return out;
}

}  // namespace synth
