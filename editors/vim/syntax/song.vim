" Vim syntax file for song texts of the synth tool (see docs/language.md).
if exists('b:current_syntax')
  finish
endif

syntax case ignore

" Statements, and the word that names a track's instrument.
syntax keyword songStatement clock pattern track instrument global delays order
syntax keyword songPlays plays

" Unit types.
syntax keyword songUnit Envelope Oscillator Filter Distortion Delay StackOp Store Pan Output Accumulate NoOp

" Pattern rows: notes (C-3, F#2, Bb4, c4), chords (C-4+E-4, C-4:maj),
" holds and releases.
syntax case match
syntax match songNote "\<[A-Ga-g][-#b]\=[0-8]\>"
syntax match songHold "\%(^\|\s\)\zs---\ze\%(\s\|$\)"
syntax match songRelease "\%(^\|\s\)\zs=\%(==\|\d\+\)\ze\%(\s\|$\)"
syntax case ignore

" Unit lines: a label, parameters and their values.
syntax match songLabel "^\s*\zs[A-Za-z_][A-Za-z0-9_-]*\ze:"
syntax match songParameter "\<[A-Za-z_][A-Za-z0-9_-]*\ze="
syntax match songNumber "\<\%(0x\x\+\|\d\+\%(\.\d\+\)\=\)\>"

" A '#' at the start of a word begins a comment; in C#3 it is a sharp.
syntax match songComment "\%(^\|\s\)\zs#.*$" contains=@Spell

highlight default link songStatement Statement
highlight default link songPlays Keyword
highlight default link songUnit Type
highlight default link songNote Constant
highlight default link songHold Comment
highlight default link songRelease Special
highlight default link songLabel Label
highlight default link songParameter Identifier
highlight default link songNumber Number
highlight default link songComment Comment

let b:current_syntax = 'song'
