// The routing unit routines: fetch the parameters, then apply the kernel.
#include "synth/routing.h"

namespace synth {

// Parameter: operation byte.
void runStackOp(Engine& engine, InstrumentRecord& record, UnitWorkspace&) {
  unsigned operation = fetchUnitParameters(engine, kStackOp);
  applyStackOp(engine.stack, operation, record.note);
}

// Parameters: amount byte, then a 16-bit word, low byte first.
void runStore(Engine& engine, InstrumentRecord& record, UnitWorkspace&) {
  fetchUnitParameters(engine, kStore);
  const unsigned word = readLittle16(fetchedUnitBytes(engine, kStore) + kStoreWordByte);
  skipFurtherBytes(engine, kStore);
  applyStore(record, engine.stack, engine.scratch.slots[kStoreAmount], word);
}

void runPan(Engine& engine, InstrumentRecord&, UnitWorkspace&) {
  applyPan(engine.stack);
}

// Parameters: gain, aux.
void runOutput(Engine& engine, InstrumentRecord& record, UnitWorkspace&) {
  fetchUnitParameters(engine, kOutput);
  applyOutput(record, engine.stack, engine.scratch.slots[kOutputGain],
              engine.scratch.slots[kOutputAux]);
}

// Parameter: selector, 0 = main pairs, 8 = aux pairs. The GlobalInstrument
// leaves out the tracks a tool has muted.
void runAccumulate(Engine& engine, InstrumentRecord& record, UnitWorkspace&) {
  unsigned selector = fetchUnitParameters(engine, kAccumulate);
  const bool global = &record == &engine.records[kGlobalRecord];
  applyAccumulate(engine.records, engine.stack, selector,
                  global ? kAllTracks & ~engine.mutedTracks : kAllTracks);
}

void runNoOp(Engine&, InstrumentRecord&, UnitWorkspace&) {}

}  // namespace synth
