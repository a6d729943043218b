// The decoder of the streams, in an object of its own: the render reads its
// programs through it, and a program that only plays songs (the demo) then
// links it without the rest of what song_facts.h offers.
#include <algorithm>

#include "synth/song_facts.h"

namespace synth {

StreamDecoder::Step StreamDecoder::next() {
  if (halted_) return haltedAt_;
  if (programEnded_) {
    programEnded_ = false;
    ++program_;
    unitIndex_ = -1;
    depth_ = 0;
  }
  if (program_ == kProgramCount) return halt(kSongEnd);
  if (command_ >= song_.commandLength) return halt(kCommandsRunOut);
  const uint8_t opcode = song_.commandStream[command_];
  if (opcode == kEnd) {
    ++command_;
    programEnded_ = true;
    return kProgramEnd;
  }
  unit_ = {opcode, command_, parameter_, depth_};
  ++unitIndex_;
  if (opcode >= kOpcodeCount) return halt(kUnknownOpcode);
  const auto bytes = static_cast<uint32_t>(UnitShapeTable[opcode].streamBytes());
  if (bytes > song_.parameterLength - std::min(parameter_, song_.parameterLength)) {
    return halt(kParametersRunOut);
  }
  depth_ = depthAfter(depth_, unitStackEffect(opcode, unitBytes()));
  ++command_;
  parameter_ += bytes;
  return kUnit;
}

}  // namespace synth
