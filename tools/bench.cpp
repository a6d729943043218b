// synth bench: how fast a song renders, and how far the render stays ahead
// of a playback that starts with it.
#include "tools/bench.h"

#ifdef _WIN32
#ifndef NOMINMAX  // the C++ library may have defined it
#define NOMINMAX
#endif
#include <windows.h>
// psapi.h needs windows.h before it.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "synth/engine.h"
namespace tools {
namespace {

using Clock = std::chrono::steady_clock;

// Frames are timed in blocks; the lead of a block is the time playback
// reaches its first frame minus the time its last frame was written.
constexpr uint32_t kFirstFrames = 4096;

// One render's figures: its wall-clock seconds, the milliseconds until the first kFirstFrames
// frames were written, and its smallest lead in milliseconds (negative when playback would have
// overtaken the render).
struct RunFigures {
  double seconds;
  double firstFramesMs;
  double smallestLeadMs;
};

// Follows a render block by block.
struct LeadClock {
  Clock::time_point start;
  uint32_t lastDone = 0;
  // smallestLeadMs starts at 1e300, so the first block's lead always replaces it through std::min;
  // firstFramesMs stays 0 if no block ever reaches kFirstFrames.
  RunFigures figures{0, 0, 1e300};

  // `needed` uses lastDone, the frames written before this block, which is this block's first
  // frame. If lastDone is kSampleRate frames, playback reaches it at 1000 ms; written at 250 ms,
  // the lead is 750 ms.
  void blockDone(uint32_t done) {
    double written = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    double needed = 1000.0 * lastDone / synth::kSampleRate;
    figures.smallestLeadMs = std::min(figures.smallestLeadMs, needed - written);
    // Set once, by the block that crosses kFirstFrames: blocks ending at 2048 and then 6144 record
    // the time of the 6144 block.
    if (lastDone < kFirstFrames && done >= kFirstFrames) figures.firstFramesMs = written;
    lastDone = done;
  }
};

// The fast path on `threads` threads, or the reference path (threads 0).
RunFigures timeOneRender(const synth::SongView& song, int threads, std::vector<synth::Frame>& out) {
  // A new engine for each render, so no state carries over from an earlier run; the clock starts
  // only after it is made.
  synth::EnginePtr engine = synth::makeEngine();
  LeadClock clock;
  clock.start = Clock::now();
  synth::RenderJob job;
  // The reference path always runs on one thread.
  job.threads = threads == 0 ? 1 : threads;
  job.path = threads == 0 ? synth::RenderPath::kReference : synth::RenderPath::kFast;
  // The callback captures nothing and gets the LeadClock back through job.context.
  job.context = &clock;
  job.blockDone = [](void* context, uint32_t done) {
    static_cast<LeadClock*>(context)->blockDone(done);
  };
  // `out` must already hold song.clock.frames() frames; runBenchmark sizes each buffer that way.
  synth::renderFramesThreaded(*engine, song, out.data(), song.clock.frames(), job);
  clock.figures.seconds = std::chrono::duration<double>(Clock::now() - clock.start).count();
  return clock.figures;
}

struct Spread {
  double min, median, max;
};

// Takes a copy so it can sort it; `values` must not be empty. Example: {3, 1, 2, 4} sorts to 1, 2,
// 3, 4, and with n = 4 the median is (2 + 3) / 2 = 2.5.
Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

void printRow(const char* name, const char* unit, Spread s, int decimals) {
  std::printf("  %-30s %12.*f %12.*f %12.*f  %s\n", name, decimals, s.min, decimals, s.median,
              decimals, s.max, unit);
}

void printFigures(const char* title, const std::vector<RunFigures>& runs, uint32_t songFrames) {
  // Per run, frames per second is songFrames over render seconds, and the real-time factor is song
  // seconds over render seconds: a 10 s song rendered in 0.5 s gives 20x.
  std::vector<double> seconds, fps, realTime, first, lead;
  const double songSeconds = static_cast<double>(songFrames) / synth::kSampleRate;
  for (const RunFigures& r : runs) {
    seconds.push_back(r.seconds);
    fps.push_back(songFrames / r.seconds);
    realTime.push_back(songSeconds / r.seconds);
    first.push_back(r.firstFramesMs);
    lead.push_back(r.smallestLeadMs);
  }
  const std::string heading = std::string(title) + " (" + std::to_string(runs.size()) + " runs)";
  std::printf("%-32s %12s %12s %12s\n", heading.c_str(), "min", "median", "max");
  printRow("render time", "s", spread(seconds), 3);
  printRow("frames per second", "", spread(fps), 0);
  printRow("real-time factor", "x", spread(realTime), 1);
  printRow("first 4,096 frames", "ms", spread(first), 3);
  printRow("smallest lead", "ms", spread(lead), 3);
}

// On Windows this is the peak working set in bytes divided by 1024, or 0 if the query fails;
// elsewhere it is getrusage's ru_maxrss as reported.
long peakResidentKiB() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

// Compares bit patterns, so 0.0 and -0.0 differ while identical NaNs match. `b` must be at least
// as long as `a`; every buffer here holds songFrames frames.
bool sameFrames(const std::vector<synth::Frame>& a, const std::vector<synth::Frame>& b) {
  return std::equal(a.begin(), a.end(), b.begin(),
                    [](const synth::Frame& x, const synth::Frame& y) {
                      return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
                    });
}

}  // namespace

Status runBenchmark(const synth::SongView& song, const std::string& name, int runs, int threads,
                    bool withReference) {
  // Thread counts 1..threads, then the reference path (0); taken in turn in
  // each round, so that a drift in the machine's speed touches them alike.
  std::vector<int> counts;
  for (int t = 1; t <= threads; ++t) counts.push_back(t);
  if (withReference) counts.push_back(0);
  const uint32_t songFrames = song.clock.frames();
  // Each way keeps its own buffer, so the frames of its last run are still there to compare once
  // all rounds are done.
  std::vector<std::vector<synth::Frame>> frames(counts.size(),
                                                std::vector<synth::Frame>(songFrames));
  std::vector<std::vector<RunFigures>> figures(counts.size());
  // Rounds are the outer loop and ways the inner one, so each round times every way once.
  for (int i = 0; i < runs; ++i) {
    for (size_t c = 0; c < counts.size(); ++c) {
      figures[c].push_back(timeOneRender(song, counts[c], frames[c]));
    }
  }
  std::printf("%s: %u frames, %.2f s of audio\n", name.c_str(), songFrames,
              static_cast<double>(songFrames) / synth::kSampleRate);
  for (size_t c = 0; c < counts.size(); ++c) {
    std::string title = counts[c] == 0   ? std::string("reference path")
                        : counts[c] == 1 ? std::string("fast path, 1 thread")
                                         : "fast path, " + std::to_string(counts[c]) + " threads";
    std::printf("\n");
    printFigures(title.c_str(), figures[c], songFrames);
  }
  // Ratios run by run against the one-thread fast path.
  auto ratios = [&](size_t over, size_t under) {
    std::vector<double> r;
    // Seconds of `over` divided by seconds of `under`, within the same round: 2.0 s over 0.8 s
    // gives 2.5x.
    for (int i = 0; i < runs; ++i)
      r.push_back(figures[over][i].seconds / figures[under][i].seconds);
    return spread(r);
  };
  std::printf("\n");
  // Index 0 is the one-thread fast path; the loop stops at the reference entry (0), which is
  // always last.
  for (size_t c = 1; c < counts.size() && counts[c] != 0; ++c) {
    std::string row = "speed-up on " + std::to_string(counts[c]) + " threads";
    printRow(row.c_str(), "x", ratios(0, c), 2);
  }
  bool same = true;
  // Each way is compared against frames[0], the one-thread fast path's last render.
  for (size_t c = 1; c < counts.size(); ++c) same = same && sameFrames(frames[0], frames[c]);
  if (withReference) {
    printRow("reference / 1 thread", "x", ratios(counts.size() - 1, 0), 2);
    // With one thread, counts.size() - 2 would be index 0 again, the same row as "reference / 1
    // thread".
    if (threads > 1) {
      const std::string row = "reference / " + std::to_string(threads) + " threads";
      printRow(row.c_str(), "x", ratios(counts.size() - 1, counts.size() - 2), 2);
    }
  }
  if (counts.size() > 1) {
    std::printf("  %-30s %s\n", "frames", same ? "identical" : "DIFFER");
  }
  std::printf("\n  %-30s %12ld KiB\n", "peak resident memory", peakResidentKiB());
  // Fails only after every figure has been printed.
  if (!same) return Error{name + ": the renders did not all give the same frames"};
  return {};
}

}  // namespace tools
