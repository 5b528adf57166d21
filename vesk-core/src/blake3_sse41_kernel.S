// Four inputs compressed at once, one per 32-bit lane of the SSE registers,
// scheduled by hand like the AVX2 kernel (blake3_avx2_kernel.S), in the
// two-operand SSE encoding so it runs on CPUs without AVX.
//
// void vesk_blake3_hash4_sse41(const uint8_t* input,       rdi
//                              size_t blocks,               rsi  (>= 1)
//                              const uint32_t key[8],       rdx
//                              const uint32_t counters[8],  rcx  (low words, then high words)
//                              uint32_t flags,              r8d  (flags | start << 8 | end << 16)
//                              uint8_t* out);               r9   (4 chaining values, 128 bytes)
//
// Input lane i starts at input + i * blocks * 64. Register use:
//   xmm0..xmm15  the sixteen state rows; xmm0..xmm7 carry the chaining value
//                from block to block, xmm8..xmm15 transpose the next block
//   xmm8         also the rotation temporary, parked in SPILL while the
//                second rows rotate (a third-row word in both steps)
//   rdi          lane 0 at the current block, r10 lane 4 (the next batch);
//                r11 the lane stride, rax three strides
//   rsi          blocks left; edx this block's flags
// The transposed message block lives on the stack, one row of four lanes per
// word; each round reads its words from the slots its order names.

        .intel_syntax noprefix

        .set MSG, 0             // 16 rows of 16 bytes
        .set SPILL, 256
        .set BLOCK_FLAGS, 272
        .set LAST_FLAGS, 276
        .set FRAME, 288

#include "blake3_kernel_common.inc"

        .section .rodata.vesk_blake3_sse41, "a", @progbits
        .p2align 4
.Lrot16:
        .byte 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13
.Lrot8:
        .byte 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12
.Liv:
        .long 0x6A09E667, 0x6A09E667, 0x6A09E667, 0x6A09E667
        .long 0xBB67AE85, 0xBB67AE85, 0xBB67AE85, 0xBB67AE85
        .long 0x3C6EF372, 0x3C6EF372, 0x3C6EF372, 0x3C6EF372
        .long 0xA54FF53A, 0xA54FF53A, 0xA54FF53A, 0xA54FF53A
.Lblock_len:
        .long 64, 64, 64, 64

        .text

// One half of four G functions side by side: a += b + m; d = (d ^ a) >>> r1;
// c += d; b = (b ^ c) >>> r2. r1 is 16 or 8 (a byte shuffle), r2 12 or 7.
.macro HALF a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3, m0, m1, m2, m3, shuf, r2
        paddd \a0, [rsp + MSG + 16 * \m0]
        paddd \a1, [rsp + MSG + 16 * \m1]
        paddd \a2, [rsp + MSG + 16 * \m2]
        paddd \a3, [rsp + MSG + 16 * \m3]
        paddd \a0, \b0
        paddd \a1, \b1
        paddd \a2, \b2
        paddd \a3, \b3
        pxor \d0, \a0
        pxor \d1, \a1
        pxor \d2, \a2
        pxor \d3, \a3
        pshufb \d0, [rip + \shuf]
        pshufb \d1, [rip + \shuf]
        pshufb \d2, [rip + \shuf]
        pshufb \d3, [rip + \shuf]
        paddd \c0, \d0
        paddd \c1, \d1
        paddd \c2, \d2
        paddd \c3, \d3
        pxor \b0, \c0
        pxor \b1, \c1
        pxor \b2, \c2
        pxor \b3, \c3
        movdqa [rsp + SPILL], xmm8
        movdqa xmm8, \b0
        psrld xmm8, \r2
        pslld \b0, 32 - \r2
        por \b0, xmm8
        movdqa xmm8, \b1
        psrld xmm8, \r2
        pslld \b1, 32 - \r2
        por \b1, xmm8
        movdqa xmm8, \b2
        psrld xmm8, \r2
        pslld \b2, 32 - \r2
        por \b2, xmm8
        movdqa xmm8, \b3
        psrld xmm8, \r2
        pslld \b3, 32 - \r2
        por \b3, xmm8
        movdqa xmm8, [rsp + SPILL]
.endm

.macro G4 a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3, x0, x1, x2, x3, y0, y1, y2, y3
        HALF \a0, \a1, \a2, \a3, \b0, \b1, \b2, \b3, \c0, \c1, \c2, \c3, \d0, \d1, \d2, \d3, \x0, \x1, \x2, \x3, .Lrot16, 12
        HALF \a0, \a1, \a2, \a3, \b0, \b1, \b2, \b3, \c0, \c1, \c2, \c3, \d0, \d1, \d2, \d3, \y0, \y1, \y2, \y3, .Lrot8, 7
.endm

// One round: the columns, then the diagonals, reading the message words in
// the round's order s0..s15.
.macro ROUND s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15
        G4 xmm0, xmm1, xmm2, xmm3, xmm4, xmm5, xmm6, xmm7, xmm8, xmm9, xmm10, xmm11, xmm12, xmm13, xmm14, xmm15, \s0, \s2, \s4, \s6, \s1, \s3, \s5, \s7
        G4 xmm0, xmm1, xmm2, xmm3, xmm5, xmm6, xmm7, xmm4, xmm10, xmm11, xmm8, xmm9, xmm15, xmm12, xmm13, xmm14, \s8, \s10, \s12, \s14, \s9, \s11, \s13, \s15
