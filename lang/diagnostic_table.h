// Every message the song language can print, one row each: an id that code
// and tests name it by, its severity, and its format. Code reports by id
// with a place and the arguments the row names, in the row's order; the
// limits a message states are arguments, filled in from the engine's
// constants where the report is made. Rewording a message changes its row
// and nothing else.
//
// An argument stands in a format as "{name}". A report that passes another
// number of arguments than its row names does not compile (see CheckedId),
// and a format that names an argument its row lacks, or leaves one unused,
// stops the build (see the static_assert below the table).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace lang {

// Rows that name no severity are errors, because DiagnosticType defaults to kError.
enum class Severity : uint8_t {
  kError,    // the song is not made
  kWarning,  // valid but almost surely a mistake; the song is made
  kNote,     // worth knowing, nothing wrong: how a value was taken
};

// An id's value is its row's index in DiagnosticTable: diagnosticType indexes by the cast id, and
// wellFormed checks that row i carries id i. A new id therefore needs its row at the same position
// in the table, or the static_assert below stops the build. With uint8_t underneath, there is room
// for 256 ids.
enum class DiagnosticId : uint8_t {
  // The file
  kCannotOpen,
  // kCannotOpen and kCannotRead each take a single 'reason' argument, which follows "cannot open:"
  // or "cannot read:".
  kCannotRead,
  // The message tells the two kinds of file apart by two tests: an image starts with {magic}, and
  // a text holds no NUL bytes.
  kNeitherImageNorText,
  // Characters and words
  kNotUtf8,
  kUnexpectedCharacter,
  // Its message is kUnexpectedCharacter's, plus the hint that spaces separate parameters and
  // items. Both take the one argument 'character'.
  kSeparatorCharacter,
  kNotANumber,
  // The message itself states the rule for names: a letter first, then letters, digits, '_' and
  // '-'.
  kNotAName,
  kExpectedSection,
  // Each *Suggest id repeats the message of the id just before it and adds a 'suggestion' argument
  // for a "did you mean" ending. This one keeps the list of keywords. Others, such as
  // kUnknownUnitSuggest and kUnknownValueSuggest, drop the list of choices that the plain message
  // gives.
  kExpectedSectionSuggest,
  // Patterns and their rows
  kPatternNeedsName,
  // Its 'line' argument is the line of the earlier definition. kDelaysGivenTwice,
  // kClockGivenTwice, kTrackGivenTwice, kGlobalGivenTwice, kInstrumentGivenTwice and
  // kLabelGivenTwice take a 'line' in the same way. kClockSettingGivenTwice and
  // kParameterGivenTwice take none, since the repeat is on the same line.
  kPatternGivenTwice,
  kTooManyPatterns,
  kNoPatterns,
  // kPatternTooShort takes the count of rows found, while kPatternTooLong, just below, takes none:
  // it is reported at the row that goes one past rowsPerPattern.
  kPatternTooShort,
  kPatternTooLong,
  kNotARow,
  kNotARelease,
  // kNotARow, kRowByteOutOfRange and kNoteTooHigh each take the word as written, so the message
  // quotes the text back to the user.
  kRowByteOutOfRange,
  kNoteTooHigh,
  kChordPartNotANote,
  kChordNoteTwice,
  kUnknownChord,
  kUnknownChordSuggest,
  // This is the first warning in the enum: the song is still made.
  kPatternNeverPlayed,
  // The delay table
  kDelaysGivenTwice,
  kExpectedDelayLength,
  kDelayLengthOutOfRange,
  // kDelayTableTooLong is reported at the first length past the table's 'entries'.
  // kDelayTableTooShort reports the count given against the count the table needs.
  kDelayTableTooLong,
  kDelayTableTooShort,
  // The clock
  kClockGivenTwice,
  kExpectedClockSetting,
  kUnknownClockSetting,
  kUnknownClockSettingSuggest,
  // Its only argument is the setting's name, so the message does not point to the first use.
  kClockSettingGivenTwice,
  kClockValueNotANumber,
  kTickOutOfRange,
  kSlotsOutOfRange,
  kRowsPerBeatOutOfRange,
  // kTempoOutOfRange reports the tick that bpm and rows work out to, beside the tick range,
  // because the range applies to the tick and not to the bpm.
  kTempoOutOfRange,
  kTickAndTempo,
  // kTickAndTempo and kRowsWithoutTempo take no arguments and report a clear mix of settings
  // rather than a value.
  kRowsWithoutTempo,
  // This is the one row with severity kNote. It shows the exact tick that a tempo asks for, the
  // tick the song uses, and the tempo that tick gives back.
  kTempoRounded,
  // Order lists
  kOrderOutsideTrack,
  kOrderInGlobal,
  // Its 'slots' argument goes into the example order line it suggests, so the example fills the
  // track.
  kNoOrderList,
  kExpectedPatternName,
  kRepeatNeedsCount,
  // kRepeatCountOutOfRange takes the allowed counts as one argument, 'counts', beside the value
  // given.
  kRepeatCountOutOfRange,
  kUnmatchedClose,
  kUnclosedGroup,
  // Its 'depth' argument is the nesting limit, which comes from the place of the report rather
  // than from the message.
  kGroupsTooDeep,
  kOrderTooLong,
  // kOrderTooLong is reported where the list runs past its slots. kOrderTooShort is reported for
  // the whole track, with the count it plays.
  kOrderTooShort,
  kUndefinedPattern,
  kUndefinedPatternSuggest,
  kShiftNeedsNumber,
  // This is one of the two rows that use all kMaxDiagnosticArguments arguments. kTempoRounded is
  // the other.
  kShiftedNoteOutOfRange,
  // Its message says that an entry with a shift or a chord can need a pattern of its own, and that
  // such patterns count against the song's limit of 'most'.
  kTooManyMadePatterns,
  // Tracks and the global instrument
  kTrackNeedsNumber,
  // kTrackNeedsNumber and kTrackNumberOutOfRange take the allowed track numbers as one argument,
  // 'tracks'.
  kTrackNumberOutOfRange,
  kTrackGivenTwice,
  kTrackHeaderExtra,
  // Its message says that a track already has a name, and gives that name.
  kTrackNameTaken,
  kGlobalGivenTwice,
  kGlobalHeaderExtra,
  // Instruments and voice groups
  kGroupBackwards,
  kPlaysNeedsInstrument,
  // This is reported when a track that plays an instrument also has unit lines.
  kUnitUnderPlayingTrack,
  kInstrumentNeedsName,
  kInstrumentHeaderExtra,
  kInstrumentGivenTwice,
  kOrderInInstrument,
  kUnknownInstrument,
  kUnknownInstrumentSuggest,
  kInstrumentNeverPlayed,
  // kChordInSingleTrack suggests a group from the track up to 'last'. The two rows after it
  // compare a row's note count with a group's voices: the first is reported where the row is
  // written, and the second names a pattern and a row.
  kChordInSingleTrack,
  kChordTooManyNotes,
  kChordTooManyNotesHere,
  // Units and their parameters
  kExpectedUnit,
  // kMissingUnit is kExpectedUnit without the 'word' argument, for when no word follows.
  kMissingUnit,
  kUnknownUnit,
  kUnknownUnitSuggest,
  kLabelGivenTwice,
  kTakesNoParameters,
  kExpectedParameter,
  kUnknownParameter,
  kUnknownParameterSuggest,
  kParameterGivenTwice,
  kMissingParameter,
  kMissingValue,
  kExpectedValue,
  kUnexpectedInValue,
  // This row takes only the parameter's name.
  kDottedValue,
  kExpectedNumber,
  // kExpectedOneNumber is kExpectedNumber's message with "and more" added, for a value that holds
  // more than one number.
  kExpectedOneNumber,
  kExpectedOneValue,
  kParameterOutOfRange,
  // Its message offers both the named values and the byte range, since the parameter takes either.
  kUnknownValue,
  kUnknownValueSuggest,
  // Its 'place' argument is the pan value as written.
  kPanNeedsOutput,
  // Store targets
  kStoreNeedsWord,
  kNotAStoreTarget,
  kStoreNeedsTarget,
  kSecondStoreTarget,
  kStoreIndexOutOfRange,
  kUnknownLabel,
  kUnknownLabelSuggest,
  // kUnitPositionOutOfRange and kWordNumberOutOfRange report numbered targets. kWordOfUnknownUnit
  // and kWordOfMissingUnit cover words asked for by name where no unit type is known.
  kUnitPositionOutOfRange,
  kWordOfUnknownUnit,
  kWordOfMissingUnit,
  kUnknownWord,
  kUnknownWordSuggest,
  kUnitHasNoNamedWords,
  kWordNumberOutOfRange,
  // The song's limits, as the loader checks them (synth::SongProblem::Limit)
  kLimitTooManyUnits,
  kLimitStackTooShallow,
  kLimitStackTooDeep,
  // Unlike its neighbours, this row takes the program and the count of values left, and its
  // message explains the rule that a program must end with an empty stack.
  kValuesLeftOnStack,
  kLimitParameterRange,
  kLimitNamedValue,
  kLimitOneBit,
  kLimitStoreIndex,
  kLimitEnvelopeState,
  kLimitLinesPastTable,
  kLimitPoolFull,
  // kLimitFromPan puts the Pan's place ahead of the loader's unit and problem.
  kLimitFromPan,
  // kLimitInTables takes a 'place' in place of a unit.
  kLimitInTables,
  // What a program does that is valid but suspicious
  kGlobalHasNoOutput,
  kTrackHasNoOutput,
  kTrackPlaysNoNote,
  kTracksPlayNoNote,
  // Its 'article' argument sits before the unit's name in the message.
  kFirstUnitNotEnvelope,
  kStoreToMissingUnit,
  kStoreToUnreadWord,
  // kStoreToUnreadNamedWord is kStoreToUnreadWord's message with the word's 'name' added in
  // brackets.
  kStoreToUnreadNamedWord,
  // What a unit's parameters make of its sound (lang/sound_checks.h)
  kFilterGrows,
  kFilterGrowsAtAnyResonance,
  kFilterNeverDamps,
  kFilterHasNoOutput,
  kFilterFrequencyZero,
  kOscillatorSilentColour,
  // kOscillatorSilentColour and kOscillatorConstantColour both end by listing the colours that do
  // sound.
  kOscillatorConstantColour,
  kGainSilences,
  // The three Envelope rows each report a step that is too small for a float32 level to change by.
  // Each gives the stage's setting and the range that does move.
  kEnvelopeAttackStalls,
  kEnvelopeDecayStalls,
  kEnvelopeReleaseStalls,
};

