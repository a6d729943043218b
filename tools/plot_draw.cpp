/*
 * Draws the figure `synth plot` writes, as PNG or SVG bytes, through the cairo functions reached
 * via cairo(): a title line, the arrangement lane, the waveform lane, the spectrogram lane and a
 * time axis. layoutFor cuts the picture into stacked bands and maps frames, ticks and slots to x,
 * and drawFigure paints every band on one context. The waveform and spectrogram come in already
 * computed, one column per pixel column of the plot. drawPlot refuses input whose column counts
 * differ from plotColumns for the same size, and appendBytes collects the encoded output into a
 * string.
 */
#include "tools/plot_draw.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "lang/text.h"
#include "tools/plot_analysis.h"
#include "tools/plot_libraries.h"

namespace tools::plot {

std::optional<ImageFormat> imageFormatFor(std::string_view path) {
  // The extension is whatever follows the last dot, but only when that dot comes after the last
  // path separator. So "out.d/plot" yields nothing, and "Plot.PNG" yields PNG because the
  // comparison is made in lower case.
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "png") return ImageFormat::kPng;
  if (extension == "svg") return ImageFormat::kSvg;
  return std::nullopt;
}

namespace {

// ---------------------------------------------------------------------------
// Colours and text

struct Colour {
  double r, g, b;
};

// Splits 0xRRGGBB into channels from 0 to 1; for example, 0x808080 gives 128/255, about 0.502, for
// each channel.
constexpr Colour rgb(unsigned hex) {
  return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0};
}

constexpr Colour kInk = rgb(0x222222);
constexpr Colour kMutedInk = rgb(0x6b6b6b);
constexpr Colour kFaintInk = rgb(0xb4b4b4);
constexpr Colour kFrame = rgb(0x9a9a9a);
constexpr Colour kGrid = rgb(0xe4e4e4);
constexpr Colour kGridStrong = rgb(0xc4c4c4);
constexpr Colour kLaneBackground = rgb(0xfbfbfb);
constexpr Colour kSilentCell = rgb(0xf0f0f0);
constexpr Colour kSilentNumber = rgb(0xc4c4c4);
constexpr Colour kLeftWave = rgb(0x2b6cb0);
constexpr Colour kRightWave = rgb(0x2f9e6a);
constexpr Colour kClip = rgb(0xe02424);

// One hue per track, told apart side by side; no pure red, which marks
// clipping.
constexpr std::array<Colour, synth::kTrackCount> kTrackColours = {
    rgb(0x1f77b4), rgb(0xff7f0e), rgb(0x2ca02c), rgb(0x9467bd), rgb(0x8c564b), rgb(0xe377c2),
    rgb(0x17becf), rgb(0xbcbd22), rgb(0x393b79), rgb(0x637939), rgb(0x8c6d31), rgb(0x843c39),
    rgb(0x7b4173), rgb(0x3182bd), rgb(0xe6550d), rgb(0x31a354)};

// Inferno, sampled at tenths: dark for quiet, bright for loud, and readable
// in grey.
constexpr std::array<Colour, 11> kLevelColours = {
    rgb(0x000004), rgb(0x160b39), rgb(0x420a68), rgb(0x6a176e), rgb(0x932667), rgb(0xbc3754),
    rgb(0xdd513a), rgb(0xf37819), rgb(0xfca50a), rgb(0xf6d746), rgb(0xfcffa4)};

// Levels at or below −100 dB get the darkest colour, and levels at or above 0 dB get the
// brightest, so kSilenceDb also lands on the darkest.
constexpr double kFloorDb = -100;
constexpr double kCeilingDb = 0;

