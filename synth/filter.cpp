/*
 * Runs the Filter and Distortion units on the stack's top value, reading the parameters that
 * fetchUnitParameters leaves in the scratch slots.
 */
#include "synth/filter.h"

namespace synth {

void runFilter(Engine& engine, InstrumentRecord& record, UnitWorkspace& ws) {
  unsigned type = fetchUnitParameters(engine, kFilter);
  // The parameters are fetched before this check even on a silent voice, whose filter workspace
  // then stays unchanged.
  if (record.note == 0) return;
  double frequency = engine.scratch.slots[kFilterFrequency];
  double q = engine.scratch.slots[kFilterResonance];
  double& x = engine.stack.top();
  x = filterStep(ws, frequency * frequency, q, type, x);
}

void runDistortion(Engine& engine, InstrumentRecord& record, UnitWorkspace&) {
  fetchUnitParameters(engine, kDistortion);
  if (record.note == 0) return;
  double& x = engine.stack.top();
  x = waveshape(x, engine.scratch.slots[kDistortionDrive]);
}

}  // namespace synth
