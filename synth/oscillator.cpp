/*
 * Runs one Oscillator unit: parameters go into the scratch slots, then either 0 for a silent voice
 * or the shaped waveform times gain is pushed onto the engine stack.
 */
#include "synth/oscillator.h"

namespace synth {

void runOscillator(Engine& engine, InstrumentRecord& record, UnitWorkspace& ws) {
  unsigned flags = fetchUnitParameters(engine, kOscillator);
  if (record.note == 0) {
    // A silent voice holds its phase and draws no noise.
    engine.stack.push(0.0);
    return;
  }
  const float* slot = engine.scratch.slots;
  bool lowFrequency = (flags & kLowFrequencyMode) != 0;
  double s =
      oscillatorSemitones(slot[kOscillatorTranspose], slot[kOscillatorDetune], ws.asFloat(1));
  // Low-frequency mode ignores the note, so its pitch comes from transpose, detune and modulation
  // alone.
  if (!lowFrequency) s = s + record.note;
  double increment = oscillatorIncrement(s, lowFrequency);
  double v = oscillatorWave(ws, increment, slot[kOscillatorPhase], slot[kOscillatorColour], flags,
                            engine.noiseSeed);
  engine.stack.push(v * slot[kOscillatorGain]);
}

}  // namespace synth
