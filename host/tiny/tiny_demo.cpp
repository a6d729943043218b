// The demo built for size: the same start-up, frame loop, picture and sound
// as the regular Windows demo, made of the platform's own calls in a straight
// line, without the C or C++ runtime. The process starts here (the linker's
// entry point), and ExitProcess ends it.
//
// The render thread runs the engine's plain interpreter: it keeps far ahead
// of playback, and it is the smallest code that gives the engine's frames.
// Nothing is tested but the two fallbacks a system may need: the plain
// "static" window class where there is none under atom 0xC018, and a chosen
// pixel format where format 7 is refused.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they rely on.
#include <GL/gl.h>
#include <mmreg.h>
#include <mmsystem.h>

#include "demo_song_run.h"  // generated with the song's timing
#include "host/demo.h"
#include "host/gl_names.h"
#include "host/shader.h"
#include "host/tiny/tiny_render.h"
#include "host/win32_names.h"

namespace {

const char* const kShaderSources[1] = {host::kShaderText};

// A GL entry point by name, as the type it has.
template <typename Function>
Function gl(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(wglGetProcAddress(name)));
}

// Written by the system, so zeroed statics (the program's one section of
// code and constants is not writable) filled in at start-up.
WAVEHDR header;
HWAVEOUT device;

DWORD WINAPI renderThread(LPVOID firstFrame) {
  host::tiny::renderSong(firstFrame);
  return 0;
}

}  // namespace

extern "C" [[noreturn]] void __stdcall tinyDemoEntry() {
  HWND window = CreateWindowExA(0, MAKEINTATOM(host::win32::kSystemClassAtom), nullptr,
                                WS_POPUP | WS_VISIBLE, 0, 0, host::kWindowWidth,
                                host::kWindowHeight, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) {
    window = CreateWindowExA(0, host::win32::kFallbackClass, nullptr, WS_POPUP | WS_VISIBLE, 0, 0,
                             host::kWindowWidth, host::kWindowHeight, nullptr, nullptr, nullptr,
                             nullptr);
  }
  HDC dc = GetDC(window);
  if (!SetPixelFormat(dc, host::win32::kPixelFormat, &host::win32::kPixelFormatToSet)) {
    SetPixelFormat(dc, ChoosePixelFormat(dc, &host::win32::kFallbackPixelFormat),
                   &host::win32::kFallbackPixelFormat);
  }
  wglMakeCurrent(dc, wglCreateContext(dc));
  ShowCursor(FALSE);
  const GLuint program = gl<host::CreateShaderProgramv>("glCreateShaderProgramv")(
      host::kGlFragmentShader, 1, kShaderSources);
  gl<host::UseProgram>("glUseProgram")(program);
  CreateThread(nullptr, 0, renderThread, host::tiny::renderBuffer, 0, nullptr);
  waveOutOpen(&device, WAVE_MAPPER, &host::win32::kAudioFormat, 0, 0, CALLBACK_NULL);
  header.lpData = reinterpret_cast<LPSTR>(host::tiny::renderBuffer);
  header.dwBufferLength = sizeof host::tiny::renderBuffer;
  waveOutPrepareHeader(device, &header, sizeof header);
  waveOutWrite(device, &header, sizeof header);
  const DWORD start = timeGetTime();
  for (;;) {
    const auto elapsed = static_cast<int>(timeGetTime() - start);
    const GLint location = gl<host::GetUniformLocation>("glGetUniformLocation")(program, "mm");
    gl<host::Uniform1i>("glUniform1i")(location, elapsed);
    glRects(-1, -1, 1, 1);
    SwapBuffers(dc);
    if (GetAsyncKeyState(VK_ESCAPE) != 0) break;
    if (!(elapsed < song::kDemoRunMilliseconds)) break;
  }
  ExitProcess(0);
}
