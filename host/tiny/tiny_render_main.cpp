// demo_render.exe: the tiny demo's render and nothing else, for the tests.
// It renders the song exactly as the tiny demo does (the same objects, on a
// thread started the same way) and writes the whole RenderBuffer to
// render.f32 in the current folder; exit code 0 once it is all written. On
// stdout it says how long the render took, for the lead it keeps over a
// playback that starts with it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/tiny/tiny_render.h"

namespace {

DWORD WINAPI renderThread(LPVOID firstFrame) {
  host::tiny::renderSong(firstFrame);
  return 0;
}

}  // namespace

extern "C" [[noreturn]] void __stdcall tinyRenderEntry() {
  const DWORD start = GetTickCount();
  HANDLE thread = CreateThread(nullptr, 0, renderThread, host::tiny::renderBuffer, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  char line[64];
  const int length = wsprintfA(line, "render: %lu ms\n", GetTickCount() - start);
  DWORD said = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &said, nullptr);
  HANDLE file = CreateFileA("render.f32", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, host::tiny::renderBuffer, sizeof host::tiny::renderBuffer, &written, nullptr);
  CloseHandle(file);
  ExitProcess(wrote && written == sizeof host::tiny::renderBuffer ? 0 : 1);
}