.endm

// Words 4q..4q+3 of the current block of all four lanes into their message rows.
.macro TRANSPOSE_QUARTER q
        movdqu xmm8, [rdi + 16 * \q]
        movdqu xmm9, [rdi + r11 + 16 * \q]
        movdqu xmm10, [rdi + r11 * 2 + 16 * \q]
        movdqu xmm11, [rdi + rax + 16 * \q]
        movdqa xmm12, xmm8
        punpckldq xmm12, xmm9
        punpckhdq xmm8, xmm9
        movdqa xmm13, xmm10
        punpckldq xmm13, xmm11
        punpckhdq xmm10, xmm11
        movdqa xmm14, xmm12
        punpcklqdq xmm14, xmm13
        punpckhqdq xmm12, xmm13
        movdqa xmm15, xmm8
        punpcklqdq xmm15, xmm10
        punpckhqdq xmm8, xmm10
        movdqa [rsp + MSG + 16 * (4 * \q + 0)], xmm14
        movdqa [rsp + MSG + 16 * (4 * \q + 1)], xmm12
        movdqa [rsp + MSG + 16 * (4 * \q + 2)], xmm15
        movdqa [rsp + MSG + 16 * (4 * \q + 3)], xmm8
.endm

// Four rows of one word per lane (words w..w+3) to the four lanes' outputs
// at byte offset off, with t0..t3 as temporaries.
.macro STORE_LANES r0, r1, r2, r3, t0, t1, t2, t3, off
        movdqa \t0, \r0
        punpckldq \t0, \r1
        punpckhdq \r0, \r1
        movdqa \t1, \r2
        punpckldq \t1, \r3
        punpckhdq \r2, \r3
        movdqa \t2, \t0
        punpcklqdq \t2, \t1
        punpckhqdq \t0, \t1
        movdqa \t3, \r0
        punpcklqdq \t3, \r2
        punpckhqdq \r0, \r2
        movdqu [r9 + \off], \t2
        movdqu [r9 + 32 + \off], \t0
        movdqu [r9 + 64 + \off], \t3
        movdqu [r9 + 96 + \off], \r0
.endm

        KERNEL_BEGIN vesk_blake3_hash4_sse41, 32

        movd xmm0, dword ptr [rdx + 0]
        pshufd xmm0, xmm0, 0
        movd xmm1, dword ptr [rdx + 4]
        pshufd xmm1, xmm1, 0
        movd xmm2, dword ptr [rdx + 8]
        pshufd xmm2, xmm2, 0
        movd xmm3, dword ptr [rdx + 12]
        pshufd xmm3, xmm3, 0
        movd xmm4, dword ptr [rdx + 16]
        pshufd xmm4, xmm4, 0
        movd xmm5, dword ptr [rdx + 20]
        pshufd xmm5, xmm5, 0
        movd xmm6, dword ptr [rdx + 24]
        pshufd xmm6, xmm6, 0
        movd xmm7, dword ptr [rdx + 28]
        pshufd xmm7, xmm7, 0

        UNPACK_FLAGS

        mov r11, rsi
        shl r11, 6
        lea rax, [r11 + r11 * 2]
        lea r10, [rdi + r11 * 4]

        .p2align 5
.Lblock:
        cmp rsi, 1
        jne 1f
        or edx, [rsp + LAST_FLAGS]
1:
        // A chunk is too short a stream for the hardware prefetcher; fetch
        // the next four inputs' lines one batch ahead.
        prefetcht0 [r10]
        prefetcht0 [r10 + r11]
        prefetcht0 [r10 + r11 * 2]
        prefetcht0 [r10 + rax]

        TRANSPOSE_QUARTER 0
        TRANSPOSE_QUARTER 1
        TRANSPOSE_QUARTER 2
        TRANSPOSE_QUARTER 3

        movdqa xmm8, [rip + .Liv + 0]
        movdqa xmm9, [rip + .Liv + 16]
        movdqa xmm10, [rip + .Liv + 32]
        movdqa xmm11, [rip + .Liv + 48]
        movdqu xmm12, [rcx]
        movdqu xmm13, [rcx + 16]
        movdqa xmm14, [rip + .Lblock_len]
        movd xmm15, edx
        pshufd xmm15, xmm15, 0

        ROUND 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        ROUND 2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8
        ROUND 3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1
        ROUND 10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6
        ROUND 12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4
        ROUND 9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7
        ROUND 11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13

        pxor xmm0, xmm8
        pxor xmm1, xmm9
        pxor xmm2, xmm10
        pxor xmm3, xmm11
        pxor xmm4, xmm12
        pxor xmm5, xmm13
        pxor xmm6, xmm14
        pxor xmm7, xmm15

        add rdi, 64
        add r10, 64
        mov edx, [rsp + BLOCK_FLAGS]
        dec rsi
        jnz .Lblock

        // Rows of one word per lane back to one chaining value per lane.
        STORE_LANES xmm0, xmm1, xmm2, xmm3, xmm8, xmm9, xmm10, xmm11, 0
        STORE_LANES xmm4, xmm5, xmm6, xmm7, xmm12, xmm13, xmm14, xmm15, 16

        KERNEL_END vesk_blake3_hash4_sse41

        KERNEL_NOTES