// This is the length of every row's arguments array. kTempoRounded and kShiftedNoteOutOfRange use
// all five. formatFault keeps one bit per argument in an unsigned, so this bound also keeps its
// shifts in range.
inline constexpr int kMaxDiagnosticArguments = 5;

// A row of the table. Argument names fill the array from the front, and the first empty name ends
// the list.
struct DiagnosticType {
  DiagnosticId id;
  Severity severity = Severity::kError;
  // The arguments' names, in the order a report gives them.
  std::array<std::string_view, kMaxDiagnosticArguments> arguments{};
  // A name between braces stands for an argument. The format has no escape for a literal brace:
  // formatFault turns down a lone '}', and reads "{{" as a name starting with '{' that matches no
  // argument.
  std::string_view format;

  // It counts the names up to the first empty one, so {"pattern", "line"} gives 2. A name after a
  // gap is not counted, and formatFault reports it.
  constexpr int argumentCount() const {
    int n = 0;
    while (n < kMaxDiagnosticArguments && !arguments[n].empty()) ++n;
    return n;
  }
};

// In the order of DiagnosticId.
inline constexpr DiagnosticType DiagnosticTable[] = {
    // ---- the file (the file's name goes before each message, as for the
    // image loader's)
    {.id = DiagnosticId::kCannotOpen, .arguments = {"reason"}, .format = "cannot open: {reason}"},
    {.id = DiagnosticId::kCannotRead, .arguments = {"reason"}, .format = "cannot read: {reason}"},
    {.id = DiagnosticId::kNeitherImageNorText,
     .arguments = {"magic"},
     .format = "neither a song image (it does not start with {magic}) nor a song text (it holds "
               "NUL bytes)"},

    // ---- characters and words
    {.id = DiagnosticId::kNotUtf8, .format = "this line is not valid UTF-8 text"},
    {.id = DiagnosticId::kUnexpectedCharacter,
     .arguments = {"character"},
     .format = "unexpected character '{character}'"},
    {.id = DiagnosticId::kSeparatorCharacter,
     .arguments = {"character"},
     .format = "unexpected character '{character}'; parameters and items are separated by spaces"},
    {.id = DiagnosticId::kNotANumber, .arguments = {"word"}, .format = "'{word}' is not a number"},
    {.id = DiagnosticId::kNotAName,
     .arguments = {"word"},
     .format = "'{word}' is not a name: names start with a letter and hold letters, digits, '_' "
               "and '-'"},
    {.id = DiagnosticId::kExpectedSection,
     .arguments = {"keywords", "word"},
     .format = "expected {keywords} to start a section, got '{word}'"},
    {.id = DiagnosticId::kExpectedSectionSuggest,
     .arguments = {"keywords", "word", "suggestion"},
     .format = "expected {keywords} to start a section, got '{word}'; did you mean "
               "'{suggestion}'?"},

    // ---- patterns and their rows
    {.id = DiagnosticId::kPatternNeedsName,
     .format = "'pattern' needs a name, e.g. 'pattern verse'"},
    {.id = DiagnosticId::kPatternGivenTwice,
     .arguments = {"pattern", "line"},
     .format = "pattern '{pattern}' is already defined at line {line}"},
    {.id = DiagnosticId::kTooManyPatterns,
     .arguments = {"most", "number"},
     .format = "a song holds at most {most} patterns; this is pattern {number}"},
    {.id = DiagnosticId::kNoPatterns,
     .format = "the song has no patterns; every track's order list needs at least one"},
    {.id = DiagnosticId::kPatternTooShort,
     .arguments = {"pattern", "rows", "rowsPerPattern"},
     .format = "pattern '{pattern}' has {rows}; a pattern has {rowsPerPattern}"},
    {.id = DiagnosticId::kPatternTooLong,
     .arguments = {"pattern", "rowsPerPattern"},
     .format = "pattern '{pattern}' already has its {rowsPerPattern} rows"},
    {.id = DiagnosticId::kNotARow,
     .arguments = {"word", "bytes"},
     .format = "'{word}' is not a row: expected a note such as C-3 or F#2, --- (hold), === "
               "(release), or a byte {bytes}"},
    {.id = DiagnosticId::kNotARelease,
     .arguments = {"word", "release", "highReleases"},
     .format = "'{word}' is not a release: a release is === or =N with N {release} or "
               "{highReleases}"},
    {.id = DiagnosticId::kRowByteOutOfRange,
     .arguments = {"word", "bytes"},
     .format = "'{word}' is not a row byte: bytes are {bytes}"},
    {.id = DiagnosticId::kNoteTooHigh,
     .arguments = {"word", "highest"},
     .format = "note {word} is above {highest}, the highest note"},
    {.id = DiagnosticId::kChordPartNotANote,
     .arguments = {"part"},
     .format = "'{part}' is no note, so it cannot be part of a chord; a chord joins notes "
               "with '+', e.g. C-4+E-4+G-4"},
    {.id = DiagnosticId::kChordNoteTwice,
     .arguments = {"note"},
     .format = "this chord holds {note} twice"},
    {.id = DiagnosticId::kUnknownChord,
     .arguments = {"shape", "shapes"},
     .format = "'{shape}' is no chord shape; after a root and ':' come {shapes}"},
    {.id = DiagnosticId::kUnknownChordSuggest,
     .arguments = {"shape", "suggestion"},
     .format = "'{shape}' is no chord shape; did you mean '{suggestion}'?"},
    {.id = DiagnosticId::kPatternNeverPlayed,
     .severity = Severity::kWarning,
     .arguments = {"pattern"},
     .format = "pattern '{pattern}' is never played"},

    // ---- the delay table
    {.id = DiagnosticId::kDelaysGivenTwice,
     .arguments = {"line"},
     .format = "the delay table is already given at line {line}"},
    {.id = DiagnosticId::kExpectedDelayLength,
     .arguments = {"lengths", "word"},
     .format = "expected a delay length in samples ({lengths}), got '{word}'"},
    {.id = DiagnosticId::kDelayLengthOutOfRange,
     .arguments = {"lengths", "value"},
     .format = "a delay length takes {lengths} samples, got {value}"},
    {.id = DiagnosticId::kDelayTableTooLong,
     .arguments = {"entries"},
     .format = "the delay table already has its {entries} lengths"},
    {.id = DiagnosticId::kDelayTableTooShort,
     .arguments = {"lengths", "entries"},
     .format = "the delay table has {lengths}; it needs {entries}"},

    // ---- the clock
    {.id = DiagnosticId::kClockGivenTwice,
     .arguments = {"line"},
     .format = "the clock is already set at line {line}"},
    {.id = DiagnosticId::kExpectedClockSetting,
     .arguments = {"word"},
     .format = "expected a clock setting such as 'tick=2448' or 'bpm=120', got '{word}'"},
    {.id = DiagnosticId::kUnknownClockSetting,
     .arguments = {"setting", "settings"},
     .format = "the clock has no setting '{setting}'; it takes {settings}"},
    {.id = DiagnosticId::kUnknownClockSettingSuggest,
     .arguments = {"setting", "suggestion"},
     .format = "the clock has no setting '{setting}'; did you mean '{suggestion}'?"},
    {.id = DiagnosticId::kClockSettingGivenTwice,
     .arguments = {"setting"},
     .format = "'{setting}' is given twice"},
    {.id = DiagnosticId::kClockValueNotANumber,
     .arguments = {"setting", "word"},
     .format = "'{setting}' takes a whole number, got '{word}'"},
    {.id = DiagnosticId::kTickOutOfRange,
     .arguments = {"samples", "value"},
     .format = "a tick lasts {samples} samples, got {value}"},
    {.id = DiagnosticId::kSlotsOutOfRange,
     .arguments = {"slots", "value"},
     .format = "a song has {slots} order slots, got {value}"},
    {.id = DiagnosticId::kRowsPerBeatOutOfRange,
     .arguments = {"rows", "value"},
     .format = "a beat has {rows} rows, got {value}"},
    {.id = DiagnosticId::kTempoOutOfRange,
     .arguments = {"bpm", "rows", "tick", "samples"},
     .format = "{bpm} bpm at {rows} rows a beat makes a tick of {tick} samples; a tick lasts "
               "{samples} samples"},
    {.id = DiagnosticId::kTickAndTempo,
     .format = "'tick' and 'bpm' both set the tempo; give one of them"},
    {.id = DiagnosticId::kRowsWithoutTempo,
     .format = "'rows' counts the rows of a beat and goes with 'bpm'"},
    {.id = DiagnosticId::kTempoRounded,
     .severity = Severity::kNote,
     .arguments = {"bpm", "rows", "exact", "tick", "tempo"},
     .format = "{bpm} bpm at {rows} rows a beat is a tick of {exact} samples; the song's tick is "
               "{tick} samples, a tempo of {tempo} bpm"},

    // ---- order lists
    {.id = DiagnosticId::kOrderOutsideTrack,
     .format = "'order' belongs inside a track, after its 'track N' line"},
    {.id = DiagnosticId::kOrderInGlobal,
     .format = "the global instrument plays no patterns, so it has no order list"},
    {.id = DiagnosticId::kNoOrderList,
     .arguments = {"track", "slots"},
     .format = "track {track} has no order list; add one such as 'order verse*{slots}'"},
    {.id = DiagnosticId::kExpectedPatternName,
     .arguments = {"word"},
     .format = "expected a pattern name, got '{word}'"},
    {.id = DiagnosticId::kRepeatNeedsCount, .format = "'*' needs a count after it, e.g. '*4'"},
    {.id = DiagnosticId::kRepeatCountOutOfRange,
     .arguments = {"counts", "value"},
     .format = "a repeat count takes {counts}, got {value}"},
    {.id = DiagnosticId::kUnmatchedClose, .format = "')' without its '('"},
    {.id = DiagnosticId::kUnclosedGroup, .format = "this '(' is never closed"},
    {.id = DiagnosticId::kGroupsTooDeep,
     .arguments = {"depth"},
     .format = "groups nest at most {depth} deep"},
    {.id = DiagnosticId::kOrderTooLong,
     .arguments = {"slots"},
     .format = "the order list runs past its {slots} slots here"},
    {.id = DiagnosticId::kOrderTooShort,
     .arguments = {"track", "played", "slots"},
     .format = "track {track} plays {played}; an order list has {slots}"},
    {.id = DiagnosticId::kUndefinedPattern,
     .arguments = {"pattern"},
     .format = "pattern '{pattern}' is not defined"},
    {.id = DiagnosticId::kUndefinedPatternSuggest,
     .arguments = {"pattern", "suggestion"},
     .format = "pattern '{pattern}' is not defined; did you mean '{suggestion}'?"},
    {.id = DiagnosticId::kShiftNeedsNumber,
     .arguments = {"word"},
     .format = "expected a shift in semitones after the pattern, e.g. 'riff+5' or 'riff-12', "
               "got '{word}'"},
    {.id = DiagnosticId::kShiftedNoteOutOfRange,
     .arguments = {"pattern", "shift", "row", "note", "notes"},
     .format = "pattern '{pattern}' shifted by {shift} moves {note} in row {row} outside the "
               "notes {notes}"},
    {.id = DiagnosticId::kTooManyMadePatterns,
     .arguments = {"most"},
     .format = "this entry needs a pattern of its own, but the song already holds {most}; "
               "fewer shifts or chords would share more"},

    // ---- tracks and the global instrument
    {.id = DiagnosticId::kTrackNeedsNumber,
     .arguments = {"tracks"},
     .format = "'track' needs its number {tracks}, e.g. 'track 0 bass'"},
    {.id = DiagnosticId::kTrackNumberOutOfRange,
     .arguments = {"tracks", "value"},
     .format = "track numbers are {tracks}, got {value}"},
    {.id = DiagnosticId::kTrackGivenTwice,
     .arguments = {"track", "line"},
     .format = "track {track} is already defined at line {line}"},
    {.id = DiagnosticId::kTrackHeaderExtra,
     .arguments = {"track"},
     .format = "after 'track {track}' only a name and 'plays INSTRUMENT' may follow, e.g. "
               "'track 0 bass plays pluck'"},
    {.id = DiagnosticId::kTrackNameTaken,
     .arguments = {"track", "name"},
     .format = "track {track} is already named '{name}'"},
    {.id = DiagnosticId::kGlobalGivenTwice,
     .arguments = {"line"},
     .format = "the global instrument is already defined at line {line}"},
    {.id = DiagnosticId::kGlobalHeaderExtra, .format = "nothing may follow 'global'"},

    // ---- instruments and voice groups
    {.id = DiagnosticId::kGroupBackwards,
     .arguments = {"first", "last"},
     .format = "a voice group runs from its lowest track up, e.g. 'track {last}-{first}', not "
               "'{first}-{last}'"},
    {.id = DiagnosticId::kPlaysNeedsInstrument,
     .format = "'plays' needs an instrument's name, e.g. 'plays pluck'"},
    {.id = DiagnosticId::kUnitUnderPlayingTrack,
     .arguments = {"instrument"},
     .format = "this track plays instrument '{instrument}', so it takes no unit lines; put them "
               "in the instrument"},
    {.id = DiagnosticId::kInstrumentNeedsName,
     .format = "'instrument' needs a name, e.g. 'instrument pluck'"},
    {.id = DiagnosticId::kInstrumentHeaderExtra,
     .arguments = {"instrument"},
     .format = "nothing may follow 'instrument {instrument}'"},
    {.id = DiagnosticId::kInstrumentGivenTwice,
     .arguments = {"instrument", "line"},
     .format = "instrument '{instrument}' is already defined at line {line}"},
    {.id = DiagnosticId::kOrderInInstrument,
     .format = "an instrument has no order list: the track that plays it has"},
    {.id = DiagnosticId::kUnknownInstrument,
     .arguments = {"instrument"},
     .format = "instrument '{instrument}' is not defined"},
    {.id = DiagnosticId::kUnknownInstrumentSuggest,
     .arguments = {"instrument", "suggestion"},
     .format = "instrument '{instrument}' is not defined; did you mean '{suggestion}'?"},
    {.id = DiagnosticId::kInstrumentNeverPlayed,
     .severity = Severity::kWarning,
     .arguments = {"instrument"},
     .format = "instrument '{instrument}' is never played"},
    {.id = DiagnosticId::kChordInSingleTrack,
     .arguments = {"pattern", "track", "last"},
     .format = "pattern '{pattern}' holds a chord here, but track {track} plays one note at a "
               "time; a chord needs a voice group such as 'track {track}-{last}'"},
    {.id = DiagnosticId::kChordTooManyNotes,
     .arguments = {"notes", "first", "last", "voices"},
     .format = "this row strikes {notes} notes, more than the {voices} voices of tracks {first} "
               "to {last}"},
    {.id = DiagnosticId::kChordTooManyNotesHere,
     .arguments = {"pattern", "row", "notes", "voices"},
     .format = "pattern '{pattern}' strikes {notes} notes in row {row}, more than the {voices} "
               "voices of this group"},

    // ---- units and their parameters
    {.id = DiagnosticId::kExpectedUnit,
     .arguments = {"word"},
     .format = "expected a unit such as Envelope or Oscillator, got '{word}'"},
    {.id = DiagnosticId::kMissingUnit, .format = "expected a unit such as Envelope or Oscillator"},
    {.id = DiagnosticId::kUnknownUnit,
     .arguments = {"word", "units"},
     .format = "unknown unit '{word}'; the units are {units}"},
    {.id = DiagnosticId::kUnknownUnitSuggest,
     .arguments = {"word", "suggestion"},
     .format = "unknown unit '{word}'; did you mean '{suggestion}'?"},
    {.id = DiagnosticId::kLabelGivenTwice,
     .arguments = {"label", "line"},
     .format = "label '{label}' is already used at line {line}"},
    {.id = DiagnosticId::kTakesNoParameters,
     .arguments = {"unit"},
     .format = "{unit} takes no parameters"},
    {.id = DiagnosticId::kExpectedParameter,
     .arguments = {"word"},
     .format = "expected a parameter as name=value, got '{word}'"},
    {.id = DiagnosticId::kUnknownParameter,
     .arguments = {"unit", "word", "parameters"},
     .format = "{unit} has no parameter '{word}'; its parameters are {parameters}"},
    {.id = DiagnosticId::kUnknownParameterSuggest,
     .arguments = {"unit", "word", "suggestion"},
     .format = "{unit} has no parameter '{word}'; did you mean '{suggestion}'?"},
    {.id = DiagnosticId::kParameterGivenTwice,
     .arguments = {"word"},
     .format = "'{word}' is given twice in this unit"},
    {.id = DiagnosticId::kMissingParameter,
     .arguments = {"unit", "parameter", "values"},
     .format = "{unit} needs {parameter}= (one of {values})"},
    {.id = DiagnosticId::kMissingValue,
     .arguments = {"parameter"},
     .format = "'{parameter}' needs a value after '='"},
    {.id = DiagnosticId::kExpectedValue,
     .arguments = {"parameter", "word"},
     .format = "'{parameter}' needs a value after '=', got '{word}'"},
    {.id = DiagnosticId::kUnexpectedInValue,
     .arguments = {"word", "parameter"},
     .format = "unexpected '{word}' in the value of '{parameter}'"},
    {.id = DiagnosticId::kDottedValue,
     .arguments = {"parameter"},
     .format = "'{parameter}' takes no dotted value"},
    {.id = DiagnosticId::kExpectedNumber,
     .arguments = {"parameter", "bytes", "word"},
     .format = "'{parameter}' takes a number {bytes}, got '{word}'"},
    {.id = DiagnosticId::kExpectedOneNumber,
     .arguments = {"parameter", "bytes", "word"},
     .format = "'{parameter}' takes a number {bytes}, got '{word}' and more"},
    {.id = DiagnosticId::kExpectedOneValue,
     .arguments = {"parameter"},
     .format = "'{parameter}' takes one value"},
    {.id = DiagnosticId::kParameterOutOfRange,
     .arguments = {"parameter", "bytes", "value"},
     .format = "'{parameter}' takes {bytes}, got {value}"},
    {.id = DiagnosticId::kUnknownValue,
     .arguments = {"parameter", "word", "values", "bytes"},
     .format = "'{parameter}' has no value '{word}'; its values are {values} or {bytes}"},
    {.id = DiagnosticId::kUnknownValueSuggest,
     .arguments = {"parameter", "word", "suggestion"},
     .format = "'{parameter}' has no value '{word}'; did you mean '{suggestion}'?"},
    {.id = DiagnosticId::kPanNeedsOutput,
     .arguments = {"place"},
     .format = "a Pan with pan={place} must be followed directly by the Output it places"},

    // ---- Store targets
    {.id = DiagnosticId::kStoreNeedsWord,
     .arguments = {"unit", "parameter"},
     .format = "{unit} needs {parameter}= (the word it writes, e.g. "
               "{parameter}=osc.phase-modulation)"},
    {.id = DiagnosticId::kNotAStoreTarget,
     .arguments = {"word"},
     .format = "'{word}' is no Store target: write the unit and its word, as in "
               "osc.phase-modulation or 6.4, an output word such as main-left, or the flags add "
               "and pop"},
    {.id = DiagnosticId::kStoreNeedsTarget,
     .format = "'word' needs a target besides its flags, as in word=osc.phase-modulation+pop"},
    {.id = DiagnosticId::kSecondStoreTarget,
     .format = "a Store writes one word; this is a second target"},
    {.id = DiagnosticId::kStoreIndexOutOfRange,
     .arguments = {"indices", "value"},
     .format = "a record word index takes {indices}, got {value}"},
    {.id = DiagnosticId::kUnknownLabel,
     .arguments = {"program", "label"},
     .format = "no unit of {program} is labelled '{label}'"},
    {.id = DiagnosticId::kUnknownLabelSuggest,
     .arguments = {"program", "label", "suggestion"},
     .format = "no unit of {program} is labelled '{label}'; did you mean '{suggestion}'?"},
    {.id = DiagnosticId::kUnitPositionOutOfRange,
     .arguments = {"positions", "value"},
     .format = "unit positions are {positions}, got {value}"},
    {.id = DiagnosticId::kWordOfUnknownUnit,
     .arguments = {"position"},
     .format = "the type of unit {position} is unknown, so its words have no names"},
    {.id = DiagnosticId::kWordOfMissingUnit,
     .arguments = {"program", "position", "words"},
     .format = "{program} has no unit {position}, so its words have no names; write the word's "
               "number {words}"},
    {.id = DiagnosticId::kUnknownWord,
     .arguments = {"unit", "word", "names", "words"},
     .format = "{unit} has no word '{word}'; its words are {names} (or {words})"},
    {.id = DiagnosticId::kUnknownWordSuggest,
     .arguments = {"unit", "word", "suggestion"},
     .format = "{unit} has no word '{word}'; did you mean '{suggestion}'?"},
    {.id = DiagnosticId::kUnitHasNoNamedWords,
     .arguments = {"unit", "word", "words"},
     .format = "{unit} has no word '{word}'; it has no named words (write {words})"},
    {.id = DiagnosticId::kWordNumberOutOfRange,
     .arguments = {"words", "value"},
     .format = "a unit's words are {words}, got {value}"},

    // ---- the song's limits: the loader's own words, at the unit that
    // breaks them
    {.id = DiagnosticId::kLimitTooManyUnits,
     .arguments = {"unit", "problem"},
     .format = "{unit}: {problem}"},
    {.id = DiagnosticId::kLimitStackTooShallow,
     .arguments = {"unit", "problem"},
     .format = "{unit}: {problem}"},
    {.id = DiagnosticId::kLimitStackTooDeep,
     .arguments = {"unit", "problem"},
     .format = "{unit}: {problem}"},
    {.id = DiagnosticId::kValuesLeftOnStack,
     .arguments = {"unit", "program", "values"},
     .format = "this {unit} leaves a value that nothing takes: {program} ends with {values} on "
               "the stack, and a program must leave it empty (a StackOp or an Output to take it, "
               "or a Store's +pop, is missing)"},
    {.id = DiagnosticId::kLimitParameterRange,
     .arguments = {"unit", "problem"},
     .format = "{unit}: {problem}"},
    {.id = DiagnosticId::kLimitNamedValue,
     .arguments = {"unit", "problem"},
     .format = "{unit}: {problem}"},
    {.id = DiagnosticId::kLimitOneBit,
     .arguments = {"unit", "problem"},
     .format = "{unit}: {problem}"},
    {.id = DiagnosticId::kLimitStoreIndex,
     .arguments = {"unit", "problem"},
     .format = "{unit}: {problem}"},
    {.id = DiagnosticId::kLimitEnvelopeState,
     .arguments = {"unit", "problem"},
     .format = "{unit}: {problem}"},
    {.id = DiagnosticId::kLimitLinesPastTable,
     .arguments = {"unit", "problem"},
     .format = "{unit}: {problem}"},
    {.id = DiagnosticId::kLimitPoolFull,
     .arguments = {"unit", "problem"},
     .format = "{unit}: {problem}"},
    // A limit broken by the units a Pan's place adds (lang/pan.h), or by
    // its Output on the deeper stack they leave: at the place.
    {.id = DiagnosticId::kLimitFromPan,
     .arguments = {"place", "unit", "problem"},
     .format = "pan={place} adds units to the program, and then {unit}: {problem}"},
    // The limits of the tables' own layout, which the assembler never
    // breaks; the loader's place stands for the line it lacks.
    {.id = DiagnosticId::kLimitInTables,
     .arguments = {"place", "problem"},
     .format = "{place}: {problem}"},

    // ---- what a program does that is valid but suspicious
    {.id = DiagnosticId::kGlobalHasNoOutput,
     .severity = Severity::kWarning,
     .format = "the global instrument has no Output unit, so every frame is silent"},
    {.id = DiagnosticId::kTrackHasNoOutput,
     .severity = Severity::kWarning,
     .arguments = {"program"},
     .format = "{program} has no Output unit, so the mix never hears it"},
    {.id = DiagnosticId::kTrackPlaysNoNote,
     .severity = Severity::kWarning,
     .arguments = {"program"},
     .format = "{program} never plays a note, so its Envelopes and Oscillators stay silent"},
    {.id = DiagnosticId::kTracksPlayNoNote,
     .severity = Severity::kWarning,
     .arguments = {"first", "last"},
     .format = "tracks {first} to {last} never play a note, so their Envelopes and Oscillators "
               "stay silent"},
    {.id = DiagnosticId::kFirstUnitNotEnvelope,
     .severity = Severity::kWarning,
     .arguments = {"program", "article", "unit", "word"},
     .format = "{program} starts with {article} {unit}, not an Envelope: its notes will stop at "
               "random moments (the first unit decides when a voice ends, and this one's {word} "
               "only looks finished by chance); put the Envelope first"},
    {.id = DiagnosticId::kStoreToMissingUnit,
     .severity = Severity::kWarning,
     .arguments = {"program", "position"},
     .format = "{program} has no unit {position}, so nothing reads the word this Store writes"},
    {.id = DiagnosticId::kStoreToUnreadWord,
     .severity = Severity::kWarning,
     .arguments = {"unit", "position", "word"},
     .format = "the {unit} at unit {position} never reads its word {word}, so this Store changes "
               "nothing"},
    {.id = DiagnosticId::kStoreToUnreadNamedWord,
     .severity = Severity::kWarning,
     .arguments = {"unit", "position", "word", "name"},
     .format = "the {unit} at unit {position} never reads its word {word} ({name}), so this "
               "Store changes nothing"},

    // ---- what a unit's parameters make of its sound
    {.id = DiagnosticId::kFilterGrows,
     .severity = Severity::kWarning,
     .arguments = {"frequency", "resonance", "growth", "most"},
     .format = "this Filter is unstable: at frequency={frequency} resonance={resonance} its "
               "output grows {growth} times per sample, soon past any level, and the mix clamps; "
               "at this frequency it is stable up to resonance={most}"},
    {.id = DiagnosticId::kFilterGrowsAtAnyResonance,
     .severity = Severity::kWarning,
     .arguments = {"frequency", "growth", "highest"},
     .format = "this Filter is unstable at frequency={frequency} whatever its resonance: its "
               "output grows {growth} times per sample, soon past any level, and the mix clamps; "
               "a Filter can be stable up to frequency={highest}"},
    {.id = DiagnosticId::kFilterNeverDamps,
     .severity = Severity::kWarning,
     .arguments = {"frequency", "resonance"},
     .format = "at frequency={frequency} resonance={resonance} this Filter never damps: it rings "
               "for ever, and input near its frequency builds up without bound"},
    {.id = DiagnosticId::kFilterHasNoOutput,
     .severity = Severity::kWarning,
     .arguments = {"types"},
     .format = "this Filter's type has none of the bits {types}, so its output is always 0"},
    {.id = DiagnosticId::kFilterFrequencyZero,
     .severity = Severity::kWarning,
     .format = "at frequency=0 this Filter's low and band words never move, so what it gives "
               "(low or band) is always 0"},
    {.id = DiagnosticId::kOscillatorSilentColour,
     .severity = Severity::kWarning,
     .arguments = {"waveform", "colour", "colours"},
     .format = "a {waveform} with colour={colour} is silent: the whole period falls after the "
               "colour; the colours that sound are {colours}"},
    {.id = DiagnosticId::kOscillatorConstantColour,
     .severity = Severity::kWarning,
     .arguments = {"waveform", "colour", "level", "colours"},
     .format = "a {waveform} with colour={colour} stays at {level} for the whole period: a "
               "constant, not a tone; the colours that sound are {colours}"},
    {.id = DiagnosticId::kGainSilences,
     .severity = Severity::kWarning,
     .arguments = {"unit"},
     .format = "with gain=0 this {unit} gives 0 at every sample"},
    {.id = DiagnosticId::kEnvelopeAttackStalls,
     .severity = Severity::kWarning,
     .arguments = {"attack", "level", "most"},
     .format = "attack={attack} steps the level by less than a float32 level can change near "
               "{level}, so the level stalls there, never reaches 1, and the note never decays; "
               "attacks that reach 1 are {most}"},
    {.id = DiagnosticId::kEnvelopeDecayStalls,
     .severity = Severity::kWarning,
     .arguments = {"decay", "most"},
     .format = "decay={decay} steps the level by less than a float32 level can change near 1, "
               "so it never leaves 1 for the sustain level; decays that move are {most}"},
    {.id = DiagnosticId::kEnvelopeReleaseStalls,
     .severity = Severity::kWarning,
     .arguments = {"release", "sustain", "most"},
     .format = "release={release} steps the level by less than a float32 level can change near "
               "the sustain level {sustain}, so a released note never ends; from this sustain "
               "the releases that end are {most}"},
};