Colour levelColour(double db) {
  // t runs from 0 to 10 across the eleven colours. The index is capped at 9 so that 0 dB (t = 10)
  // blends colours 9 and 10 with a fraction of 1, which is exactly the last colour. For example,
  // −35 dB gives t = 6.5: halfway between colours 6 and 7.
  double t = std::clamp((db - kFloorDb) / (kCeilingDb - kFloorDb), 0.0, 1.0) * 10;
  const int i = std::min(static_cast<int>(t), 9);
  t -= i;
  const Colour& a = kLevelColours[i];
  const Colour& b = kLevelColours[i + 1];
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Linear blend: t = 0 gives a and t = 1 gives b; the lane code uses it to darken a track colour
// toward kInk.
Colour mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void setColour(cairo_t* cr, Colour c, double alpha = 1) {
  cairo().set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

enum class Align { kLeft, kCentre, kRight };

void setFont(cairo_t* cr, double size, bool bold = false) {
  cairo().select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo().set_font_size(cr, size);
}

// Measures by x_advance, the pen's movement, and not by the ink's extent, so widths agree with the
// alignment drawText applies.
double textWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo().text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

// Draws `text` with its vertical middle (by the font's capitals) at y.
void drawText(cairo_t* cr, double x, double y, const std::string& text,
              Align align = Align::kLeft) {
  // y_bearing of "H" is negative, the capital's top lying above the baseline. Subtracting half of
  // it puts the baseline half a capital height below y, which centres capitals on y whatever the
  // string's own extents.
  cairo_text_extents_t extents;
  cairo().text_extents(cr, text.c_str(), &extents);
  cairo_text_extents_t capital;
  cairo().text_extents(cr, "H", &capital);
  double left = x;
  if (align == Align::kCentre) left -= extents.x_advance / 2;
  if (align == Align::kRight) left -= extents.x_advance;
  cairo().move_to(cr, left, y - capital.y_bearing / 2);
  cairo().show_text(cr, text.c_str());
}

// `text` shortened with an ellipsis to fit `width`.
std::string fitText(cairo_t* cr, std::string text, double width) {
  // Drops characters from the end until the text plus an ellipsis fits. If nothing fits, even a
  // lone ellipsis, the result is empty.
  if (textWidth(cr, text) <= width) return text;
  while (!text.empty()) {
    text.pop_back();
    // Bytes that lang::isContinuationByte marks are removed together with the byte before them, so
    // a multi-byte character is dropped whole.
    while (!text.empty() && lang::isContinuationByte(text.back())) {
      text.pop_back();  // no half characters
    }
    if (textWidth(cr, text + "\u2026") <= width) return text + "\u2026";
  }
  return "";
}

std::string formatCount(uint64_t n) {
  std::string digits = std::to_string(n);
  // Inserts commas from the right every three digits. For example, "1234567" (size 7) gets commas
  // at 4 and then 1, giving "1,234,567"; three digits or fewer get none.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return digits;
}

std::string formatFixed(double value, int decimals) {
  char buffer[64];
  // snprintf truncates to the buffer if the text would be longer.
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// A number with a real minus sign.
std::string signedLabel(int value) {
  // Uses U+2212 for negatives; for example, −20 gives "−20" and 0 gives "0".
  return value < 0 ? "\u2212" + std::to_string(-value) : std::to_string(value);
}

void fillRect(cairo_t* cr, double x, double y, double w, double h, Colour c, double alpha = 1) {
  setColour(cr, c, alpha);
  cairo().rectangle(cr, x, y, w, h);
  cairo().fill(cr);
}

void strokeRect(cairo_t* cr, double x, double y, double w, double h, Colour c, double lineWidth) {
  setColour(cr, c);
  cairo().set_line_width(cr, lineWidth);
  // Cairo strokes centred on the path, so the rectangle is inset by half the line width to keep
  // the whole stroke inside x, y, w, h.
  cairo().rectangle(cr, x + lineWidth / 2, y + lineWidth / 2, w - lineWidth, h - lineWidth);
  cairo().stroke(cr);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1, Colour c, double width,
          double alpha = 1) {
  setColour(cr, c, alpha);
  cairo().set_line_width(cr, width);
  cairo().move_to(cr, x0, y0);
  cairo().line_to(cr, x1, y1);
  cairo().stroke(cr);
}

// ---------------------------------------------------------------------------
// Layout

struct Band {
  // layoutFor rounds top and height to whole pixels, so consecutive bands meet without gaps.
  double top = 0;
  double height = 0;
  double bottom() const { return top + height; }
};

// Where everything goes. Pixel columns of the lanes are whole pixels, one
// waveform and spectrogram column each.
struct Layout {
  // 1 at 1600 × 1000, kept between 0.8 and 2.5; every font size and margin is multiplied by it.
  double scale;  // of fonts and margins, from the picture's size
  int width, height;
  int plotLeft, plotWidth;
  synth::SongClock clock;  // the song's: what the x axis spans
  Band title, arrangementHeading, slotAxis, arrangement, waveHeading, wave, spectrumHeading,
      spectrum, timeAxis;

  double plotRight() const { return plotLeft + plotWidth; }
  // x of a frame, a tick or a slot of the song clock.
  double xOfFrame(double frame) const { return plotLeft + frame * plotWidth / clock.frames(); }
  double xOfTick(double tick) const { return plotLeft + tick * plotWidth / clock.ticks(); }
  double xOfSlot(double slot) const { return plotLeft + slot * plotWidth / clock.slots; }
};

Layout layoutFor(int width, int height, const synth::SongClock& clock) {
  Layout l;
  l.clock = clock;
  l.width = width;
  l.height = height;
  // The smaller of the two ratios decides; for example, both 1600 × 1000 and 3200 × 1000 give 1.
  l.scale = std::clamp(std::min(width / 1600.0, height / 1000.0), 0.8, 2.5);
  const double s = l.scale;
  l.plotLeft = static_cast<int>(std::lround(118 * s));
  // The right margin leaves room for the spectrogram's colour bar and its labels; at 1600 wide the
  // plot spans 1600 − 118 − 86 = 1396 columns. The width never depends on the clock.
  l.plotWidth = width - l.plotLeft - static_cast<int>(std::lround(86 * s));

  double y = 0;
  // Rounds the running y rather than each height, so rounding never accumulates. For example,
  // heights 34.4 then 20.4 give bands at 0 (34 high) and 34 (55 − 34 = 21 high).
  auto take = [&y](Band& band, double h) {
    band.top = std::round(y);
    band.height = std::round(y + h) - band.top;
    y += h;
  };
  take(l.title, 34 * s);
  take(l.arrangementHeading, 20 * s);
  take(l.slotAxis, 18 * s);
  // The height that is the same whatever the picture height: the bands taken so far, the two
  // 30-pixel lane headings and the time axis. At scale 1 that is 72 + 60 + 44 = 176.
  const double fixed = y + 2 * 30 * s + 44 * s;
  // What remains is split 43/21/36 among arrangement, waveform and spectrogram. It is at least 60
  // pixels, so a very short picture runs past its bottom instead of getting negative lanes.
  const double lanes = std::max(height - fixed, 60.0);
  take(l.arrangement, lanes * 0.43);
  take(l.waveHeading, 30 * s);
  take(l.wave, lanes * 0.21);
  take(l.spectrumHeading, 30 * s);
  take(l.spectrum, lanes * 0.36);
  take(l.timeAxis, 44 * s);
  return l;
}

// A heading at the left of its band, with optional legend entries at the
// right of the plot: each a swatch drawn by the caller's function and a word.
struct LegendEntry {
  std::string label;
  // Called with the swatch's top-left corner and side length, plus data, which the swatch casts
  // back to whatever the entry was built with.
  void (*swatch)(cairo_t*, double x, double y, double size, const void* data);
  const void* data;
};

void drawHeading(cairo_t* cr, const Layout& l, const Band& band, const std::string& heading,
                 const std::string& note, const std::vector<LegendEntry>& legend) {
  const double s = l.scale;
  const double y = band.top + band.height * 0.55;
  setFont(cr, 12.5 * s, true);
  setColour(cr, kInk);
  drawText(cr, 10 * s, y, heading);
  // Where the note may begin: past the heading plus a 10-pixel gap, scaled.
  const double x = 10 * s + textWidth(cr, heading) + 10 * s;

  // The legend, right-aligned at the plot's right edge, in smaller type
  // where it would not fit beside the heading.
  double size = 11 * s;
  double legendLeft = 0;
  // Shrinks the legend type by half a point until its left edge clears the heading's end, or until
  // size 7, where it is drawn anyway. Each entry takes 1.5 × size for the swatch and its gap, then
  // its label, then 1.4 × size. The last gap is given back so the legend ends flush at plotRight.
  for (;; size -= 0.5) {
    setFont(cr, size);
    double total = 0;
    for (const LegendEntry& e : legend) total += size * 1.5 + textWidth(cr, e.label) + size * 1.4;
    legendLeft = l.plotRight() - total + size * 1.4;
    if (legend.empty() || legendLeft >= x || size <= 7) break;
  }
  double lx = legendLeft;
  for (const LegendEntry& e : legend) {
    e.swatch(cr, lx, y - size / 2, size, e.data);
    setColour(cr, kInk);
    drawText(cr, lx + size * 1.5, y, e.label);
    lx += size * 1.5 + textWidth(cr, e.label) + size * 1.4;
  }

  // The note in the room left between the two, or not at all.
  setFont(cr, 11 * s);
  // With no legend the note may run to the picture's right margin; otherwise it stops 16 pixels
  // (scaled) short of the legend. Under 80 pixels it is left out.
  const double room = (legend.empty() ? l.width - 10 * s : legendLeft - 16 * s) - x;
  if (room >= 80 * s) {
    setColour(cr, kMutedInk);
    drawText(cr, x, y, fitText(cr, note, room));
  }
}

void solidSwatch(cairo_t* cr, double x, double y, double size, const void* data) {
  fillRect(cr, x, y, size, size, *static_cast<const Colour*>(data));
}

// ---------------------------------------------------------------------------
// Axes

// The order slots above the arrangement, labelled as often as there is
// room, and the seconds below the spectrogram.
void drawSlotAxis(cairo_t* cr, const Layout& l) {
  const double s = l.scale;
  setFont(cr, 10.5 * s);
  // step doubles, up to 64, until step slots span the widest label plus 14 pixels. For example,
  // 10-pixel slots with 14-pixel labels need 28 pixels: 1 → 10, 2 → 20, 4 → 40, so every fourth
  // slot is labelled.
  const double slotWidth = static_cast<double>(l.plotWidth) / l.clock.slots;
  int step = 1;
  while (step < 64 && slotWidth * step < textWidth(cr, std::to_string(l.clock.slots)) + 14 * s)
    step *= 2;
  const double bottom = l.slotAxis.bottom();
  for (int slot = 0; slot <= l.clock.slots; ++slot) {
    const double x = l.xOfSlot(slot);
    // Ticks go at every boundary including the last, but labels sit centred inside a slot, so the
    // end boundary gets none.
    const bool labelled = slot % step == 0 && slot < l.clock.slots;
    line(cr, x, bottom - (labelled ? 5 : 3) * s, x, bottom, kFrame, 1);
    if (labelled) {
      setColour(cr, kMutedInk);
      drawText(cr, l.xOfSlot(slot + 0.5), bottom - 11 * s, std::to_string(slot), Align::kCentre);
    }
  }
  setColour(cr, kMutedInk);
  drawText(cr, l.plotLeft - 8 * s, bottom - 11 * s, "slot", Align::kRight);
}

void drawTimeAxis(cairo_t* cr, const Layout& l) {
  const double s = l.scale;
  const double seconds = static_cast<double>(l.clock.frames()) / synth::kSampleRate;
  const double pixelsPerSecond = l.plotWidth / seconds;
  int step = 1;
  // Takes the first of 1, 2, 5, 10 and 20 seconds whose spacing reaches 44 pixels (scaled),
  // falling back to 20 when none does. Unlabelled seconds still get short ticks.
  for (int candidate : {1, 2, 5, 10, 20}) {
    step = candidate;
    if (pixelsPerSecond * candidate >= 44 * s) break;
  }
  const double top = l.timeAxis.top;
  setFont(cr, 10.5 * s);
  for (int second = 0; second <= seconds; ++second) {
    const double x = l.xOfFrame(static_cast<double>(second) * synth::kSampleRate);
    const bool labelled = second % step == 0;
    line(cr, x, top, x, top + (labelled ? 6 : 3) * s, kFrame, 1);
    if (labelled) {
      setColour(cr, kMutedInk);
      drawText(cr, x, top + 14 * s, std::to_string(second), Align::kCentre);
    }
  }
  // The song's end, where it falls between whole seconds.
  line(cr, l.plotRight(), top, l.plotRight(), top + 6 * s, kFrame, 1);
  setColour(cr, kMutedInk);
  drawText(cr, l.plotLeft - 8 * s, top + 14 * s, "seconds", Align::kRight);
}

// Faint lines every `every` slots down a lane, for reading one lane
// against another.
void drawSlotGrid(cairo_t* cr, const Layout& l, const Band& band, int every, Colour c,
                  double alpha) {
  for (int slot = every; slot < l.clock.slots; slot += every) {
    // Rounding and adding 0.5 centres a one-pixel line on a pixel, so it renders sharp instead of
    // smeared across two.
    const double x = std::round(l.xOfSlot(slot)) + 0.5;
    line(cr, x, band.top, x, band.bottom(), c, 1, alpha);
  }
}

// ---------------------------------------------------------------------------
// Lane 1: the arrangement

void noteSwatch(cairo_t* cr, double x, double y, double size, const void*) {
  // A small copy of how drawArrangement draws a note, in track 0's colour: a bar with a darker
  // start mark at its left.
  fillRect(cr, x, y + size * 0.3, size, size * 0.45, kTrackColours[0]);
  fillRect(cr, x, y, std::max(1.0, size * 0.15), size, mix(kTrackColours[0], kInk, 0.6));
}
void playingCellSwatch(cairo_t* cr, double x, double y, double size, const void*) {
  fillRect(cr, x, y, size, size, kTrackColours[0], 0.2);
}
void silentCellSwatch(cairo_t* cr, double x, double y, double size, const void*) {
  fillRect(cr, x, y, size, size, kSilentCell);
  strokeRect(cr, x, y, size, size, kGrid, 1);
}

void drawArrangement(cairo_t* cr, const Layout& l, const PlotInput& input) {
  const double s = l.scale;
  drawHeading(cr, l, l.arrangementHeading, "Arrangement",
              "the pattern each track plays in each order slot, and its notes",
              {{"starts notes", playingCellSwatch, nullptr},
               {"releases and holds only", silentCellSwatch, nullptr},
               {"a note, from start to release", noteSwatch, nullptr}});
  drawSlotAxis(cr, l);

  // Each lane's vectors are indexed below by slot up to clock.slots, so they must have that many
  // entries.
  const std::array<TrackLane, synth::kTrackCount> lanes = arrangementOf(input.song);
  const Band& band = l.arrangement;
  const double rowHeight = band.height / synth::kTrackCount;
  const double slotWidth = static_cast<double>(l.plotWidth) / l.clock.slots;
  // If any track has a name, every row shows a number and a name; otherwise each row reads "track
  // N".
  const bool named = std::any_of(input.trackNames.begin(), input.trackNames.end(),
                                 [](const std::string& n) { return !n.empty(); });
  const double labelSize = std::min(11.5 * s, rowHeight * 0.62);
  const double numberSize = std::min(10.0 * s, rowHeight * 0.42);
  // Pattern numbers are drawn only when their font would be at least 6 pixels. Even then, a slot
  // too narrow for its number skips it.
  const bool numbers = numberSize >= 6;

  fillRect(cr, l.plotLeft, band.top, l.plotWidth, band.height, rgb(0xffffff));
  for (int t = 0; t < synth::kTrackCount; ++t) {
    const TrackLane& lane = lanes[t];
    const double top = band.top + t * rowHeight;
    const Colour colour = kTrackColours[t];

    // The label: the track's colour, its number, and the name the text
    // gives it.
    const double middle = top + rowHeight / 2;
    const double labelRight = l.plotLeft - 12 * s;
    // The colour strip is dimmed and the label drawn unbolded and faint for a track whose program
    // is empty.
    fillRect(cr, l.plotLeft - 8 * s, top + rowHeight * 0.2, 3 * s, rowHeight * 0.6, colour,
             lane.emptyProgram ? 0.35 : 1);
    setFont(cr, labelSize, !lane.emptyProgram);
    setColour(cr, lane.emptyProgram ? kFaintInk : kInk);
    if (!named) {
      drawText(cr, labelRight, middle, "track " + std::to_string(t), Align::kRight);
    } else {
      const double numberRight = 30 * s;
      drawText(cr, numberRight, middle, std::to_string(t), Align::kRight);
      setFont(cr, labelSize);
      const double x = numberRight + 6 * s;
      // The name is cut with an ellipsis to the space between the number and the label's right
      // edge.
      drawText(cr, x, middle, fitText(cr, input.trackNames[t], labelRight - x));
    }

    // A track without units never sounds: its lane stays empty but for a
    // word that says so.
    if (lane.emptyProgram) {
      setFont(cr, std::min(labelSize, numberSize * 1.2));
      setColour(cr, kFaintInk);
      drawText(cr, l.plotLeft + 6 * s, middle, "no program: never sounds");
      continue;
    }

    // The slots: a tint where the pattern starts notes, grey where it does
    // not, and the pattern's number.
    setFont(cr, numberSize);
    for (int slot = 0; slot < l.clock.slots; ++slot) {
      const double x = l.xOfSlot(slot);
      const bool plays = lane.startsNotes[slot];
      if (plays) {
        fillRect(cr, x, top, slotWidth, rowHeight, colour, 0.2);
      } else {
        fillRect(cr, x, top, slotWidth, rowHeight, kSilentCell);
      }
      if (!numbers) continue;
      const std::string number = std::to_string(lane.patterns[slot]);
      if (textWidth(cr, number) > slotWidth - 3 * s) continue;
      setColour(cr, plays ? mix(colour, kInk, 0.55) : kSilentNumber);
      drawText(cr, x + 2 * s, top + rowHeight * 0.28, number);
    }

    // The notes: a bar from start to release, a mark at each start.
    const double barTop = top + rowHeight * 0.58;
    const double barHeight = rowHeight * 0.26;
    for (const NoteSpan& note : lane.notes) {
      const double x0 = l.xOfTick(note.startTick);
      const double x1 = l.xOfTick(note.endTick);
      fillRect(cr, x0, barTop, x1 - x0, barHeight, colour, 0.85);
    }
    const Colour mark = mix(colour, kInk, 0.6);
    setColour(cr, mark);
    for (const NoteSpan& note : lane.notes) {
      cairo().rectangle(cr, l.xOfTick(note.startTick), top + rowHeight * 0.5,
                        std::max(1.0, 1.2 * s), rowHeight * 0.42);
    }
    cairo().fill(cr);
  }

  // Slot boundaries: every slot faint, every fourth and sixteenth stronger;
  // a line between tracks.
  for (int slot = 1; slot < l.clock.slots; ++slot) {
    const double x = std::round(l.xOfSlot(slot)) + 0.5;
    const Colour c = slot % 16 == 0 ? kFrame : slot % 4 == 0 ? kGridStrong : kGrid;
    line(cr, x, band.top, x, band.bottom(), c, 1);
  }
  for (int t = 1; t < synth::kTrackCount; ++t) {
    const double y = std::round(band.top + t * rowHeight) + 0.5;
    line(cr, l.plotLeft, y, l.plotRight(), y, kGridStrong, 1);
  }
  strokeRect(cr, l.plotLeft, band.top, l.plotWidth, band.height, kFrame, 1);
}

// ---------------------------------------------------------------------------
// Lane 2: the waveform

void clipSwatch(cairo_t* cr, double x, double y, double size, const void*) {
  fillRect(cr, x, y + size * 0.3, size, size * 0.4, kClip);
}

std::string peakText(const synth::RenderStats& stats) {
  // Widened to 64 bits before the sum, so two large per-channel counts cannot overflow their own
  // type.
  const uint64_t clamped = uint64_t{stats.clampedLeft} + stats.clampedRight;
  std::string text = "peak before the clamp: left " + formatFixed(stats.peakLeft, 3) + ", right " +
                     formatFixed(stats.peakRight, 3) + "; ";
  if (clamped == 0) return text + "no samples clamped";
  // For example, "…; 1,234 samples clamped", and the singular for exactly one.
  return text + formatCount(clamped) + (clamped == 1 ? " sample" : " samples") + " clamped";
}

void drawWaveform(cairo_t* cr, const Layout& l, const PlotInput& input) {
  const double s = l.scale;
  drawHeading(cr, l, l.waveHeading, "Waveform",
              "the mix, each pixel column from its lowest to its highest sample",
              {{"left", solidSwatch, &kLeftWave},
               {"right", solidSwatch, &kRightWave},
               {"clamped to \u00b11 (strip above each channel)", clipSwatch, nullptr}});

  const std::vector<WaveColumn>& columns = input.wave;
  const double gap = std::round(6 * s);
  // Each channel gets half the lane less the gap, rounded down. The right channel is aligned to
  // the lane's bottom, so any spare pixel falls in the gap.
  const double half = std::floor((l.wave.height - gap) / 2);
  struct Channel {
    const char* name;
    Colour colour;
    Band band;
    // Pointers to members let one loop read either channel's fields from each WaveColumn.
    float WaveColumn::*min;
    float WaveColumn::*max;
    bool WaveColumn::*clipped;
  };
  const Channel channels[] = {
      {"L",
       kLeftWave,
       {l.wave.top, half},
       &WaveColumn::minLeft,
       &WaveColumn::maxLeft,
       &WaveColumn::clippedLeft},
      {"R",
       kRightWave,
       {l.wave.bottom() - half, half},
       &WaveColumn::minRight,
       &WaveColumn::maxRight,
       &WaveColumn::clippedRight},
  };
  const double strip = std::round(5 * s);
  for (const Channel& ch : channels) {
    // A strip along the top marks the columns the clamp touched; the wave
    // has the rest of the band, so that a loud wave cannot hide the marks.
    const Band b{ch.band.top + strip, ch.band.height - strip};
    const double middle = b.top + b.height / 2;
    // Clamps to ±1 and maps +1 one pixel below the wave area's top and −1 one above its bottom.
    // For example, top 100 and height 81 give middle 140.5, with +1 at 101.
    auto yOf = [&](float v) { return middle - std::clamp(v, -1.0f, 1.0f) * (b.height / 2 - 1); };
    fillRect(cr, l.plotLeft, ch.band.top, l.plotWidth, ch.band.height, kLaneBackground);
    for (float level : {-0.5f, 0.5f}) {
      const double y = std::round(yOf(level)) + 0.5;
      line(cr, l.plotLeft, y, l.plotRight(), y, kGrid, 1);
    }
    drawSlotGrid(cr, l, b, 8, kGrid, 1);
    setColour(cr, kClip);
    for (size_t c = 0; c < columns.size(); ++c) {
      // Column c is drawn at pixel plotLeft + c, which holds because drawPlot only proceeds when
      // there is one column per plot pixel. The marks are gathered into one path and filled once.
      if (columns[c].*ch.clipped) cairo().rectangle(cr, l.plotLeft + c, ch.band.top, 1, strip);
    }
    cairo().fill(cr);
    line(cr, l.plotLeft, b.top + 0.5, l.plotRight(), b.top + 0.5, kGridStrong, 1);

    const double centre = std::round(middle) + 0.5;
    line(cr, l.plotLeft, centre, l.plotRight(), centre, kGridStrong, 1);
    setColour(cr, ch.colour);
    for (size_t c = 0; c < columns.size(); ++c) {
      const double top = yOf(columns[c].*ch.max);
      const double bottom = yOf(columns[c].*ch.min);
      // An all-zero column draws nothing, leaving the centre line. Any other column gets a bar at
      // least one pixel tall, so a flat but nonzero column still shows.
      if (columns[c].*ch.max == 0 && columns[c].*ch.min == 0) continue;  // silence: the centre line
      cairo().rectangle(cr, l.plotLeft + c, top, 1, std::max(bottom - top, 1.0));
    }
    cairo().fill(cr);
    strokeRect(cr, l.plotLeft, ch.band.top, l.plotWidth, ch.band.height, kFrame, 1);

    // The scale: the channel's name and its +1, 0 and -1.
    setFont(cr, 12 * s, true);
    setColour(cr, ch.colour);
    drawText(cr, 14 * s, middle, ch.name);
    setFont(cr, 9.5 * s);
    setColour(cr, kMutedInk);
    const double right = l.plotLeft - 6 * s;
    // The +1 and −1 labels need 40 scaled pixels of height; a shorter band shows only 0.
    if (b.height >= 40 * s) {
      drawText(cr, right, b.top + 6 * s, "+1", Align::kRight);
      drawText(cr, right, b.bottom() - 6 * s, "\u22121", Align::kRight);
    }
    drawText(cr, right, middle, "0", Align::kRight);
  }
}

// ---------------------------------------------------------------------------
// Lane 3: the spectrogram

void drawSpectrogram(cairo_t* cr, const Layout& l, const PlotInput& input) {
  const double s = l.scale;
  drawHeading(cr, l, l.spectrumHeading, "Spectrogram",
              "the mix in mono, frequency in Hz (logarithmic), level in dBFS, " +
                  std::to_string(kDefaultFftSize) + "-sample Hann window",
              {});

  const Band& band = l.spectrum;
  // One frequency row per whole pixel row of the band; any fraction is truncated. The result is
  // row-major with plotWidth columns, the spectrogram's column count that drawPlot checks.
  const int rows = static_cast<int>(band.height);
  const LogFrequencyAxis axis{20, 20000, rows};
  const std::vector<float> levels = logFrequencyRows(input.spectrogram, axis);

  // The matrix as an image, one pixel a cell, the lowest row at the bottom.
  std::unique_ptr<cairo_surface_t, decltype(Cairo::surface_destroy)> image(
      cairo().image_surface_create(CAIRO_FORMAT_RGB24, l.plotWidth, rows), cairo().surface_destroy);
  // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards. If
  // the surface gives no data the pixel loop is skipped.
  cairo().surface_flush(image.get());
  unsigned char* data = cairo().image_surface_get_data(image.get());
  const int stride = cairo().image_surface_get_stride(image.get());
  if (data != nullptr) {
    for (int y = 0; y < rows; ++y) {
      auto* pixels = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
      // Image row y takes axis row rows − 1 − y, so the lowest frequencies end up at the bottom.
      const float* row = &levels[static_cast<size_t>(rows - 1 - y) * l.plotWidth];
      for (int x = 0; x < l.plotWidth; ++x) {
        const Colour c = levelColour(row[x]);
        // In RGB24 each pixel is one 32-bit word with red in bits 16–23, green in 8–15 and blue in
        // 0–7.
        pixels[x] = (static_cast<uint32_t>(std::lround(c.r * 255)) << 16) |
                    (static_cast<uint32_t>(std::lround(c.g * 255)) << 8) |
                    static_cast<uint32_t>(std::lround(c.b * 255));
      }
    }
    cairo().surface_mark_dirty(image.get());
  }
  cairo().save(cr);
  cairo().set_source_surface(cr, image.get(), l.plotLeft, band.top);
  // Nearest-neighbour filtering keeps each cell a hard-edged pixel instead of blending it with its
  // neighbours. save and restore keep this source from reaching later drawing.
  cairo().pattern_set_filter(cairo().get_source(cr), CAIRO_FILTER_NEAREST);
  cairo().rectangle(cr, l.plotLeft, band.top, l.plotWidth, rows);
  cairo().fill(cr);
  cairo().restore(cr);
  drawSlotGrid(cr, l, band, 8, rgb(0xffffff), 0.12);
  strokeRect(cr, l.plotLeft, band.top, l.plotWidth, band.height, kFrame, 1);

  // Frequency ticks, as many as fit without touching.
  setFont(cr, 10 * s);
  // Ticks run from low to high, so y falls. One that lands within 11 pixels (scaled) of the last
  // one drawn is skipped, which drops crowded labels at the low end. The first tick is always
  // drawn.
  double lastY = 1e9;
  for (int hz : {50, 100, 200, 500, 1000, 2000, 5000, 10000}) {
    const double y = band.top + rows - axis.rowOf(hz);
    if (lastY - y < 11 * s) continue;
    lastY = y;
    line(cr, l.plotLeft - 4 * s, std::round(y) + 0.5, l.plotLeft, std::round(y) + 0.5, kFrame, 1);
    line(cr, l.plotLeft, std::round(y) + 0.5, l.plotRight(), std::round(y) + 0.5, rgb(0xffffff), 1,
         0.12);
    setColour(cr, kMutedInk);
    drawText(cr, l.plotLeft - 7 * s, y,
             hz >= 1000 ? std::to_string(hz / 1000) + "k" : std::to_string(hz), Align::kRight);
  }

  // The colour bar and its scale.
  const double barLeft = l.plotRight() + 14 * s;
  const double barWidth = 13 * s;
  for (int y = 0; y < rows; ++y) {
    // Each pixel row takes the level at its centre, 0 dB at the top and −100 dB at the bottom;
    // with 100 rows, row 0 is −0.5 dB.
    const double db = kCeilingDb - (kCeilingDb - kFloorDb) * (y + 0.5) / rows;
    fillRect(cr, barLeft, band.top + y, barWidth, 1, levelColour(db));
  }
  strokeRect(cr, barLeft, band.top, barWidth, band.height, kFrame, 1);
  setFont(cr, 10 * s);
  // A tall band is labelled every 20 dB; otherwise only −100, −50 and 0 are labelled.
  const int step = band.height >= 110 * s ? 20 : 50;
  for (int db = static_cast<int>(kFloorDb); db <= kCeilingDb; db += step) {
    const double y = band.top + (kCeilingDb - db) / (kCeilingDb - kFloorDb) * band.height;
    line(cr, barLeft + barWidth, y, barLeft + barWidth + 3 * s, y, kFrame, 1);
    setColour(cr, kMutedInk);
    drawText(cr, barLeft + barWidth + 5 * s, y, signedLabel(db));
  }
  setFont(cr, 10 * s, true);
  setColour(cr, kMutedInk);
  drawText(cr, barLeft + barWidth / 2, l.spectrumHeading.top + l.spectrumHeading.height * 0.55,
           "dBFS", Align::kCentre);
}

// ---------------------------------------------------------------------------
// The whole figure

void drawTitle(cairo_t* cr, const Layout& l, const PlotInput& input) {
  const double s = l.scale;
  const double y = l.title.top + l.title.height * 0.55;
  setFont(cr, 16 * s, true);
  setColour(cr, kInk);
  drawText(cr, 10 * s, y, input.title);
  const double x = 10 * s + textWidth(cr, input.title) + 14 * s;
  setFont(cr, 11.5 * s);
  setColour(cr, kMutedInk);
  const double seconds = static_cast<double>(input.frameCount) / synth::kSampleRate;
  // The duration, frame count and peak text share one line after the title, cut with an ellipsis
  // to the width that is left.
  const std::string details = formatFixed(seconds, 2) + " s, " + formatCount(input.frameCount) +
                              " frames at 44,100 Hz; " + peakText(input.stats);
  drawText(cr, x, y, fitText(cr, details, l.width - x - 10 * s));
}

void drawFigure(cairo_t* cr, const Layout& l, const PlotInput& input) {
  // The white background goes first; each lane then draws its own heading, axes and frame.
  fillRect(cr, 0, 0, l.width, l.height, rgb(0xffffff));
  drawTitle(cr, l, input);
  drawArrangement(cr, l, input);
  drawWaveform(cr, l, input);
  drawSpectrogram(cr, l, input);
  drawTimeAxis(cr, l);
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  // Cairo's write callback: each chunk is appended to the std::string passed as closure, and
  // success is always reported.
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(Cairo::surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(Cairo::destroy)>;

}  // namespace

int plotColumns(int width, int height) {
  // The column count the waveform and spectrogram must be built with. plotWidth depends only on
  // width and height, so the standard clock here yields the same width as the song's clock
  // drawPlot lays out with.
  return layoutFor(width, height, synth::kStandardClock).plotWidth;
}

Result<std::string> drawPlot(const PlotInput& input, ImageFormat format, int width, int height) {
  // The cairo library must be loaded before any cairo() call; if it cannot be loaded, its error is
  // returned.
  if (Status loaded = loadPlotLibraries(); !loaded) return loaded.error();
  const auto columns = static_cast<size_t>(plotColumns(width, height));
  if (input.wave.size() != columns || static_cast<size_t>(input.spectrogram.columns) != columns) {
    return Error{"cannot draw the picture: the waveform and spectrogram have " +
                 std::to_string(input.wave.size()) + " and " +
                 std::to_string(input.spectrogram.columns) + " columns, the picture " +
                 std::to_string(columns)};
  }
  // Declared before the surface, so it outlives the surface and the closure pointer given to cairo
  // stays valid while the surface is destroyed.
  std::string bytes;
  const bool png = format == ImageFormat::kPng;
  Surface surface(png ? cairo().image_surface_create(CAIRO_FORMAT_RGB24, width, height)
                      : cairo().svg_surface_create_for_stream(appendBytes, &bytes, width, height),
                  cairo().surface_destroy);
  // Makes the SVG's width and height read as pixels, to match the PNG.
  if (!png) cairo().svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
  Context cr(cairo().create(surface.get()), cairo().destroy);
  drawFigure(cr.get(), layoutFor(width, height, input.song.clock), input);

  // The context's error status is read before the context is destroyed. For PNG, encoding happens
  // only after drawing succeeded, with the bytes passing through appendBytes.
  cairo_status_t status = cairo().status(cr.get());
  cr.reset();
  if (status == CAIRO_STATUS_SUCCESS) {
    cairo().surface_flush(surface.get());
    if (png) {
      status = cairo().surface_write_to_png_stream(surface.get(), appendBytes, &bytes);
    } else {
      // The SVG surface streams into bytes as it draws; finishing it is what completes the
      // document, so it must come before bytes is returned.
      cairo().surface_finish(surface.get());  // writes the rest of the document
      status = cairo().surface_status(surface.get());
    }
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    return Error{std::string("cannot draw the picture: ") + cairo().status_to_string(status)};
  }
  return bytes;
}

}  // namespace tools::plot
