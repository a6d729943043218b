// The packed demo's decoder: host/tiny/pack_decode.h's decode() by hand in
// x86-64 assembly, for size. Its own code alone, no imports, no data, no
// absolute addresses, so that host/tools/pack_exe.cpp can copy it anywhere
// in the packed image and call it there.
//
//   void tinyUnpack(uint8_t* out, const uint8_t* in, uint16_t* models,
//                   uint32_t size)                  (the Windows x64 call)
//
// As decode(), but the byte before `out` must be zero: the first literal's
// context is read from there. The model layout is decode()'s; the tests
// hold the two together.
//
// Registers: rdi the output, rsi the input, r8 the models, r9 the output's
// end, ebx the coder's range, ebp its code, r12d the last distance, r13d the
// last two steps' kinds, r14d a literal's tree, r15d its bits so far.
// Assembled with the program: the same source is the demo's decoder (MinGW)
// and the tests' (native, called as Windows x64 code).
asm(R"(
        .intel_syntax noprefix
        .equ kIsMatch, 0
        .equ kIsRepeat, 4
        .equ kRepeatLength, 8
        .equ kMatchLength, 72
        .equ kDistance, 136
        .equ kLiteral, 200
        .equ kModelCount, 2248
        .equ kLiteralShift, 5  # 8 - the literal context's bits

        .text
        .globl tinyUnpack
tinyUnpack:
        push rbx
        push rbp
        push rsi
        push rdi
        push r12
        push r13
        push r14
        push r15
        mov r9d, r9d
        add r9, rcx
        push rcx
        mov rsi, rdx
        mov rdi, r8
        mov ecx, kModelCount
        mov eax, 2048
        rep stosw
        pop rdi
        or ebx, -1
        lodsd
        bswap eax
        xchg ebp, eax
        push 1
        pop r12
        xor r13d, r13d
.Lstep:
        cmp rdi, r9
        jae .Ldone
        lea ecx, [r13 + kIsMatch]
        call .Lbit
        jz .Lliteral
        test r13b, 1
        jnz .Lnew_match
        lea ecx, [r13 + kIsRepeat]
        call .Lbit
        jz .Lnew_match
        mov ecx, kRepeatLength
        call .Lgamma
        jmp .Lcopy
.Lnew_match:
        mov ecx, kDistance
        call .Lgamma
        mov r12d, eax
        mov ecx, kMatchLength
        call .Lgamma
        inc eax
.Lcopy:
        xchg ecx, eax
        push rsi
        mov rsi, rdi
        sub rsi, r12
        rep movsb
        pop rsi
        lea r13d, [r13 + r13 + 1]
        jmp .Lnext
.Lliteral:
        movzx eax, byte ptr [rdi - 1]
        shr eax, kLiteralShift
        shl eax, 8
        lea r14d, [rax + kLiteral]
        push 1
        pop r15
.Lliteral_bit:
        lea ecx, [r14 + r15]
        call .Lbit
        lea r15d, [rax + r15 * 2]
        cmp r15d, 256
        jb .Lliteral_bit
        xchg eax, r15d
        stosb
        add r13d, r13d
.Lnext:
        and r13d, 3
        jmp .Lstep
.Ldone:
        pop r15
        pop r14
        pop r13
        pop r12
        pop rdi
        pop rsi
        pop rbp
        pop rbx
        ret

  # A gamma code from the models from ecx on: eax its value.
.Lgamma:
        push 1
        pop r10
.Lgamma_step:
        call .Lbit
        jz .Lgamma_done
        inc ecx
        call .Lbit
        lea r10d, [rax + r10 * 2]
        inc ecx
        jmp .Lgamma_step
.Lgamma_done:
        xchg eax, r10d
        ret

  # One bit with model ecx: eax the bit, and the flags of testing it.
.Lbit:
        lea r11, [r8 + rcx * 2]
        movzx eax, word ptr [r11]
        mov edx, ebx
        shr edx, 12
        imul edx, eax
        cmp ebp, edx
        jae .Lbit_one
        mov ebx, edx
        mov edx, 4096
        sub edx, eax
        shr edx, 4
        add [r11], dx
        xor eax, eax
        jmp .Lnormalize
.Lbit_one:
        sub ebp, edx
        sub ebx, edx
        mov edx, eax
        shr edx, 4
        sub [r11], dx
        push 1
        pop rax
.Lnormalize:
        cmp ebx, 0x1000000
        jae .Lbit_done
        shl ebx, 8
        shl ebp, 8
        movzx edx, byte ptr [rsi]
        inc rsi
        or ebp, edx
        jmp .Lnormalize
.Lbit_done:
        test eax, eax
        ret
        .att_syntax prefix
)");