// It counts the rows, not the enumerators. wellFormed checks each of these rows against its id.
inline constexpr size_t kDiagnosticCount = std::size(DiagnosticTable);

constexpr const DiagnosticType& diagnosticType(DiagnosticId id) {
  // Direct indexing is valid because wellFormed keeps row i at id i.
  return DiagnosticTable[static_cast<size_t>(id)];
}

// What is wrong with a row, or "" when nothing is: its format is empty, a
// brace is unpaired, it names an argument the row lacks, or leaves one of
// the row's arguments unused.
constexpr std::string_view formatFault(const DiagnosticType& type) {
  // The empty check comes before every other.
  if (type.format.empty()) return "the format is empty";
  const int count = type.argumentCount();
  // After the counted names, any further name that is not empty means the list has a gap. For
  // example, {"a", "", "c"} counts 1 and then finds "c" at 2.
  for (int i = count; i < kMaxDiagnosticArguments; ++i) {
    if (!type.arguments[i].empty()) return "an argument follows one without a name";
  }
  // Bit i is set once argument i is named. A name may appear more than once: kChordInSingleTrack
  // writes {track} twice.
  unsigned used = 0;
  for (size_t at = 0; at < type.format.size(); ++at) {
    // A '}' reached here is unpaired, because each matched '}' is stepped over by at = end.
    if (type.format[at] == '}') return "a '}' without its '{'";
    if (type.format[at] != '{') continue;
    // The name runs to the first '}' after the '{'. So "{a{b}" yields "a{b", which matches no
    // argument.
    const size_t end = type.format.find('}', at);
    if (end == std::string_view::npos) return "a '{' without its '}'";
    const std::string_view name = type.format.substr(at + 1, end - at - 1);
    int index = -1;
    for (int i = 0; i < count; ++i) {
      // index ends as the position of the name among the counted arguments, or stays -1.
      if (type.arguments[i] == name) index = i;
    }
    if (index < 0) return "the format names an argument the row does not give";
    used |= 1u << index;
    // Setting at to end, followed by the loop's ++at, resumes the scan just past the '}'.
    at = end;
  }
  // The low count bits must all be set: for 3 arguments that is 0b111. For a row with no arguments
  // the mask is 0, and any name in its format was already turned down above.
  if (used != (1u << count) - 1) return "the row gives an argument the format never uses";
  // The empty string_view means there is no fault, and wellFormed tests exactly that.
  return "";
}

