/*
 * Replaces the stack's top sample with its dry part plus the output of each of the unit's delay
 * lines, then passes the sum through a DC block.
 */
#include "synth/delay.h"

namespace synth {

void runDelay(Engine& engine, InstrumentRecord&, UnitWorkspace&) {
  unsigned count = fetchUnitParameters(engine, kDelay);
  unsigned index = fetchedUnitBytes(engine, kDelay)[kDelayIndexByte];
  const float* slot = engine.scratch.slots;
  double pregain = slot[kDelayPregain];
  double dry = slot[kDelayDry];
  double feedback = slot[kDelayFeedback];
  double damp = slot[kDelayDamp];

  double& x = engine.stack.top();
  double acc = x * dry;
  // The pregain applies twice, so a pregain of 0.5 feeds each line a quarter of x.
  double in = (x * pregain) * pregain;
  double oneMinusDamp = 1 - damp;
  for (unsigned n = 0; n < count; ++n) {
    DelayLine& line = engine.delayLines[engine.delayCursor++];
    unsigned length = engine.song.delayLengthTable[index + n];
    acc = acc + delayLineStep(line, length, oneMinusDamp, damp, feedback, in);
  }
  x = dcBlock(engine.delayLines[engine.delayCursor], acc);
}

}  // namespace synth
