// The few GL names the demo uses, for both of its builds (the regular demo
// and the tiny one): the types, the two enums, and the entry points it looks
// up by name. GL headers are not needed for them, and the ones some systems
// ship stop long before separable programs.
#pragma once

#include <cstdint>

// GL entry points use the system's GL calling convention, which differs from
// the C default only on 32-bit Windows.
#if defined(_WIN32) && !defined(_WIN64)
#define HOST_GLAPI __stdcall
#else
#define HOST_GLAPI
#endif

namespace host {

using GLenum = uint32_t;
using GLuint = uint32_t;
using GLint = int32_t;
using GLsizei = int32_t;

inline constexpr GLenum kGlFragmentShader = 0x8B30;
inline constexpr GLenum kGlLinkStatus = 0x8B82;

using CreateShaderProgramv = GLuint(HOST_GLAPI*)(GLenum type, GLsizei count,
                                                 const char* const* strings);
using UseProgram = void(HOST_GLAPI*)(GLuint program);
using GetProgramiv = void(HOST_GLAPI*)(GLuint program, GLenum name, GLint* value);
using GetProgramInfoLog = void(HOST_GLAPI*)(GLuint program, GLsizei size, GLsizei* length,
                                            char* log);
using GetUniformLocation = GLint(HOST_GLAPI*)(GLuint program, const char* name);
using Uniform1i = void(HOST_GLAPI*)(GLint location, GLint value);

}  // namespace host