// It returns only true or false, so the static_assert cannot say which row failed or why. Running
// formatFault on the row gives the reason.
constexpr bool wellFormed() {
  for (size_t i = 0; i < kDiagnosticCount; ++i) {
    if (static_cast<size_t>(DiagnosticTable[i].id) != i) return false;
    if (!formatFault(DiagnosticTable[i]).empty()) return false;
  }
  return true;
}
// As part of an inline header, this check runs in every translation unit that includes it.
static_assert(wellFormed(), "a row of the diagnostic table is out of order or badly formed");

// Never defined: a constant expression that reaches it does not compile.
void thisDiagnosticTakesAnotherNumberOfArguments();

// A diagnostic id checked, when the program is compiled, to take `Count`
// arguments: reports take one in place of a plain id.
template <int Count>
struct CheckedId {
  DiagnosticId id;
  // consteval makes every CheckedId a compile-time value. Because the constructor is not explicit,
  // a report's parameter of type CheckedId<2> accepts a plain id such as
  // DiagnosticId::kPatternGivenTwice, which has two arguments. DiagnosticId::kNoPatterns, which
  // has none, would instead reach the undefined call below, and the program would not compile.
  consteval CheckedId(DiagnosticId checked) : id(checked) {
    // The count is the one argumentCount gives, from the row's names up to the first empty one.
    if (diagnosticType(checked).argumentCount() != Count) {
      // The call is never made at run time: a call to a function that is not constexpr cannot
      // appear in constant evaluation, so compiling fails here.
      thisDiagnosticTakesAnotherNumberOfArguments();
    }
  }
};

}  // namespace lang
