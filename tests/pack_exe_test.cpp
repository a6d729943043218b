// The packed demo's codec: what the encoder writes, both decoders give back
// byte for byte, reading and writing nothing past their ends: the readable
// one (host/tiny/pack_decode.h) and the one the demo starts in
// (host/tiny/unpack_stub.cpp, assembled here natively and called as Windows
// x64 code). And it is small where the input repeats.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/tiny/pack_codec.h"
#include "host/tiny/pack_decode.h"

// The stub is declared with the Windows x64 calling convention so this test can call it directly;
// its parameters match those of pack::decode, so unpackWith can drive either decoder.
extern "C" __attribute__((ms_abi)) void tinyUnpack(uint8_t* out, const uint8_t* in,
                                                   uint16_t* models, uint32_t size);

namespace {

using Bytes = std::vector<uint8_t>;
namespace pack = host::tiny::pack;

// The same seed always gives the same bytes. Each value is taken modulo alphabet, so alphabet 4
// yields only bytes 0 to 3, which is what the "few symbols" case relies on.
Bytes randomBytes(size_t count, uint32_t seed, int alphabet = 256) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % alphabet);
  return bytes;
}

// This test's own program: machine code and data like the demo's image.
Bytes ownCode() {
  // This reads the running test binary through the Linux /proc path, so the input is real compiled
  // code.
  std::ifstream in("/proc/self/exe", std::ios::binary);
  Bytes bytes(std::istreambuf_iterator<char>(in), {});
  // Binaries larger than 48 KiB are cut to that size; smaller ones are kept whole.
  if (bytes.size() > 48 * 1024) bytes.resize(48 * 1024);
  return bytes;
}

// The output between guard bytes, the zero before it that the stub reads
// as the first literal's context, and the models dirty: the decoders must
// set them up themselves.
template <typename Decoder>
Bytes unpackWith(Decoder decoder, const Bytes& packed, size_t size) {
  // Exactly the bytes written: the decoder must not read past them.
  Bytes input(packed);
  // This asks for capacity equal to size, so a read past the packed bytes falls outside the
  // allocation rather than into spare capacity.
  input.shrink_to_fit();
  // There is one byte before the output and one guard byte after it. For size 0 this is just {0,
  // 0xA5}, and the returned slice is empty.
  Bytes out(size + 2, 0xA5);
  out.front() = 0;
  // Filling with 0xFFFF means a decoder that reuses whatever the models hold, instead of starting
  // them itself, decodes wrong bytes.
  std::vector<uint16_t> models(pack::kModelCount, 0xFFFF);
  decoder(out.data() + 1, input.data(), models.data(), static_cast<uint32_t>(size));
  EXPECT_EQ(out.back(), 0xA5) << "written past the end";
  // Both outer bytes are dropped. Only the trailing guard is checked; the leading zero is not.
  return Bytes(out.begin() + 1, out.end() - 1);
}

struct Case {
  std::string name;
  Bytes input;
  // At most this many bytes packed, for inputs that repeat; 0: no bound
  // but the input's own size and a little.
  size_t atMost = 0;
};

// Each input probes a different kind of redundancy, and a case may carry an upper bound on its
// packed size.
std::vector<Case> cases() {
  Bytes text;
  // The i % 7 and i % 13 variants make the whole sequence of lines repeat every 91 lines, giving
  // long, distant matches.
  for (int i = 0; i < 200; ++i) {
    const std::string line = "float d" + std::to_string(i % 7) + "=length(p-vec3(" +
                             std::to_string(i % 13) + ".,1.,0.));";
    text.insert(text.end(), line.begin(), line.end());
  }
  Bytes period3;
  for (int i = 0; i < 3000; ++i) period3.push_back(static_cast<uint8_t>("abc"[i % 3]));
  // The layout is 5000 zeros, 1000 random bytes, 3000 bytes of 0xFF, then the same 1000 random
  // bytes again. The repeat can be coded as a match, so the bound is about one copy of the noise
  // plus 200.
  Bytes runsThenRandom(5000, 0);
  const Bytes noise = randomBytes(1000, 7);
  runsThenRandom.insert(runsThenRandom.end(), noise.begin(), noise.end());
  runsThenRandom.insert(runsThenRandom.end(), 3000, 0xFF);
  runsThenRandom.insert(runsThenRandom.end(), noise.begin(), noise.end());
  // Worked bound: 4096 bytes drawn from 4 values carry 2 bits each, which is 1024 bytes, plus 64
  // bytes of slack.
  return {
      {"empty", {}, 8},
      {"one byte", {0x42}, 8},
      {"a run of zeros", Bytes(20000, 0), 40},
      {"a run of one byte value", Bytes(777, 0xCC), 30},
      {"period three", period3, 40},
      {"random", randomBytes(4096, 1), 0},
      {"few symbols", randomBytes(4096, 2, 4), 4096 / 4 + 64},
      {"runs, noise and the noise again", runsThenRandom, 1000 + 200},
      {"shader-like text", text, text.size() / 4},
      {"machine code", ownCode(), 0},
  };
}

