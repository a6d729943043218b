// What both Windows builds of the demo (platform_win32.cpp and the tiny
// demo) ask of the system, by name: the window class, the pixel format and
// the waveform format. Include it after windows.h, mmreg.h and mmsystem.h.
// Each program has one source that includes it, whose own constants these
// are: not inline, so that they cost no shared symbols in the executable.
#pragma once

#include "synth/synth.h"

namespace host::win32 {

// The system's own window class registered under this atom; when the running
// system has none there, the plain "static" class serves as well.
constexpr WORD kSystemClassAtom = 0xC018;
constexpr const char* kFallbackClass = "static";

// The system's structures below are zero but for the fields named.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Pixel format 7 is set directly, with a descriptor that is zero but for
// its flags: a double-buffered OpenGL surface (0x21). No format is chosen by
// matching unless the system refuses that one.
constexpr int kPixelFormat = 7;
constexpr PIXELFORMATDESCRIPTOR kPixelFormatToSet = {
    .dwFlags = PFD_DOUBLEBUFFER | PFD_SUPPORT_OPENGL,
};

// What ChoosePixelFormat matches when format 7 cannot be set: any
// double-buffered RGBA OpenGL format for a window.
constexpr PIXELFORMATDESCRIPTOR kFallbackPixelFormat = {
    .nSize = sizeof(PIXELFORMATDESCRIPTOR),
    .nVersion = 1,
    .dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER,
    .iPixelType = PFD_TYPE_RGBA,
    .cColorBits = 24,
    .iLayerType = PFD_MAIN_PLANE,
};

// 44,100 Hz, two channels of 32-bit IEEE float: the RenderBuffer's frames as
// they are, eight bytes each.
constexpr WAVEFORMATEX kAudioFormat = {
    .wFormatTag = WAVE_FORMAT_IEEE_FLOAT,
    .nChannels = 2,
    .nSamplesPerSec = synth::kSampleRate,
    .nAvgBytesPerSec = synth::kSampleRate * sizeof(synth::Frame),
    .nBlockAlign = sizeof(synth::Frame),
    .wBitsPerSample = 32,
};

#pragma GCC diagnostic pop

}  // namespace host::win32