TEST(PackCodec, RoundTripsThroughBothDecoders) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Bytes packed = pack::encode(c.input);
    EXPECT_EQ(unpackWith(pack::decode, packed, c.input.size()), c.input);
    EXPECT_EQ(unpackWith(tinyUnpack, packed, c.input.size()), c.input);
    // With no explicit bound the limit is input + input/32 + 8. For the 4096 random bytes that is
    // 4096 + 128 + 8 = 4232.
    EXPECT_LE(packed.size(), c.atMost != 0 ? c.atMost : c.input.size() + c.input.size() / 32 + 8);
  }
}

}  // namespace

#ifdef PACK_EXE_PROGRAM
namespace {

// This reads a little-endian word. The top byte is widened to uint32_t before the 24-bit shift so
// that bytes of 0x80 and above are not shifted into int's sign bit. at() throws if the word runs
// past the end.
uint32_t get32(const Bytes& b, size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | uint32_t{b.at(at + 3)} << 24;
}

// The vector grows if needed, then the low `bytes` bytes of value are written little-endian.
// Despite the name, this also writes 2- and 8-byte fields.
void set32(Bytes& b, size_t at, uint64_t value, int bytes = 4) {
  if (b.size() < at + bytes) b.resize(at + bytes, 0);
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

struct TestSection {
  std::string name;
  uint32_t rva;
  uint32_t virtualSize;
  Bytes data;
};

// A 64-bit executable the way the tiny build links one: fixed base, no
// relocations, sections at 0x1000 steps, file alignment 0x200.
Bytes makeExe(const std::vector<TestSection>& sections, uint32_t entry, uint32_t imports) {
  // The PE header sits at 0x40. The optional header follows the 4-byte signature and the 20-byte
  // file header, and the section table follows the 0xF0-byte optional header, at 0x130.
  const uint32_t pe = 0x40, optional = pe + 24, table = optional + 0xF0;
  // All headers fit in one 0x200 block: from 0x130, the 208 bytes left hold five 40-byte section
  // entries.
  Bytes f(0x200, 0);
  f[0] = 'M';
  f[1] = 'Z';
  set32(f, 0x3C, pe);
  set32(f, pe, 0x4550);
  set32(f, pe + 4, 0x8664, 2);
  set32(f, pe + 6, sections.size(), 2);
  set32(f, pe + 20, 0xF0, 2);
  // Bit 0 of these characteristics marks relocations as stripped; the relocatable case in
  // RefusesWhatItCannotPack clears it.
  set32(f, pe + 22, 0x22F, 2);
  set32(f, optional, 0x20B, 2);
  set32(f, optional + 16, entry);
  set32(f, optional + 24, 0x140000000, 8);
  set32(f, optional + 32, 0x1000);
  set32(f, optional + 36, 0x200);
  set32(f, optional + 68, 2, 2);  // a window program
  set32(f, optional + 108, 16);
  // The import data directory is entry 1 of the directories that start at optional + 112.
  set32(f, optional + 112 + 8, imports);
  set32(f, optional + 116 + 8, imports != 0 ? 40 : 0);
  uint32_t end = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    const TestSection& s = sections[i];
    const uint32_t at = table + static_cast<uint32_t>(i) * 40;
    std::copy(s.name.begin(), s.name.end(), f.begin() + at);
    set32(f, at + 8, s.virtualSize);
    set32(f, at + 12, s.rva);
    // Raw data is rounded up to the 0x200 file alignment, so 9100 bytes become 9216. A section
    // with no data gets raw size 0 and file offset 0, as .bss does.
    const uint32_t raw = (static_cast<uint32_t>(s.data.size()) + 0x1FF) & ~0x1FFu;
    set32(f, at + 16, raw);
    set32(f, at + 20, raw != 0 ? static_cast<uint32_t>(f.size()) : 0);
    if (raw != 0) {
      f.insert(f.end(), s.data.begin(), s.data.end());
      f.resize(f.size() + raw - s.data.size(), 0);
    }
    end = std::max(end, s.rva + s.virtualSize);
  }
  // SizeOfImage is the furthest section end, rounded up to 0x1000.
  set32(f, optional + 56, (end + 0xFFF) & ~0xFFFu);
  set32(f, optional + 60, 0x200);
  return f;
}

using Imports = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Import tables in the linker's order: descriptors, lookup tables, address
// tables, hint and name entries, library names. `addresses` gets where each
// library's address table is.
Bytes importTables(uint32_t rva, const Imports& imports, std::vector<uint32_t>& addresses) {
  // Each library needs one 8-byte slot per function plus a zero slot that ends its list.
  size_t entries = 0;
  for (const auto& library : imports) entries += library.second.size() + 1;
  // The descriptors take 20 bytes each, plus one all-zero descriptor to end the array. The lookup
  // and address tables come next, of equal size.
  const uint32_t lookup = static_cast<uint32_t>(20 * (imports.size() + 1));
  const uint32_t address = lookup + static_cast<uint32_t>(8 * entries);
  uint32_t names = address + static_cast<uint32_t>(8 * entries);
  // The zero fill means every terminator slot and the final descriptor are already zero. Hint and
  // name entries are then appended past names.
  Bytes t(names, 0);
  uint32_t slot = 0;
  for (size_t i = 0; i < imports.size(); ++i) {
    set32(t, 20 * i, rva + lookup + 8 * slot);
    set32(t, 20 * i + 16, rva + address + 8 * slot);
    addresses.push_back(rva + address + 8 * slot);
    for (const std::string& function : imports[i].second) {
      const uint32_t at = static_cast<uint32_t>(t.size());
      set32(t, at, 7, 2);  // the hint
      t.insert(t.end(), function.begin(), function.end());
      t.push_back(0);
      // Padding to an even size keeps each hint and name entry on an even address, which
      // PacksAnImageBehindTheDecoder checks.
      if (t.size() % 2) t.push_back(0);
      set32(t, lookup + 8 * slot, rva + at, 8);
      set32(t, address + 8 * slot, rva + at, 8);
      ++slot;
    }
    // This skips the library's terminating slot, left zero.
    ++slot;
  }
  // Library names go after all hint and name entries. Their addresses fill descriptor field +12.
  for (size_t i = 0; i < imports.size(); ++i) {
    set32(t, 20 * i + 12, rva + static_cast<uint32_t>(t.size()));
    t.insert(t.end(), imports[i].first.begin(), imports[i].first.end());
    t.push_back(0);
  }
  return t;
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The packed file's section bytes at `rva` (the import section is the
// one with bytes).
struct Packed {
  Bytes file;
  uint32_t rva = 0, raw = 0, rawSize = 0;
  uint8_t at(uint32_t address) const {
    // A failed expectation here reports an address outside the section's raw bytes. file.at still
    // throws if the offset passes the end of the file.
    EXPECT_TRUE(address >= rva && address - rva < rawSize) << std::hex << address;
    return file.at(raw + (address - rva));
  }
  uint32_t word(uint32_t address) const {
    return at(address) | at(address + 1) << 8 | at(address + 2) << 16 |
           uint32_t{at(address + 3)} << 24;
  }
  std::string text(uint32_t address) const {
    std::string s;
    while (at(address) != 0) s += static_cast<char>(at(address++));
    return s;
  }
};

TEST(PackExe, PacksAnImageBehindTheDecoder) {
  const Imports imports = {{"KERNEL32.dll", {"ExitProcess", "CreateThread"}},
                           {"OPENGL32.dll", {"glRects", "wglCreateContext", "wglMakeCurrent"}},
                           {"msvcrt.dll", {"_errno"}}};
  Bytes code = ownCode();
  code.resize(9000);
  // These trailing zeros are expected not to be packed; the size check further down expects 9000,
  // not 9100.
  code.insert(code.end(), 100, 0);  // zeroed statics at the end: the loader's
  std::vector<uint32_t> addresses;
  const Bytes tables = importTables(0x9000, imports, addresses);
  // .text is at 0x1000, .bss covers 0x4000 to 0x9000, and imports are at 0x9000. Entry 0x1234 is
  // where the stub must finally jump.
  const Bytes demo = makeExe({{".text", 0x1000, static_cast<uint32_t>(code.size()), code},
                              {".bss", 0x4000, 0x5000, {}},
                              {".idata", 0x9000, static_cast<uint32_t>(tables.size()), tables}},
                             0x1234, 0x9000);
  const Bytes decoder = {0x55, 0x48, 0x89, 0xE5, 0x90, 0x5D, 0xC3};
  // The stub's entry lies 4 bytes into its code; the call target checked below must land at that
  // same offset.
  const Bytes stub =
      makeExe({{".text", 0x1000, static_cast<uint32_t>(decoder.size()), decoder}}, 0x1004, 0);
  writeFile("pack_exe_demo.exe", demo);
  writeFile("pack_exe_stub.exe", stub);
  std::remove("pack_exe_packed.exe");
  ASSERT_EQ(std::system(PACK_EXE_PROGRAM
                        " pack_exe_demo.exe pack_exe_stub.exe pack_exe_packed.exe 2>/dev/null"),
            0);

  Packed p;
  p.file = readFile("pack_exe_packed.exe");
  ASSERT_GE(p.file.size(), 0x200u);
  EXPECT_EQ(p.file.size() % 0x200, 0u);
  EXPECT_LT(p.file.size(), demo.size());
  const uint32_t pe = get32(p.file, 0x3C), optional = pe + 24, table = optional + 0xF0;
  ASSERT_EQ(get32(p.file, pe), 0x4550u);
  ASSERT_EQ(p.file[pe + 6], 2);
  // The image's place, bytes from the loader's zeros alone, then the
  // import section, with the bytes.
  EXPECT_EQ(get32(p.file, table + 12), 0x1000u);
  EXPECT_EQ(get32(p.file, table + 8), 0x8000u);
  EXPECT_EQ(get32(p.file, table + 16), 0u);
  // The second section's entry, 40 bytes further on, must be the import section at the end of the
  // file.
  p.rva = get32(p.file, table + 40 + 12);
  p.rawSize = get32(p.file, table + 40 + 16);
  p.raw = get32(p.file, table + 40 + 20);
  EXPECT_EQ(p.rva, 0x9000u);
  EXPECT_EQ(p.raw + p.rawSize, p.file.size());
  const uint32_t imageEnd = get32(p.file, optional + 56);
  EXPECT_GE(imageEnd, p.rva + get32(p.file, table + 40 + 8));
  EXPECT_EQ(imageEnd % 0x1000, 0u);

  // Every library and function by name, its address table where the code
  // expects it.
  const uint32_t descriptors = get32(p.file, optional + 112 + 8);
  ASSERT_EQ(descriptors, 0x9000u);
  for (size_t i = 0; i < imports.size(); ++i) {
    const uint32_t d = descriptors + static_cast<uint32_t>(20 * i);
    EXPECT_EQ(p.text(p.word(d + 12)), imports[i].first);
    // The address tables must stay where the original code expects to find the resolved functions.
    ASSERT_EQ(p.word(d + 16), addresses[i]);
    for (size_t k = 0; k <= imports[i].second.size(); ++k) {
      const uint32_t entry = p.word(addresses[i] + static_cast<uint32_t>(8 * k));
      if (k == imports[i].second.size()) {
        EXPECT_EQ(entry, 0u);
      } else {
        // The first 2 bytes of a hint and name entry are the hint, so the name starts 2 bytes in.
        EXPECT_EQ(p.text(entry + 2), imports[i].second[k]);
        EXPECT_EQ(entry % 2, 0u);
      }
    }
  }
  EXPECT_EQ(p.word(descriptors + 20 * static_cast<uint32_t>(imports.size()) + 16), 0u);

  // The entry: the decoder called on the packed image, then a jump to the
  // demo's entry.
  const uint32_t start = get32(p.file, optional + 16);
  // This resolves a 32-bit relative field: its address, plus 4, plus the stored displacement.
  // Negative displacements come out right through unsigned wraparound.
  auto target = [&](uint32_t field) { return field + 4 + p.word(field); };
  ASSERT_EQ(p.at(start + 4), 0x48);
  const uint32_t out = target(start + 7), in = target(start + 14);
  const uint32_t size = p.word(start + 27), call = target(start + 32);
  ASSERT_EQ(p.at(start + 40), 0xE9);
  EXPECT_EQ(target(start + 41), 0x1234u);
  EXPECT_EQ(out, 0x1000u);
  // The stub's decoder bytes must appear verbatim, with the call landing 4 bytes into them.
  for (size_t i = 0; i < decoder.size(); ++i) EXPECT_EQ(p.at(call - 4 + i), decoder[i]);
  EXPECT_EQ(size, 9000u);
  Bytes packed;
  // The packed stream runs from the decoder's input address to the end of the import section's raw
  // bytes.
  for (uint32_t a = in; a < p.rva + p.rawSize; ++a) packed.push_back(p.at(a));
  code.resize(size);
  EXPECT_EQ(unpackWith(pack::decode, packed, size), code);
}

TEST(PackExe, RefusesWhatItCannotPack) {
  const Bytes code(3000, 0x90);
  std::vector<uint32_t> addresses;
  const Bytes tables = importTables(0x3000, {{"A.dll", {"f"}}}, addresses);
  const Bytes stub = makeExe({{".text", 0x1000, 4, {0xC3, 0, 0, 0}}}, 0x1000, 0);
  struct Bad {
    std::string name;
    Bytes exe;
    std::string message;
  };
  // .bss placed after .idata makes the imports not the last section.
  Bytes noImportsLast = makeExe({{".text", 0x1000, 3000, code},
                                 {".idata", 0x2000, static_cast<uint32_t>(tables.size()), tables},
                                 {".bss", 0x4000, 0x100, {}}},
                                0x1000, 0x2000);
  Bytes relocatable = makeExe({{".text", 0x1000, 3000, code},
                               {".idata", 0x3000, static_cast<uint32_t>(tables.size()), tables}},
                              0x1000, 0x3000);
  // Clearing the relocations-stripped bit at pe + 22 marks the image as relocatable.
  relocatable[0x40 + 22] &= ~1;
  Bytes entryOutside = makeExe({{".text", 0x1000, 3000, code},
                                {".idata", 0x3000, static_cast<uint32_t>(tables.size()), tables}},
                               0x3000, 0x3000);
  Bytes truncated = makeExe({{".text", 0x1000, 3000, code},
                             {".idata", 0x3000, static_cast<uint32_t>(tables.size()), tables}},
                            0x1000, 0x3000);
  // .text's raw data starts at 0x200 and takes 3072 bytes, so cutting the file at 0x300 leaves it
  // past the end.
  truncated.resize(0x300);
  const std::vector<Bad> cases = {
      {"imports not last", noImportsLast, "import tables in its last section"},
      {"relocatable", relocatable, "has relocations"},
      {"entry outside the image", entryOutside, "entry outside its code"},
      {"truncated", truncated, "lies past the end of the file"},
      {"text", Bytes{'f', 'l', 'o', 'a', 't', ' ', 'x', ';'}, "is not an executable"},
  };
  writeFile("pack_exe_stub.exe", stub);
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("pack_exe_bad.exe", c.exe);
    std::remove("pack_exe_out.exe");
    // stderr is captured so the message can be checked to name both the program and the input. No
    // output file may be left behind; readFile gives empty for a missing file.
    EXPECT_NE(std::system(PACK_EXE_PROGRAM
                          " pack_exe_bad.exe pack_exe_stub.exe pack_exe_out.exe 2>pack_exe.err"),
              0);
    const Bytes err = readFile("pack_exe.err");
    const std::string message(err.begin(), err.end());
    EXPECT_NE(message.find("pack_exe: pack_exe_bad.exe "), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_TRUE(readFile("pack_exe_out.exe").empty());
  }
}

}  // namespace
#endif
